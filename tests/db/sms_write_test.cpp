// Message writes: the stored row, the NV limit, status reports, deletes and the tag
// update.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/alloc.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/message_store_fixture.h"
#include "tests/support/sql.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;
using nuvtest::make_report;
using nuvtest::make_sms;

// The tests call the C interface, then look at three things: the result code, the rows read back
// through separate SQL, and the log lines caught by Capture. A Capture is created before the call
// it observes, and its text is read after that call.
class SmsWriteTest : public nuvtest::MessageStoreTest {
 protected:
  // Replaces sms.db's folder by nothing, so that the file cannot be opened.
  void make_unopenable() {
    ::unlink(root_.sms_db().c_str());
    // rmdir removes only an empty folder, so the database file has to be unlinked first. A
    // leftover file would make this assertion fail rather than let the test run with a database
    // that still opens.
    ASSERT_EQ(::rmdir(root_.path("/nuv/nuvconf/sms/sms_db").c_str()), 0);
  }
};

TEST_F(SmsWriteTest, StoresEveryFieldAndLeavesThePartColumnsNull) {
  // Both texts contain quotes, and the number also contains a whole SQL statement. They must come
  // back character for character, which holds only if the insert treats them as data.
  SmsRecord r = make_sms("+49'; DROP TABLE sms; --", 3, 5, "00410042'\"");
  r.cc_ref = 65535;
  r.cc_total = 4;
  r.cc_seq = 2;
  r.dcs = -7;
  r.msg_ref = 255;
  r.index[4] = 255;
  Capture err;
  ASSERT_EQ(nuv_wms_db_write_sms_data(&r), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:write sms data to database \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:write sms to db success \n"), 1);

  auto rows = nuvtest::sql_rows(root_.sms_db(), "SELECT * FROM sms");
  ASSERT_EQ(rows.size(), 1u);
  // SELECT * ties this list to the column order of the table: id, store, tag, new-message mark,
  // number, three concatenation values, dcs, reference, seven time parts, content. Adding or
  // moving a column shifts the positions used here and in the two loops below.
  const char* expected[] = {"1",  "3",  "5",  "1",  "+49'; DROP TABLE sms; --", "65535", "4", "2",
                            "-7", "255", "2024", "05", "17", "13", "45", "09", "+08",
                            "00410042'\""};
  for (size_t c = 0; c < std::size(expected); ++c) {
    ASSERT_TRUE(rows[0][c].has_value()) << c;
    EXPECT_EQ(*rows[0][c], expected[c]) << "column " << c;
  }
  for (size_t c = 18; c <= 22; ++c) EXPECT_FALSE(rows[0][c].has_value()) << c;
  const char* indexes[] = {"10", "11", "12", "13", "255"};
  // make_sms supplies 10 to 13 for the first four indexes; the 255 is the value set on index[4]
  // above.
  for (size_t k = 0; k < 5; ++k) EXPECT_EQ(rows[0][23 + k].value_or("?"), indexes[k]);
}

TEST_F(SmsWriteTest, TextFieldsAreReadNoFurtherThanTheirWidth) {
  SmsRecord r = make_sms("", 2, 1, "");
  // Filling whole arrays leaves no zero to stop at, so only the width limits of the writer can end
  // the text: 40 characters for the number, 799 for the content and 3 for the time zone.
  std::memset(r.number, '9', sizeof r.number);    // no terminating zero
  std::memset(r.content, 'A', sizeof r.content);  // no terminating zero
  std::memset(r.time_zone, 'Z', sizeof r.time_zone);
  ASSERT_EQ(nuv_wms_db_write_sms_data(&r), 0);
  EXPECT_EQ(column(1, "Number"), std::string(40, '9'));
  EXPECT_EQ(column(1, "Content"), std::string(799, 'A'));
  EXPECT_EQ(column(1, "TimeZone"), "ZZZ");
  EXPECT_EQ(column(1, "Index1"), "10");

  // A properly terminated text of the same 799 characters is stored whole, so the limit costs such
  // a text nothing.
  SmsRecord full = make_sms("1", 2, 1, std::string(799, 'F').c_str());
  ASSERT_EQ(nuv_wms_db_write_sms_data(&full), 0);
  EXPECT_EQ(column(2, "Content"), std::string(799, 'F'));
}

TEST_F(SmsWriteTest, NvStoreHoldsAtMostAThousandMessages) {
  // The limit looks at the rows already in store 3. With 999 there, one more makes 1000 and is
  // accepted; with 1000, the write returns 2 and adds nothing; a message for store 2 is accepted
  // even then.
  struct Case {
    int stored;
    int32_t store;
    int result;
    long long nv_after;
  } cases[] = {
      {999, 3, 0, 1000},
      {1000, 3, 2, 1000},
      {1000, 2, 0, 1000},
  };
  for (const Case& c : cases) {
    sql("DELETE FROM sms");
    fill_store(3, c.stored);
    SmsRecord r = make_sms("555", c.store, 1, "0041");
    Capture err;
    // A full store has its own result, 2, distinct from the 1 that other failed writes return.
    EXPECT_EQ(nuv_wms_db_write_sms_data(&r), c.result) << c.stored << "/" << c.store;
    EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:nv memory full!!! \n"), c.result == 2 ? 1 : 0);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms WHERE Mem_Store = 3"), c.nv_after);
  }
}

