// sms.db's schema, the parameter store and the row count.
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "nuv_wms_db.h"
#include "common/alloc.h"
#include "db/param_store.h"
#include "db/sms_db.h"
#include "tests/support/capture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;

// Starts each test with sms.db's tables already created. The tests write through the parameter
// functions and check the result with direct SQL, or the other way round, so an error that a
// setter and a getter share cannot hide itself.
class ParamStoreTest : public nuvtest::RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(nuv_wms_db_create_all(), 0); }
  // Counts the rows under a name by direct SQL, since a getter cannot tell one row from several.
  // The name is pasted into the statement, so it must not contain a single quote.
  long long rows_of(const std::string& name) {
    return nuvtest::sql_int(root_.sms_db(),
                            "SELECT COUNT(*) FROM param WHERE Param_Name = '" + name + "'");
  }
};

// SetUp has already created the tables, so the call in this test is the second one on the same
// file. It must answer 0 and leave the stored row alone.
TEST_F(ParamStoreTest, CreateAllIsIdempotentAndKeepsRows) {
  ASSERT_EQ(nuv_wms_db_set_cfg_param_integer("keep", 5), 0);
  Capture err;
  EXPECT_EQ(nuv_wms_db_create_all(), 0);
  EXPECT_NE(err.text().find("I:nuv_wms_db:create table success \n"), std::string::npos);
  EXPECT_EQ(rows_of("keep"), 1);
  // The names starting with sqlite_ are SQLite's own tables, such as sqlite_sequence, and would
  // upset the count of four. Ordering by name fixes which index holds which table.
  auto tables = nuvtest::sql_rows(root_.sms_db(),
                                  "SELECT name FROM sqlite_master WHERE type='table' AND name NOT "
                                  "LIKE 'sqlite_%' ORDER BY name");
  ASSERT_EQ(tables.size(), 4u);
  EXPECT_EQ(*tables[0][0], "param");
  EXPECT_EQ(*tables[1][0], "sms");
  EXPECT_EQ(*tables[2][0], "status_report");
  EXPECT_EQ(*tables[3][0], "wappush");
}

TEST_F(ParamStoreTest, CreateAllFailsOnAFileThatIsNoDatabase) {
  // Overwrites the database that SetUp made. SQLite reads the file header only when a statement
  // needs it, so the failure shows up in the first CREATE and not in the open.
  FILE* f = std::fopen(root_.sms_db().c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(std::string(4096, 'x').c_str(), f);
  std::fclose(f);
  nuvtest::Capture err;
  EXPECT_EQ(nuv_wms_db_create_all(), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql failure \n"), 1);  // stops at the first
  EXPECT_EQ(count_of(log, "create table success"), 0);
}

// Sets the three writes apart by what they do to rows of the same name: a set replaces them with
// one row, an insert adds another, and an update changes those that are there.
TEST_F(ParamStoreTest, SetterKeepsOneRowAndLastValueWins) {
  EXPECT_EQ(nuv_wms_db_set_cfg_param_integer("flag", 1), 0);
  EXPECT_EQ(nuv_wms_db_set_cfg_param_integer("flag", 2), 0);
  EXPECT_EQ(rows_of("flag"), 1);
  int32_t v = -1;
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer("flag", &v), 0);
  EXPECT_EQ(v, 2);

  // Two inserts leave two rows named ins, with 1 and 2. The getter hands out 2, the value stored
  // last.
  EXPECT_EQ(nuv_wms_db_insert_cfg_param_integer("ins", 1), 0);
  EXPECT_EQ(nuv_wms_db_insert_cfg_param_integer("ins", 2), 0);
  EXPECT_EQ(rows_of("ins"), 2);
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer("ins", &v), 0);
  EXPECT_EQ(v, 2);

  // The update matches by name alone, so both ins rows become 9 and the count is 2.
  EXPECT_EQ(nuv_wms_db_update_cfg_param_integer("ins", 9), 0);
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(),
                             "SELECT COUNT(*) FROM param WHERE Param_Name='ins' AND Param_Integer_Value=9"),
            2);
}

