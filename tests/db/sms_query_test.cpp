// Message queries: counts, the memory store of a message, status reports and the
// messages of a status code, read from rows another writer stored.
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
using nuvtest::Guarded;

// Adds status reports to the message store fixture. The rows are stored by direct SQL, as another
// writer would, so the queries also meet values that the library itself would not have written.
class SmsQueryTest : public nuvtest::MessageStoreTest {
 protected:
  // Stores n reports in one transaction, which saves a commit for each row. The loop index is
  // appended to the number, so reports(300) gives 1230 up to 123299. The number is pasted into the
  // SQL, so a single quote in it must be passed doubled.
  void reports(int n, const char* number = "123") {
    std::string text = "BEGIN;";
    for (int i = 0; i < n; ++i) {
      text += std::string("INSERT INTO status_report (Number, Year) VALUES ('") + number +
              std::to_string(i) + "', '2024');";
    }
    sql(text + "COMMIT;");
  }
};

// Codes 1 and 3 ask for the same group, so both return a, b and d in the order of their ids,
// whatever the memory store. Code 2 matches only its own tag, and e with tag 4 appears in none of
// the lists.
TEST_F(SmsQueryTest, SmsDataGroupsTheCodesOneAndThreeInAscendingId) {
  sql("INSERT INTO sms (Mem_Store, Tag, Number) VALUES (3,1,'a'),(2,3,'b'),(3,2,'c'),(2,1,'d'),"
      "(3,4,'e')");
  struct Case {
    int32_t code;
    const char* numbers;
  } cases[] = {{3, "abd"}, {1, "abd"}, {2, "c"}, {5, ""}};
  for (const Case& c : cases) {
    Guarded<SmsDataRecord> out(NUV_SMS_LIST_MAX);
    uint8_t n = nuv_wms_db_get_sms_data(c.code, out.get());
    std::string got;
    for (uint8_t i = 0; i < n; ++i) got += out[i].number;
    EXPECT_EQ(got, c.numbers) << c.code;
    EXPECT_TRUE(out.untouched(n)) << c.code;
    EXPECT_TRUE(out.guards_intact());
  }
}

// Numbers keep the low bits that fit their field: 70000 - 65536 = 4464, 65537 becomes 1, -1
// becomes 65535, and 300 - 256 = 44. Texts are cut to the field less its terminating zero, so 60
// digits become 41 and 4000 characters 3199.
TEST_F(SmsQueryTest, SmsDataCutsWhatAnotherWriterStoredToTheFields) {
  // Overlong texts, values beyond the fields' widths, and NULL columns.
  sql("INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref, "
      "Year, Month, Day, Hour, Minute, Second, TimeZone, Content, Index1, Index2, Index3, Index4, "
      "Index5) VALUES (3, 1, 1, '" + std::string(60, '7') + "', 70000, 65537, -1, 2147483648, 300, "
      "'20245', 'MMM', 'DDD', 'HHH', 'mmm', 'sss', '+0800', '" + std::string(4000, 'C') +
      "', 256, 257, 258, NULL, 5)");
  sql("INSERT INTO sms (Tag) VALUES (1)");  // every other column NULL
  // Filled with 0x11 and not zero, so that a field left alone because its column is NULL differs
  // from one set to 0.
  Guarded<SmsDataRecord> out(NUV_SMS_LIST_MAX, 0x11);
  Capture err;
  ASSERT_EQ(nuv_wms_db_get_sms_data(1, out.get()), 2);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get tag=1 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get sms data count=2 \n"), 1);
  const SmsDataRecord& r = out[0];
  EXPECT_EQ(r.id, 1);
  EXPECT_EQ(r.mem_store, 3);
  EXPECT_EQ(std::string(r.number), std::string(41, '7'));
  EXPECT_EQ(r.cc_ref, 4464);
  EXPECT_EQ(r.cc_total, 1);
  EXPECT_EQ(r.cc_seq, 65535);
  EXPECT_EQ(r.dcs, INT32_MIN);
  EXPECT_EQ(r.msg_ref, 44);
  EXPECT_STREQ(r.year, "2024");
  EXPECT_STREQ(r.month, "MM");
  EXPECT_STREQ(r.second, "ss");
  EXPECT_STREQ(r.time_zone, "+08");
  EXPECT_EQ(std::string(r.content), std::string(3199, 'C'));
  EXPECT_EQ(r.index[0], 0);
  EXPECT_EQ(r.index[1], 1);
  EXPECT_EQ(r.index[2], 2);
  EXPECT_EQ(r.index[3], 0x11);  // NULL: the caller's byte stays
  EXPECT_EQ(r.index[4], 5);
  const SmsDataRecord& nulls = out[1];
  EXPECT_EQ(nulls.id, 2);
  EXPECT_EQ(nulls.tag, 1);
  // Four fill bytes of 0x11 read as one 32-bit number: the NULL column wrote nothing.
  EXPECT_EQ(nulls.mem_store, 0x11111111);
  EXPECT_EQ(nulls.number[0], 0x11);
  EXPECT_EQ(nulls.content[0], 0x11);
  EXPECT_TRUE(out.untouched(2, 0x11));
  EXPECT_TRUE(out.guards_intact());
}