TEST_F(SmsWriteTest, NullRecordsAreRefused) {
  Capture err;
  EXPECT_EQ(nuv_wms_db_write_sms_data(nullptr), 1);
  EXPECT_EQ(nuv_wms_db_write_status_report_data(nullptr), 1);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:input param invalid \n"), 2);
}

TEST_F(SmsWriteTest, AllocationFailures) {
  SmsRecord r = make_sms("555", 3, 1, "0041");
  // The NV count and the insert are constant statements: the write takes no buffer, so
  // no allocation can fail it.
  {
    Capture err;
    nuv::testing::fail_allocation(1, true);
    EXPECT_EQ(nuv_wms_db_write_sms_data(&r), 0);
    nuv::testing::fail_allocation(0);
    EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:malloc failed \n"), 0);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms"), 1);
  }

  // The hook counts allocations from the moment it is armed, so it is armed again before each call
  // that has to fail.
  nuv::testing::fail_allocation(1);
  // A failed allocation gives -1 here, while a database that cannot be opened gives 0.
  EXPECT_EQ(nuv_wms_db_get_sms_num_by_mem_store(3), -1);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_delete_by_tag(1), 1);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_update_sms_tag(1, 2), 1);
  nuv::testing::fail_allocation(1);
  // The report is built while the failure is armed, so make_report must not use up the counted
  // allocation.
  SmsStatusReport sr = make_report("1");
  EXPECT_EQ(nuv_wms_db_write_status_report_data(&sr), 1);
  nuv::testing::fail_allocation(0);
  // The message written above still has tag 1, so neither the failed delete nor the failed tag
  // update touched it.
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms WHERE Tag = 1"), 1);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM status_report"), 0);
}

TEST_F(SmsWriteTest, CountOfAStoreThatCannotBeOpenedIsZeroAndTheWriteFails) {
  make_unopenable();
  Capture err;
  EXPECT_EQ(nuv_wms_db_get_sms_num_by_mem_store(3), 0);
  SmsRecord r = make_sms("555", 3, 1, "0041");
  // The result is 1 and not 2: an unreadable store counts as zero messages, so it is not mistaken
  // for a full one.
  EXPECT_EQ(nuv_wms_db_write_sms_data(&r), 1);
  std::string log = err.text();
  EXPECT_GE(count_of(log, "I:nuv_wms_db:open db failure \n"), 2);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:write sms to db failed \n"), 1);
}

TEST_F(SmsWriteTest, InsertIntoALockedDatabaseFailsAfterTheRetry) {
  // The lock outlasts the single one-second pause, so the second attempt finds the database busy
  // too and the write gives up.
  nuvtest::LockHolder lock(root_.sms_db(), 2500);
  SmsRecord r = make_sms("555", 2, 1, "0041");
  Capture err;
  EXPECT_EQ(nuv_wms_db_write_sms_data(&r), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "SQLITE_BUSY sleep 1 sec"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:write sms to db failed \n"), 1);
}

TEST_F(SmsWriteTest, StatusReportsAccumulateAndIgnoreTheRecordId) {
  SmsStatusReport r = make_report("+1'--");
  Capture err;
  ASSERT_EQ(nuv_wms_db_write_status_report_data(&r), 0);
  // Id 1 already belongs to the first report. If the writer used it as the key, the second insert
  // would collide; instead the row gets id 2.
  r.id = 1;
  ASSERT_EQ(nuv_wms_db_write_status_report_data(&r), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:write sr data to database \n"), 2);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:write sr to db success \n"), 2);
  auto rows = nuvtest::sql_rows(root_.sms_db(), "SELECT * FROM status_report ORDER BY Id");
  ASSERT_EQ(rows.size(), 2u);
  const char* expected[] = {"1", "+1'--", "2024", "01", "02", "03", "04", "05", "-12"};
  for (size_t c = 0; c < std::size(expected); ++c) EXPECT_EQ(rows[0][c].value_or("?"), expected[c]);
  EXPECT_EQ(rows[1][0].value_or("?"), "2");
}