TEST_F(ParamStoreTest, MissingValuesLeaveTheCallersDefault) {
  // The getters answer 0 whether or not they found a value, so only the untouched 77 or "default"
  // shows that nothing was there. A caller has to preset its variable before the call.
  int32_t v = 77;
  char text[NUV_PARAM_TEXT_SIZE] = "default";
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer("never", &v), 0);
  EXPECT_EQ(v, 77);
  // A text value under the name: the integer column is NULL, so still missing.
  EXPECT_EQ(nuv_wms_db_set_cfg_param_string("t", "abc"), 0);
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer("t", &v), 0);
  EXPECT_EQ(v, 77);
  // The same the other way round: a row stored as an integer has a NULL text column, so the text
  // getter finds nothing.
  EXPECT_EQ(nuv_wms_db_set_cfg_param_integer("i", 3), 0);
  EXPECT_EQ(nuv_wms_db_get_cfg_param_string("i", text), 0);
  EXPECT_STREQ(text, "default");
  // An update of a name without a row creates nothing.
  EXPECT_EQ(nuv_wms_db_update_cfg_param_integer("ghost", 5), 0);
  // An update that matches no row still answers 0, so its answer does not prove that a value was
  // stored.
  EXPECT_EQ(nuv_wms_db_update_cfg_param_string("ghost", "x"), 0);
  EXPECT_EQ(rows_of("ghost"), 0);
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer("ghost", &v), 0);
  EXPECT_EQ(v, 77);
}

TEST_F(ParamStoreTest, TextValuesAreBoundedAndVerbatim) {
  // 34 characters are the longest text that fits, since the terminating zero takes the last of the
  // 35 bytes.
  const std::string v34(34, 'z');
  // The 8 bytes past the documented size stay filled with '#', so that a write beyond the 35 bytes
  // becomes visible.
  char text[NUV_PARAM_TEXT_SIZE + 8];
  std::memset(text, '#', sizeof text);
  ASSERT_EQ(nuv_wms_db_set_cfg_param_string("sca", v34.c_str()), 0);
  ASSERT_EQ(nuv_wms_db_get_cfg_param_string("sca", text), 0);
  EXPECT_EQ(std::string(text), v34);

  // A longer value stored by another writer never passes the 35 bytes.
  nuvtest::sql_exec(root_.sms_db(), "UPDATE param SET Param_String_Value = '" + std::string(200, 'q') +
                                        "' WHERE Param_Name = 'sca'");
  // Filled again so that nothing of the first read remains. Of the 200 stored characters 34 come
  // back, and bytes 35 to 42 must still be '#'.
  std::memset(text, '#', sizeof text);
  ASSERT_EQ(nuv_wms_db_get_cfg_param_string("sca", text), 0);
  EXPECT_EQ(std::string(text), std::string(34, 'q'));
  for (size_t i = NUV_PARAM_TEXT_SIZE; i < sizeof text; ++i) EXPECT_EQ(text[i], '#') << i;

  // Quotes and SQL fragments in names and values come back as they went in.
  const char* name = "n'; DELETE FROM param; --";
  // Each quote would end an SQL literal if the text were pasted into the statement. It comes back
  // whole only because name and value are bound, and it is short enough not to be cut.
  const char* value = "v\"'); DROP TABLE sms;";
  ASSERT_EQ(nuv_wms_db_set_cfg_param_string(name, value), 0);
  char back[NUV_PARAM_TEXT_SIZE] = {0};
  ASSERT_EQ(nuv_wms_db_get_cfg_param_string(name, back), 0);
  EXPECT_STREQ(back, value);
  EXPECT_EQ(nuv_wms_db_has_para("sms"), 0);
  // Two rows are left, sca and the quoted name, so the DELETE inside the name was not run.
  EXPECT_EQ(nuv_wms_db_has_para("param"), 2);
}