// The count is returned in a uint8_t, so 255 is the most it can tell. With 300 rows stored, both
// readers must stop there and not wrap around to 44.
TEST_F(SmsQueryTest, ListReadersWriteAtMost255Records) {
  fill_store(3, 300);
  reports(300);
  Guarded<SmsDataRecord> data(NUV_SMS_LIST_MAX);
  EXPECT_EQ(nuv_wms_db_get_sms_data(1, data.get()), 255);
  EXPECT_EQ(data[254].id, 255);
  EXPECT_TRUE(data.guards_intact());

  Guarded<SmsStatusReport> sr(NUV_SMS_LIST_MAX);
  EXPECT_EQ(nuv_wms_db_get_sms_sr(sr.get()), 255);
  EXPECT_TRUE(sr.guards_intact());
  // Ids start at 1 but the appended numbers at 0, so the 255th report ends in 254.
  EXPECT_STREQ(sr[254].number, "123254");
  // The reports not returned are still there, and come with the next call.
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM status_report"), 45);
  Guarded<SmsStatusReport> rest(NUV_SMS_LIST_MAX);
  EXPECT_EQ(nuv_wms_db_get_sms_sr(rest.get()), 45);
  EXPECT_STREQ(rest[0].number, "123255");
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM status_report"), 0);
}

// Reading a status report also removes it, so a second call finds nothing. The removal has to use
// the full row id and not the one byte that the caller gets.
TEST_F(SmsQueryTest, StatusReportsAreReturnedOnceAndRemovedByTheirIds) {
  // The doubled quote is SQL escaping, and reports() appends the index, so the third number reads
  // back as +1'"2.
  reports(3, "+1''\"");  // stored as +1'"
  Guarded<SmsStatusReport> out(NUV_SMS_LIST_MAX);
  Capture err;
  ASSERT_EQ(NUV_SMS_GetStatusReport(out.get()), 3);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get status report \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get status report=3 \n"), 1);
  // Pins the size of the record, which callers allocate as an array of their own.
  EXPECT_EQ(sizeof(SmsStatusReport), 66u);
  EXPECT_EQ(out[2].id, 3);
  EXPECT_STREQ(out[2].number, "+1'\"2");
  EXPECT_STREQ(out[2].year, "2024");
  EXPECT_TRUE(out.untouched(3));
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM status_report"), 0);
  EXPECT_EQ(nuv_wms_db_get_sms_sr(out.get()), 0);

  // Row ids of any width: 258 gives the id 2, and a 64-bit id is removed too.
  sql("INSERT INTO status_report (Id, Number, TimeZone) VALUES (258, '" + std::string(50, '5') +
      "', '+0800'), (5000000000, 'big', NULL)");
  Guarded<SmsStatusReport> wide(NUV_SMS_LIST_MAX, 0x22);
  ASSERT_EQ(nuv_wms_db_get_sms_sr(wide.get()), 2);
  EXPECT_EQ(wide[0].id, 2);
  EXPECT_EQ(std::string(wide[0].number), std::string(40, '5'));
  EXPECT_STREQ(wide[0].time_zone, "+08");
  // 5000000000 is 12A05F200 in hexadecimal, so its low byte, and with it the reported id, is 0.
  EXPECT_EQ(wide[1].id, static_cast<uint8_t>(5000000000LL));
  EXPECT_EQ(wide[1].time_zone[0], 0x22);  // NULL leaves the field
  EXPECT_TRUE(wide.guards_intact());
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM status_report"), 0);
}

// The trigger stores a new report at the moment row 1 is deleted, after the list was read. A
// removal wider than the returned ids, such as emptying the table, could take that unread report
// along.
TEST_F(SmsQueryTest, AReportStoredDuringTheRemovalSurvives) {
  reports(2);
  // Another writer's report lands while the returned ones are being removed.
  sql("CREATE TRIGGER late AFTER DELETE ON status_report WHEN old.Id = 1 BEGIN "
      "INSERT INTO status_report (Number) VALUES ('late'); END");
  Guarded<SmsStatusReport> out(NUV_SMS_LIST_MAX);
  ASSERT_EQ(nuv_wms_db_get_sms_sr(out.get()), 2);
  auto rows = nuvtest::sql_rows(root_.sms_db(), "SELECT Number FROM status_report");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0][0].value_or("?"), "late");
}

