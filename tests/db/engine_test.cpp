// The access layer: open, close, execute, the busy rule, bound statements and queries.
#include <sqlite3.h>

#include "db/engine.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;

class EngineTest : public nuvtest::RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(nuv_wms_db_create_all(), 0); }
};

TEST_F(EngineTest, OpenInMissingFolderFailsAndKeepsOutParameter) {
  sqlite3* sentinel = reinterpret_cast<sqlite3*>(0x1234);
  sqlite3* db = sentinel;
  Capture err;
  EXPECT_EQ(nuv_db_open(&db, (root_.dir() + "/no/such/dir/x.db").c_str()), 1);
  EXPECT_EQ(db, sentinel);
  std::string log = err.text();
  EXPECT_NE(log.find("I:nuv_db_open: nuv_sqllite:nuv_db_open \n"), std::string::npos);
  EXPECT_NE(log.find("I:nuv_db_open: nuv_sqllite:open db failure \n"), std::string::npos);
}

TEST_F(EngineTest, NullArgumentsAreRefused) {
  Capture err;
  EXPECT_EQ(nuv_db_open(nullptr, "x"), 1);
  sqlite3* db = nullptr;
  EXPECT_EQ(nuv_db_open(&db, nullptr), 1);
  EXPECT_EQ(nuv_db_exec_sql(nullptr, "SELECT 1", nullptr, nullptr), 1);
  EXPECT_EQ(nuv_wms_db_open_exec_sql(nullptr, nullptr, nullptr), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_db_open: nuv_sqllite:invalid input \n"), 2);
  EXPECT_EQ(count_of(log, "I:nuv_db_exec_sql: nuv_sqllite:invalide inputs \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:invalide inputs \n"), 1);

  Capture quiet;
  EXPECT_EQ(nuv_db_close(nullptr), 1);
  EXPECT_EQ(quiet.text(), "");
}

TEST_F(EngineTest, ExecWithNullStatementLeavesHandleOpen) {
  sqlite3* db = nullptr;
  ASSERT_EQ(nuv_db_open(&db, root_.sms_db().c_str()), 0);
  EXPECT_EQ(nuv_db_exec_sql(db, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(nuv_db_exec_sql(db, "SELECT 1", nullptr, nullptr), 0);
  EXPECT_EQ(nuv_db_close(db), 0);
}

TEST_F(EngineTest, ExecLogsStatementAndSuccess) {
  sqlite3* db = nullptr;
  ASSERT_EQ(nuv_db_open(&db, root_.sms_db().c_str()), 0);
  Capture err;
  EXPECT_EQ(nuv_db_exec_sql(db, "INSERT INTO param (Param_Name) VALUES ('a')", nullptr, nullptr), 0);
  EXPECT_EQ(err.text(),
            "I:nuv_db_exec_sql: nuv_sqllite:enter nuv_db_exec_sql \n"
            "I:nuv_db_exec_sql: nuv_sqllite:INSERT INTO param (Param_Name) VALUES ('a') \n"
            "I:nuv_db_exec_sql: nuv_sqllite:exec sql success \n");
  EXPECT_EQ(nuv_db_close(db), 0);
}

TEST_F(EngineTest, CallbackSeesRowsAndStopsTheStatement) {
  nuvtest::sql_exec(root_.sms_db(),
                    "INSERT INTO param (Param_Name) VALUES ('a'); INSERT INTO param (Param_Name) VALUES ('b');");
  struct Seen {
    std::vector<std::string> names;
    int stop_after;
  } seen{{}, 100};
  auto cb = [](void* ctx, int n, char** values, char**) -> int {
    auto* s = static_cast<Seen*>(ctx);
    EXPECT_EQ(n, 1);
    s->names.emplace_back(values[0]);
    return static_cast<int>(s->names.size()) >= s->stop_after ? 1 : 0;
  };
  EXPECT_EQ(nuv_wms_db_open_exec_sql("SELECT Param_Name FROM param ORDER BY Id", cb, &seen), 0);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"a", "b"}));

  // A callback that answers non-zero fails the statement, and the connection is closed.
  seen = {{}, 1};
  sqlite3* db = nullptr;
  ASSERT_EQ(nuv_db_open(&db, root_.sms_db().c_str()), 0);
  Capture err;
  EXPECT_EQ(nuv_db_exec_sql(db, "SELECT Param_Name FROM param ORDER BY Id", cb, &seen), 1);
  EXPECT_EQ(seen.names.size(), 1u);
  EXPECT_NE(err.text().find("exec sql failure rc= 4\n"), std::string::npos);  // SQLITE_ABORT
}

TEST_F(EngineTest, SyntaxErrorFailsAndClosesExactlyOnce) {
  Capture err;
  EXPECT_EQ(nuv_wms_db_open_exec_sql("SELEC nonsense", nullptr, nullptr), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_db_exec_sql: nuv_sqllite:exec sql failure rc= 1\n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql failure \n"), 1);
  EXPECT_EQ(count_of(log, "close db failure"), 0);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql success \n"), 0);
}

TEST_F(EngineTest, BoundStatementStoresTextVerbatim) {
  const char* tricky = "x'); DROP TABLE param; --\"";
  nuv::db::Value values[] = {tricky, 42};
  ASSERT_EQ(nuv::db::open_exec_bound(nuv::db::kSmsDb,
                                     "INSERT INTO param (Param_Name, Param_Integer_Value) VALUES (?, ?)",
                                     nuv::db::Values(values)),
            0);
  auto rows = nuvtest::sql_rows(root_.sms_db(), "SELECT Param_Name, Param_Integer_Value FROM param");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(*rows[0][0], tricky);
  EXPECT_EQ(*rows[0][1], "42");
}

TEST_F(EngineTest, BoundStatementFailureClosesAndReportsCode) {
  Capture err;
  EXPECT_EQ(nuv::db::open_exec_bound(nuv::db::kSmsDb, "INSERT INTO nowhere VALUES (?)", {1}), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "exec sql failure rc= 1\n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql failure \n"), 1);
}