// Another process holds sms.db locked. A set waits for a lock that goes within a second
// (a reader's query, a short write) and then stores its value; a lock that stays longer
// gets the busy line and one more attempt, and the set fails with the old value kept.
TEST_F(ParamStoreTest, ASetWaitsForAShortLockAndGivesUpOnALongOne) {
  ASSERT_EQ(nuv_wms_db_set_cfg_param_integer("flag", 1), 0);
  // Returns the whole list of rows and not one number. A set is a DELETE followed by an INSERT, so
  // a set that stopped halfway would show as an empty list, and a doubled one as two rows.
  auto value = [this] {
    return nuvtest::sql_rows(root_.sms_db(), "SELECT Param_Integer_Value FROM param WHERE "
                                             "Param_Name = 'flag'");
  };
  {
    // The 300 ms lock ends inside the time a set waits, so the value is stored without a busy line
    // in the log.
    nuvtest::LockHolder lock(root_.sms_db(), 300);
    Capture err;
    EXPECT_EQ(nuv_wms_db_set_cfg_param_integer("flag", 2), 0);
    EXPECT_EQ(count_of(err.text(), "SQLITE_BUSY"), 0);
  }
  EXPECT_EQ(value(), (std::vector<nuvtest::SqlRow>{{std::string("2")}}));
  {
    // The 1500 ms lock outlasts the wait. The set answers 1, and the check after this block must
    // still find 2.
    nuvtest::LockHolder lock(root_.sms_db(), 1500);
    Capture err;
    EXPECT_EQ(nuv_wms_db_set_cfg_param_integer("flag", 3), 1);
    const std::string log = err.text();
    EXPECT_EQ(count_of(log, "I:nuv_db_exec_sql: nuv_sqllite:SQLITE_BUSY sleep 1 sec\n"), 1);
    EXPECT_EQ(count_of(log, "I:nuv_wms_db:set cfg param failed \n"), 1);
  }
  EXPECT_EQ(value(), (std::vector<nuvtest::SqlRow>{{std::string("2")}}));
}

// Every call here has to be turned down before it touches the file. A set that ran its DELETE
// before checking the value would lose the row "kept".
TEST_F(ParamStoreTest, NullArgumentsChangeNothing) {
  ASSERT_EQ(nuv_wms_db_set_cfg_param_string("s", "kept"), 0);
  int32_t v = 0;
  char text[NUV_PARAM_TEXT_SIZE];
  Capture err;
  EXPECT_EQ(nuv_wms_db_set_cfg_param_string("s", nullptr), 1);
  EXPECT_EQ(nuv_wms_db_set_cfg_param_string(nullptr, "x"), 1);
  EXPECT_EQ(nuv_wms_db_set_cfg_param_integer(nullptr, 1), 1);
  EXPECT_EQ(nuv_wms_db_insert_cfg_param_integer(nullptr, 1), 1);
  EXPECT_EQ(nuv_wms_db_insert_cfg_param_string("s", nullptr), 1);
  EXPECT_EQ(nuv_wms_db_update_cfg_param_integer(nullptr, 1), 1);
  EXPECT_EQ(nuv_wms_db_update_cfg_param_string("s", nullptr), 1);
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer(nullptr, &v), 1);
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer("s", nullptr), 1);
  EXPECT_EQ(nuv_wms_db_get_cfg_param_string(nullptr, text), 1);
  EXPECT_EQ(nuv_wms_db_get_cfg_param_string("s", nullptr), 1);
  // One line for each refused call: three sets, two inserts, two updates and four gets make 11.
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:input param invalid \n"), 11);
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM param"), 1);
  EXPECT_EQ(nuvtest::sql_rows(root_.sms_db(), "SELECT Param_String_Value FROM param")[0][0], "kept");
}