TEST_F(SmsWriteTest, DeletesRemoveExactlyTheirRows) {
  // Rows: (store, tag) = 1:(3,1) 2:(3,3) 3:(2,1) 4:(2,3) 5:(3,1)
  auto seed = [&] {
    // Clearing sqlite_sequence restarts the automatic ids at 1. Without it, the second case would
    // see ids from 6 on and the fixed ids in the table would no longer match.
    sql("DELETE FROM sms; DELETE FROM sqlite_sequence;"
        "INSERT INTO sms (Mem_Store, Tag) VALUES (3,1),(3,3),(2,1),(2,3),(3,1);");
  };
  struct Case {
    const char* name;
    // The lambdas capture nothing, so they convert to plain function pointers. For store 3 with
    // tag 1, rows 1 and 5 match both conditions and 2, 3 and 4 stay.
    int (*run)();
    const char* left;  // ids left, in order
  } cases[] = {
      {"by id", [] { return nuv_wms_db_delete_sms_data(2); }, "1,3,4,5"},
      {"missing id", [] { return nuv_wms_db_delete_sms_data(42); }, "1,2,3,4,5"},
      {"by store", [] { return nuv_wms_db_delete_by_mem_store(3); }, "3,4"},
      {"by store and tag", [] { return nuv_wms_db_delete_by_mem_store_and_tag(3, 1); }, "2,3,4"},
      {"by tag", [] { return nuv_wms_db_delete_by_tag(1); }, "2,4"},
  };
  for (const Case& c : cases) {
    seed();
    Capture err;
    // The missing id 42 also returns 0 and logs success, so the result does not tell whether a row
    // was removed.
    EXPECT_EQ(c.run(), 0) << c.name;
    std::string log = err.text();
    EXPECT_EQ(count_of(log, "I:nuv_wms_db:delete sms data from database \n"), 1) << c.name;
    EXPECT_EQ(count_of(log, "I:nuv_wms_db:delete sms from db success \n"), 1) << c.name;
    std::string left;
    for (auto& row : nuvtest::sql_rows(root_.sms_db(), "SELECT Id FROM sms ORDER BY Id")) {
      left += (left.empty() ? "" : ",") + row[0].value_or("?");
    }
    EXPECT_EQ(left, c.left) << c.name;
  }
}

TEST_F(SmsWriteTest, DeleteFailureIsReported) {
  // Without the table the database still opens but the statements fail, which reaches a different
  // error path from an unopenable file.
  sql("DROP TABLE sms");
  Capture err;
  EXPECT_EQ(nuv_wms_db_delete_by_tag(1), 1);
  EXPECT_EQ(nuv_wms_db_update_sms_tag(1, 2), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:delete sms from db failed \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:update sms tag failed \n"), 1);
}

TEST_F(SmsWriteTest, TagUpdateChangesOnlyTheTag) {
  SmsRecord r = make_sms("555", 3, 1, "0041");
  ASSERT_EQ(nuv_wms_db_write_sms_data(&r), 0);
  // The second identical row shows that the update selects by id and not by content or tag.
  ASSERT_EQ(nuv_wms_db_write_sms_data(&r), 0);
  Capture err;
  EXPECT_EQ(nuv_wms_db_update_sms_tag(1, 9), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:update sms tag \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:update sms tag success \n"), 1);
  EXPECT_EQ(column(1, "Tag"), "9");
  EXPECT_EQ(column(1, "New_Msg"), "1");
  EXPECT_EQ(column(1, "Content"), "0041");
  EXPECT_EQ(column(2, "Tag"), "1");
  // An id without a row changes nothing and still counts as success.
  EXPECT_EQ(nuv_wms_db_update_sms_tag(42, 9), 0);
}

}  // namespace