// The busy rule, against a lock held by another process.
TEST_F(EngineTest, BusyStatementIsRetriedOnceAndSucceedsWhenLockIsGone) {
  for (int bound = 0; bound < 2; ++bound) {
    SCOPED_TRACE(bound ? "bound form" : "exec form");
    nuvtest::LockHolder lock(root_.sms_db(), 400);
    Capture err;
    int rc = bound ? nuv::db::open_exec_bound(nuv::db::kSmsDb,
                                              "INSERT INTO param (Param_Name) VALUES (?)", {"b"})
                   : nuv_wms_db_open_exec_sql("INSERT INTO param (Param_Name) VALUES ('e')", nullptr,
                                              nullptr);
    std::string log = err.text();
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(count_of(log, "nuv_sqllite:SQLITE_BUSY sleep 1 sec\n"), 1);
    EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql success \n"), 1);
  }
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM param"), 2);
}

TEST_F(EngineTest, BusyTwiceFailsAfterExactlyOneRetryAndClosesTheHandle) {
  for (int bound = 0; bound < 2; ++bound) {
    SCOPED_TRACE(bound ? "bound form" : "exec form");
    nuvtest::LockHolder lock(root_.sms_db(), 2500);
    Capture err;
    int rc = bound ? nuv::db::open_exec_bound(nuv::db::kSmsDb,
                                              "INSERT INTO param (Param_Name) VALUES (?)", {"b"})
                   : nuv_wms_db_open_exec_sql("INSERT INTO param (Param_Name) VALUES ('e')", nullptr,
                                              nullptr);
    std::string log = err.text();
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(count_of(log, "SQLITE_BUSY sleep 1 sec\n"), 1);
    EXPECT_EQ(count_of(log, "exec sql failure rc= 5\n"), 1);
    EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql failure \n"), 1);
  }
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM param"), 0);
}

TEST_F(EngineTest, QueryOnBusyOrMissingTableReadsNoRows) {
  nuvtest::sql_exec(root_.sms_db(), "INSERT INTO param (Param_Name) VALUES ('a')");
  int rows = 0;
  auto count = [&](const nuv::db::Row&) {
    ++rows;
    return true;
  };
  EXPECT_EQ(nuv::db::query(nuv::db::kSmsDb, "SELECT * FROM no_table", {}, count),
            nuv::db::ReadStatus::kOk);
  EXPECT_EQ(rows, 0);
  {
    nuvtest::LockHolder lock(root_.sms_db(), 300);
    Capture err;
    EXPECT_EQ(nuv::db::query(nuv::db::kSmsDb, "SELECT * FROM param", {}, count),
              nuv::db::ReadStatus::kOk);
    EXPECT_EQ(count_of(err.text(), "SQLITE_BUSY"), 0);  // reads are never retried
  }
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(nuv::db::query(nuv::db::kSmsDb, "SELECT * FROM param", {}, count),
            nuv::db::ReadStatus::kOk);
  EXPECT_EQ(rows, 1);
}

TEST_F(EngineTest, ColumnReadersKeepWidthsAndNulls) {
  nuvtest::sql_exec(root_.sms_db(),
                    "INSERT INTO param (Param_Name, Param_Integer_Value, Param_String_Value) VALUES "
                    "('n', '4294967296', '0123456789'), ('m', '-2147483649', NULL), "
                    "('k', '  -12abc', 'x'), ('j', 'abc', ''), ('i', NULL, NULL)");
  struct Got {
    int32_t i32 = -7;
    int16_t i16 = -7;
    char text[5] = {'?', '?', '?', '?', '?'};
  };
  std::vector<Got> got;
  nuv::db::query(nuv::db::kSmsDb,
                 "SELECT Param_Integer_Value, Param_String_Value FROM param ORDER BY Id", {},
                 [&](const nuv::db::Row& row) {
                   Got g;
                   row.get_int(0, g.i32);
                   row.get_int(0, g.i16);
                   row.get_text(1, g.text);
                   got.push_back(g);
                   return true;
                 });
  ASSERT_EQ(got.size(), 5u);
  // 64-bit conversion, then the destination's width: the high bits are dropped.
  EXPECT_EQ(got[0].i32, 0);
  EXPECT_EQ(got[0].i16, 0);
  EXPECT_STREQ(got[0].text, "0123");  // cut at the field's width
  EXPECT_EQ(got[1].i32, 2147483647);
  EXPECT_EQ(got[1].i16, -1);
  EXPECT_EQ(std::string(got[1].text, 5), "?????");  // NULL leaves the field as it was
  EXPECT_EQ(got[2].i32, -12);
  EXPECT_EQ(got[3].i32, 0);
  EXPECT_STREQ(got[3].text, "");
  EXPECT_EQ(got[4].i32, -7);
  EXPECT_EQ(got[4].i16, -7);
}

}  // namespace