// Pins the exact log text, trailing spaces included. The logged SELECT shows a question mark where
// the name goes, because the statement is logged before any value is put in.
TEST_F(ParamStoreTest, LogLinesOfSetAndGet) {
  Capture err;
  ASSERT_EQ(nuv_wms_db_set_cfg_param_integer("f", 1), 0);
  int32_t v = 0;
  ASSERT_EQ(nuv_wms_db_get_cfg_param_integer("f", &v), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:set cfg param \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:set cfg param success \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get cfg param \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:execl sql=SELECT Param_Integer_Value FROM param WHERE Param_Name = ? \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get cfg param success \n"), 1);
}

// Goes through three causes of failure in turn: a missing table, a folder that does not exist and
// a failed allocation. Each step changes the state for the next, so their order matters.
TEST_F(ParamStoreTest, FailuresAnswerOne) {
  // No table: the getter reads nothing (success), the setter fails.
  nuvtest::sql_exec(root_.sms_db(), "DROP TABLE param");
  int32_t v = 5;
  // A missing table counts as a missing value: the getter answers 0 and v keeps its 5. A database
  // that cannot be opened, further down, makes the same getter answer 1.
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer("x", &v), 0);
  EXPECT_EQ(v, 5);
  Capture err;
  EXPECT_EQ(nuv_wms_db_set_cfg_param_integer("x", 1), 1);
  EXPECT_EQ(nuv_wms_db_insert_cfg_param_string("x", "y"), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:set cfg param failed \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:insert cfg param failed \n"), 1);

  // No database folder: the open fails.
  nuvtest::sql_exec(root_.sms_db(), "SELECT 1");
  ::setenv("NUVWMS_ROOT", (root_.dir() + "/missing").c_str(), 1);
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer("x", &v), 1);
  // The row count has no error answer of its own; 0 stands for a failed open as well as for an
  // empty table.
  EXPECT_EQ(nuv_wms_db_has_para("param"), 0);

  // No statement buffer.
  ::setenv("NUVWMS_ROOT", root_.dir().c_str(), 1);
  // The failure is armed just before the call and switched off right after it, so that it cannot
  // hit the allocations of the checks.
  nuv::testing::fail_allocation(1);
  Capture err2;
  EXPECT_EQ(nuv_wms_db_set_cfg_param_integer("x", 1), 1);
  nuv::testing::fail_allocation(0);
  // The param table is still dropped here, so the answer 1 alone would not tell the cause. The
  // malloc line does.
  EXPECT_EQ(count_of(err2.text(), "I:nuv_wms_db:malloc failed \n"), 1);
}

TEST_F(ParamStoreTest, HasParaQuotesTheTableName) {
  // Inside a quoted SQL identifier a double quote is written twice, so the table is really named
  // we"ird; name. It holds three rows.
  nuvtest::sql_exec(root_.sms_db(), "CREATE TABLE \"we\"\"ird; name\" (x); "
                                    "INSERT INTO \"we\"\"ird; name\" VALUES (1), (2), (3);");
  EXPECT_EQ(nuv_wms_db_has_para("we\"ird; name"), 3);
  // The whole string is taken as one table name, which does not exist, so the answer is 0 and the
  // DROP never runs. The sqlite_master query below confirms that sms is still there.
  EXPECT_EQ(nuv_wms_db_has_para("param; DROP TABLE sms"), 0);
  EXPECT_EQ(nuv_wms_db_has_para("no_such_table"), 0);
  EXPECT_EQ(nuv_wms_db_has_para(nullptr), 0);
  // A name of 5000 characters is answered with 0 too, like any unknown table.
  EXPECT_EQ(nuv_wms_db_has_para(std::string(5000, 'x').c_str()), 0);
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM sqlite_master WHERE name='sms'"), 1);
  Capture err;
  EXPECT_EQ(nuv_wms_db_has_para("we\"ird; name"), 3);
  std::string log = err.text();
  EXPECT_NE(log.find("I:nuv_wms_db:get db count \n"), std::string::npos);
  EXPECT_NE(log.find("I:nuv_wms_db:get db count =3 \n"), std::string::npos);
}

