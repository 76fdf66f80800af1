// ussd.db: its access layer, the table, the reset to one fresh row and the row writes.
#include <sqlite3.h>

#include <cstring>
#include <string>

#include "common/alloc.h"
#include "nuv_ussd.h"
#include "tests/support/capture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;

class UssdStoreTest : public nuvtest::RootTest {
 protected:
  // Creates the table but no row, so a test that needs a row calls nuv_ussd_db_init_data first. If
  // this fails, gtest skips the test body.
  void SetUp() override { ASSERT_EQ(nuv_ussd_db_create_all(), 0); }
  std::string db() const { return root_.ussd_db(); }
  // The columns keep the order of the SELECT: index 0 is Id, 1 Result, 2 Error, 3 Action, 4 Data.
  // Values come as text, and NULL comes as an empty optional.
  std::vector<nuvtest::SqlRow> rows() {
    return nuvtest::sql_rows(db(), "SELECT Id, Result, Error, Action, Data FROM ussd ORDER BY Id");
  }
};

UssdRecord content(int32_t result, int32_t error, int32_t action, const std::string& data) {
  UssdRecord r;
  std::memset(&r, 0, sizeof r);
  r.result = result;
  r.error = error;
  r.action = action;
  // Copies at most one byte less than the field holds. The memset above has already put the
  // terminating zero behind it, and longer data is cut.
  std::memcpy(r.data, data.data(), std::min(data.size(), sizeof r.data - 1));
  return r;
}