// Reports are deleted once read, so a call that cannot hand them over must leave them stored. The
// final count of 2 checks this for the NULL buffer and for the failed allocation.
TEST_F(SmsQueryTest, NullBuffersAndAllocationFailuresReadAndRemoveNothing) {
  reports(2);
  fill_store(3, 2);
  Capture err;
  EXPECT_EQ(nuv_wms_db_get_sms_sr(nullptr), 0);
  EXPECT_EQ(NUV_SMS_GetSmsData(1, nullptr), 0);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:input param invalid \n"), 2);

  Guarded<SmsStatusReport> sr(NUV_SMS_LIST_MAX, 0x33);
  Guarded<SmsDataRecord> data(NUV_SMS_LIST_MAX, 0x33);
  Capture err2;
  // Armed anew before each of the five calls, which gives the five malloc lines counted below.
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_get_sms_sr(sr.get()), 0);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_get_sms_data(1, data.get()), 0);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_get_stored_sms_count(3), 0);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_get_sms_num(3, 1), 0);
  nuv::testing::fail_allocation(1);
  // Here a failure is -1, because 0 is already the answer for an id that does not exist.
  EXPECT_EQ(nuv_wms_db_get_mem_store_by_id(1), -1);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(count_of(err2.text(), "I:nuv_wms_db:malloc failed \n"), 5);
  EXPECT_TRUE(sr.untouched(0, 0x33));
  EXPECT_TRUE(data.untouched(0, 0x33));
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM status_report"), 2);
}

// The rows get the ids 1 to 4, 5 to 6 and 7 to 9 in the order they are stored, so id 7 is the
// first message of store 2. The two functions that count a whole store log the same line, hence
// "count=6" twice.
TEST_F(SmsQueryTest, CountsAndTheMemoryStoreOfAMessage) {
  fill_store(3, 4, 1);
  fill_store(3, 2, 3);
  fill_store(2, 3, 1);
  Capture err;
  EXPECT_EQ(nuv_wms_db_get_stored_sms_count(3), 6);
  EXPECT_EQ(nuv_wms_db_get_sms_num_by_mem_store(3), 6);
  EXPECT_EQ(nuv_wms_db_get_stored_sms_count(2), 3);
  EXPECT_EQ(nuv_wms_db_get_stored_sms_count(5), 0);
  EXPECT_EQ(nuv_wms_db_get_sms_num(3, 1), 4);  // plain equality: tag 3 not counted
  EXPECT_EQ(nuv_wms_db_get_sms_num(3, 3), 2);
  EXPECT_EQ(nuv_wms_db_get_mem_store_by_id(7), 2);
  EXPECT_EQ(nuv_wms_db_get_mem_store_by_id(99), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get sms count=6 \n"), 2);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get sms num=4 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:mem store=2 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:mem store=0 \n"), 1);
}

// The room is the capacity less the stored messages: 1000 - 998 = 2. For store 2 the difference is
// 2 - 3 = -1, which has to come out as 0 and not wrap to 65535. Store 5 has no known capacity and
// also gives 0, so only the log tells the two apart.
TEST_F(SmsQueryTest, FreeRoomOfAStore) {
  ASSERT_EQ(nuv_wms_db_set_cfg_param_integer("nv_cap_num_flag", 1000), 0);
  ASSERT_EQ(nuv_wms_db_set_cfg_param_integer("sim_cap_num_flag", 2), 0);
  fill_store(3, 998);
  fill_store(2, 3);
  struct Case {
    int32_t store;
    uint16_t room;
    bool capacity_known;
  } cases[] = {{3, 2, true}, {2, 0, true}, {5, 0, false}};  // store 2 holds more than it can
  for (const Case& c : cases) {
    Capture err;
    EXPECT_EQ(nuv_wms_db_get_available_stored_sms_count(c.store), c.room) << c.store;
    std::string log = err.text();
    const char* kTag = "I:nuv_wms_db_get_available_stored_sms_count:";
    EXPECT_EQ(count_of(log, std::string(kTag) + "get sms max store capability failed \n"),
              c.capacity_known ? 0 : 1);
    if (c.capacity_known) {
      EXPECT_EQ(count_of(log, std::string(kTag) + "get sms availabe count =" +
                                  std::to_string(c.room) + " \n"),
                1);
    }
  }
}

// For these queries a locked file looks like an empty one. All three reads run one after the other
// under a single 1500 ms lock and must each give 0, so none of them may wait long for it. A caller
// cannot take 0 as proof that nothing is stored.
TEST_F(SmsQueryTest, ALockedDatabaseReadsAsNoRows) {
  fill_store(3, 2);
  reports(2);
  nuvtest::LockHolder lock(root_.sms_db(), 1500);
  Guarded<SmsDataRecord> data(NUV_SMS_LIST_MAX);
  Guarded<SmsStatusReport> sr(NUV_SMS_LIST_MAX);
  EXPECT_EQ(nuv_wms_db_get_sms_data(1, data.get()), 0);
  EXPECT_EQ(nuv_wms_db_get_sms_sr(sr.get()), 0);
  EXPECT_EQ(nuv_wms_db_get_stored_sms_count(3), 0);
  EXPECT_TRUE(data.untouched(0));
}

}  // namespace