// Stored texts convert in 64 bits and keep the low 32, so every target (long of 32 or 64
// bits) reads the same value.
TEST_F(ParamStoreTest, IntegerTextsReadTheSameOnEveryTarget) {
  // Worked through: -2147483649 is FFFFFFFF7FFFFFFF in 64 bits, and its low half 7FFFFFFF is
  // INT32_MAX. 4294967295 has the low half FFFFFFFF, which is -1. In " +17x" the space and the
  // sign are accepted and reading stops at the x, which gives 17.
  struct Case {
    const char* stored;
    int32_t want;
  } cases[] = {
      {"4294967296", 0},  // 2^32: only high bits
      {"4294967295", -1},
      {"2147483648", INT32_MIN},
      {"-2147483649", INT32_MAX},
      {" +17x", 17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    // Stored by direct SQL because the setter takes an int32_t and could not pass these values.
    // The DELETE keeps the row of the previous case from being read.
    nuvtest::sql_exec(root_.sms_db(), std::string("DELETE FROM param; INSERT INTO param "
                                                  "(Param_Name, Param_Integer_Value) VALUES "
                                                  "('w', '") + c.stored + "')");
    // None of the cases expects 12345, so a value that was treated as missing would be noticed.
    int32_t v = 12345;
    ASSERT_EQ(nuv_wms_db_get_cfg_param_integer("w", &v), 0);
    EXPECT_EQ(v, c.want);
  }
}

// The statement of every operation, for each table: the library's own two tables, whose
// statements are written out, and any other (composed around its name at each call).
// Each statement names the table's own columns, and a value set is the value read.
TEST_F(ParamStoreTest, StatementsOfEveryOperationOnEachTable) {
  for (const char* name : {"param", "pbm_param", "other_param"}) {
    SCOPED_TRACE(name);
    const std::string table = name;
    nuvtest::sql_exec(root_.sms_db(), "CREATE TABLE IF NOT EXISTS " + table +
                                          " (Id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, "
                                          "Param_Name TEXT, Param_Integer_Value INTEGER, "
                                          "Param_String_Value TEXT)");
    // All three tables are put into sms.db, pbm_param as well; the table name alone decides which
    // statements are used.
    const nuv::db::ParamTable t{nuv::db::kSmsDb, name};
    const std::string select_int = "SELECT Param_Integer_Value FROM " + table + " WHERE Param_Name = ?";
    const std::string select_text = "SELECT Param_String_Value FROM " + table + " WHERE Param_Name = ?";
    const std::string insert_int = "INSERT INTO " + table + " (Param_Name, Param_Integer_Value) VALUES (?, ?)";
    const std::string insert_text = "INSERT INTO " + table + " (Param_Name, Param_String_Value) VALUES (?, ?)";
    const std::string update_int = "UPDATE " + table + " SET Param_Integer_Value = ? WHERE Param_Name = ?";
    const std::string update_text = "UPDATE " + table + " SET Param_String_Value = ? WHERE Param_Name = ?";
    const std::string remove = "DELETE FROM " + table + " WHERE Param_Name = ?";
    // Writes and reads log under different prefixes, hence one helper for each.
    auto exec_line = [](const std::string& sql) { return "I:nuv_db_exec_sql: nuv_sqllite:" + sql + " \n"; };
    auto read_line = [](const std::string& sql) { return "I:nuv_wms_db:execl sql=" + sql + " \n"; };
    int32_t v = 0;
    char text[nuv::db::kParamTextSize] = {};
    struct Case {
      std::function<int()> call;
      std::vector<std::string> lines;
    };
    // The order counts: each get reads what the set before it stored, and the updates need the
    // rows j and k that the inserts made. The lambdas capture t, v and text by reference, so these
    // must outlive the array.
    const Case cases[] = {
        {[&] { return nuv::db::param_set_int(t, "i", 11); }, {exec_line(remove), exec_line(insert_int)}},
        {[&] { return nuv::db::param_get_int(t, "i", &v); }, {read_line(select_int)}},
        {[&] { return nuv::db::param_set_text(t, "s", "abc"); }, {exec_line(remove), exec_line(insert_text)}},
        {[&] { return nuv::db::param_get_text(t, "s", text); }, {read_line(select_text)}},
        {[&] { return nuv::db::param_insert_int(t, "j", 3); }, {exec_line(insert_int)}},
        {[&] { return nuv::db::param_insert_text(t, "k", "x"); }, {exec_line(insert_text)}},
        {[&] { return nuv::db::param_update_int(t, "j", 4); }, {exec_line(update_int)}},
        {[&] { return nuv::db::param_update_text(t, "k", "y"); }, {exec_line(update_text)}},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
      SCOPED_TRACE(i);
      Capture err;
      EXPECT_EQ(cases[i].call(), 0);
      const std::string log = err.text();
      // Each statement must be logged exactly once; for a set that means one DELETE and one
      // INSERT.
      for (const std::string& line : cases[i].lines) EXPECT_EQ(count_of(log, line), 1) << log;
    }
    // Still 11 after all eight calls, because the later integer writes use the name j and not i.
    EXPECT_EQ(v, 11);
    EXPECT_STREQ(text, "abc");
    // Inserted as 3 and then updated to 4; read by direct SQL, so the getter plays no part in the
    // check.
    EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT Param_Integer_Value FROM " + table +
                                                   " WHERE Param_Name = 'j'"),
              4);
    EXPECT_EQ(*nuvtest::sql_rows(root_.sms_db(), "SELECT Param_String_Value FROM " + table +
                                                     " WHERE Param_Name = 'k'")[0][0],
              "y");
  }
}

}  // namespace