TEST_F(UssdStoreTest, AccessLayerLogsUnderItsOwnTag) {
  sqlite3* handle = nullptr;
  Capture err;
  ASSERT_EQ(nuv_ussd_db_open(&handle, db().c_str()), 0);  // no "end" line
  EXPECT_EQ(nuv_ussd_db_exec_sql(handle, "SELECT 1", nullptr, nullptr), 0);
  EXPECT_EQ(nuv_ussd_db_close(handle), 0);
  EXPECT_EQ(nuv_ussd_db_close(nullptr), 1);
  // Compared whole, so this also shows that neither close call logs anything, not even the refused
  // null handle.
  EXPECT_EQ(err.text(),
            "I:nuv_ussd_db_open: nuv_ussd:nuv_db_open \n"
            "I:nuv_ussd_db_exec_sql: nuv_ussd:enter nuv_ussd_db_exec_sql \n"
            "I:nuv_ussd_db_exec_sql: nuv_ussd:SELECT 1 \n"
            "I:nuv_ussd_db_exec_sql: nuv_ussd:exec sql success \n");

  Capture err2;
  // Three different failures with the same answer, 1: a statement SQLite cannot parse, a missing
  // statement and a missing place for the handle. Only the log tells them apart, as the counts
  // below check.
  EXPECT_EQ(nuv_ussd_db_open_exec_sql("SELEC nonsense", nullptr, nullptr), 1);
  EXPECT_EQ(nuv_ussd_db_open_exec_sql(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(nuv_ussd_db_open(nullptr, "x"), 1);
  std::string log = err2.text();
  EXPECT_EQ(count_of(log, "I:nuv_ussd:exec sql failure \n"), 1);
  // The spelling is part of the logged text and must match it exactly.
  EXPECT_EQ(count_of(log, "I:nuv_ussd:invalide inputs \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_ussd_db_open: nuv_ussd:invalid input \n"), 1);
}

TEST_F(UssdStoreTest, EachResetLeavesOneFreshRowWithALargerId) {
  ASSERT_EQ(nuv_ussd_db_init_data(), 0);
  // Puts values into the row that differ from a fresh one, so the second reset has something to
  // clear.
  UssdRecord r = content(1, 2, 3, "old");
  ASSERT_EQ(nuv_ussd_db_update_data(&r), 0);
  const long long first = nuvtest::sql_int(db(), "SELECT Id FROM ussd");
  Capture err;
  ASSERT_EQ(nuv_ussd_db_init_data(), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_ussd:init data to database \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_ussd:init ussd db success \n"), 1);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  // The new row must not reuse the Id of the deleted one, so a reader that remembers the last Id
  // can notice the reset. The values are text and are compared as numbers, since as text "10"
  // would sort before "9".
  EXPECT_GT(std::stoll(*all[0][0]), first);
  EXPECT_EQ(all[0][1], "0");
  EXPECT_EQ(all[0][2], "0");
  EXPECT_FALSE(all[0][3].has_value());  // Action stays NULL
  EXPECT_EQ(all[0][4], "");

  // Create again: nothing changes.
  EXPECT_EQ(nuv_ussd_db_create_all(), 0);
  // Compares the rows including their Id, so dropping and rebuilding the table would be noticed.
  EXPECT_EQ(rows(), all);
}

TEST_F(UssdStoreTest, UpdatesRewriteTheRowAndKeepItsId) {
  ASSERT_EQ(nuv_ussd_db_init_data(), 0);
  const auto fresh = rows();
  UssdRecord r = content(1, -2, 17, "Balance: 5'00 EUR\"; DROP TABLE ussd; --");
  Capture err;
  ASSERT_EQ(nuv_ussd_db_update_data(&r), 0);
  ASSERT_EQ(nuv_ussd_db_set_result_status(3), 0);
  std::string log = err.text();
  // Both write functions log the same two lines, hence a count of 2 for one call of each.
  EXPECT_EQ(count_of(log, "I:nuv_ussd:update data to database \n"), 2);
  EXPECT_EQ(count_of(log, "I:nuv_ussd:update ussd db success \n"), 2);
  auto all = rows();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0][0], fresh[0][0]);
  // The status call replaced the 1 written before it. Error, Action and Data below still hold the
  // values of the full update, so it touches Result alone.
  EXPECT_EQ(all[0][1], "3");
  EXPECT_EQ(all[0][2], "-2");
  EXPECT_EQ(all[0][3], "17");
  EXPECT_EQ(all[0][4], std::string(r.data));

  // A caller's data without its terminating zero is stored up to 727 characters.
  std::memset(r.data, 'd', sizeof r.data);
  ASSERT_EQ(nuv_ussd_db_update_data(&r), 0);
  EXPECT_EQ(rows()[0][4], std::string(727, 'd'));
}

// An UPDATE that matches no row is a success in SQL. Both functions answer 0 yet store nothing, so
// a 0 does not prove that the content was kept: the row has to exist beforehand.
TEST_F(UssdStoreTest, WritesOnAnEmptyTableChangeNothing) {
  UssdRecord r = content(1, 1, 1, "x");
  EXPECT_EQ(nuv_ussd_db_update_data(&r), 0);
  EXPECT_EQ(nuv_ussd_db_set_result_status(4), 0);
  EXPECT_TRUE(rows().empty());
}

TEST_F(UssdStoreTest, FailuresAnswerOne) {
  EXPECT_EQ(nuv_ussd_db_update_data(nullptr), 1);

  nuv::testing::fail_allocation(1);
  Capture err;
  EXPECT_EQ(nuv_ussd_db_init_data(), 1);
  // Armed again for the second call, so that each function meets its own failed allocation.
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_ussd_db_set_result_status(1), 1);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(count_of(err.text(), "I:nuv_ussd:malloc failed \n"), 2);
  // The table was empty after SetUp, so the failed reset must not have left a half-made row.
  EXPECT_TRUE(rows().empty());

  // With the table gone the database still opens, so the failure now comes from the statements and
  // not from the allocation or the open.
  nuvtest::sql_exec(db(), "DROP TABLE ussd");
  Capture err2;
  EXPECT_EQ(nuv_ussd_db_init_data(), 1);
  UssdRecord r = content(0, 0, 0, "");
  EXPECT_EQ(nuv_ussd_db_update_data(&r), 1);
  std::string log = err2.text();
  EXPECT_EQ(count_of(log, "I:nuv_ussd:init ussd db failed \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_ussd:update ussd db failed \n"), 1);

  ::setenv("NUVWMS_ROOT", (root_.dir() + "/missing").c_str(), 1);
  // The root now names a directory that does not exist. SQLite creates a missing database file but
  // not its directory, so the open itself fails.
  EXPECT_EQ(nuv_ussd_db_create_all(), 1);
  EXPECT_EQ(nuv_ussd_db_set_result_status(1), 1);
}

}  // namespace
