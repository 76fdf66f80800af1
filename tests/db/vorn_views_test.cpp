// The Vorn views: the whole store with UTF-8 text, one message by id, the new-message
// marks, the counts and the bulk delete.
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
using nuvtest::Guarded;

// Rows are seeded through SQL or the message writer, then read into Guarded arrays. The 0x5A
// filling shows which fields a reader left alone, and the guards show writes outside the array.
// Result codes differ between these functions: some return a count or 1 for success, others 0 for
// success.
class VornViewsTest : public nuvtest::MessageStoreTest {
 protected:
  // The content is pasted into the statement unescaped, so callers must pass text without quotes;
  // the tests pass hex digits. Columns not named here, such as the indexes, stay NULL.
  void content_row(const std::string& content) {
    sql("INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Content) VALUES (3, 1, 1, '1', '" +
        content + "')");
  }
  // The UTF-8 form the whole-store reader gives for one stored content.
  std::string utf8_of(const std::string& content) {
    // The store is emptied first so that the reader returns exactly one record and out[0] is the
    // row just added.
    sql("DELETE FROM sms");
    content_row(content);
    Guarded<SmsRecord> out(1, 0x5A);
    EXPECT_EQ(nuv_wms_db_get_all_msg_for_vorn(out.get()), 1);
    EXPECT_TRUE(out.guards_intact());
    const char* c = out[0].content;
    // A text that fills the whole field has no terminating zero, so the length search is bounded
    // by the field size.
    return std::string(c, ::strnlen(c, sizeof out[0].content));
  }
  static std::string repeat(const std::string& s, int n) {
    std::string r;
    for (int i = 0; i < n; ++i) r += s;
    return r;
  }
};

TEST_F(VornViewsTest, Utf8FormOfTheStoredText) {
  struct Case {
    const char* name;
    std::string stored;
    std::string utf8;
  } cases[] = {
      {"ascii", "00480069", "Hi"},
      {"cjk", "4F60597D", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"surrogate pair", "D83DDE000041", "\xF0\x9F\x98\x80" "A"},
      {"lone high surrogate", "D8000041", "\xED\xA0\x80" "A"},
      {"lone low surrogate", "DE00", "\xED\xB8\x80"},
      {"reversed pair", "DE00D83D", "\xED\xB8\x80\xED\xA0\xBD"},
      {"empty", "", ""},
      // 266 characters of three bytes fill 798 bytes; the 267th does not fit.
      {"cut at whole characters", repeat("4F60", 799) + "4F6", repeat("\xE4\xBD\xA0", 266)},
      // A four-byte character that would end beyond 800 bytes is left out whole.
      {"pair at the end", repeat("0041", 797) + "D83DDE00", std::string(797, 'A')},
      {"lower-case digits", "4f60597d", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"two-byte character", "00E9", "\xC3\xA9"},
      // A shorter last group is read as far as it goes.
      {"last group of three digits", "00414F6", "A\xD3\xB6"},
      {"last group of one digit", "00417", "A\x07"},
      // A group that is not four digits reads as strtol(3) reads it in base 16.
      {"group with a blank", "0041 042", "AB"},
      {"group with a sign", "-041", "\xEF\xBE\xBF"},
      {"group with a prefix", "0x43", "C"},
      {"group with a letter beyond f", "0041004G", "A\x04"},
      {"two-byte characters to the end", repeat("00E9", 401), repeat("\xC3\xA9", 400)},
      {"three-byte characters to the end", repeat("0041", 2) + repeat("4F60", 267),
       "AA" + repeat("\xE4\xBD\xA0", 266)},
      {"three-byte character that does not fit", "0041" + repeat("4F60", 267),
       "A" + repeat("\xE4\xBD\xA0", 266)},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8_of(c.stored), c.utf8) << c.name;
}

TEST_F(VornViewsTest, AnUtf8FormOfExactly800BytesFillsTheField) {
  content_row(repeat("0041", 799) + "004");  // 3199 digits: 800 one-byte characters
  Guarded<SmsRecord> out(1, 0x5A);
  ASSERT_EQ(nuv_wms_db_get_all_msg_for_vorn(out.get()), 1);
  // All 800 bytes are text, so there is no terminating zero and the length must be given. The last
  // group has only three digits, 004, and yields the byte 0x04.
  EXPECT_EQ(std::string(out[0].content, 799), std::string(799, 'A'));
  EXPECT_EQ(out[0].content[799], '\x04');
  EXPECT_EQ(out[0].index[0], 0x5A);  // NULL index columns: the caller's bytes
  EXPECT_TRUE(out.guards_intact());
}

TEST_F(VornViewsTest, WholeStoreFillsEveryFieldButTheMark) {
  SmsRecord r = nuvtest::make_sms("+49'--", 2, 3, "00480069");
  ASSERT_EQ(nuv_wms_db_write_sms_data(&r), 0);
  // This row bypasses the writer to store values wider than the record: the number is cut from 70
  // to 40 characters, the year keeps its first four, and 511 arrives as 255. Tag and Content are
  // left NULL.
  sql("INSERT INTO sms (Mem_Store, Number, Year, Msg_Ref) VALUES (4, '" + std::string(70, '8') +
      "', '123456', 511)");
  Guarded<SmsRecord> out(3, 0x5A);
  Capture err;
  ASSERT_EQ(nuv_wms_db_get_all_msg_for_vorn(out.get()), 2);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_all_msg_for_vorn:execl sql="), 1);
  const SmsRecord& a = out[0];
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(a.mem_store, 2);
  EXPECT_EQ(a.tag, 3);
  // This reader does not deliver the new-message mark, so the caller's byte remains even though
  // the stored row has one.
  EXPECT_EQ(a.new_msg, 0x5A);
  EXPECT_STREQ(a.number, "+49'--");
  EXPECT_EQ(a.dcs, 8);
  EXPECT_EQ(a.msg_ref, 200);
  EXPECT_STREQ(a.year, "2024");
  EXPECT_STREQ(a.time_zone, "+08");
  EXPECT_STREQ(a.content, "Hi");
  for (int k = 0; k < 5; ++k) EXPECT_EQ(a.index[k], 10 + k);
  const SmsRecord& b = out[1];
  EXPECT_EQ(b.mem_store, 4);
  EXPECT_EQ(std::string(b.number), std::string(40, '8'));
  EXPECT_STREQ(b.year, "1234");
  EXPECT_EQ(b.msg_ref, 255);
  // A NULL number leaves its field as the caller had it, here four filling bytes, whereas NULL
  // content is written as an empty text.
  EXPECT_EQ(b.tag, 0x5A5A5A5A);  // NULL
  EXPECT_EQ(b.content[0], '\0');  // NULL content: an empty field
  EXPECT_TRUE(out.untouched(2, 0x5A));
  EXPECT_TRUE(out.guards_intact());
}

TEST_F(VornViewsTest, WholeStoreOnAnEmptyTableAndOnFailures) {
  Guarded<SmsRecord> out(2, 0x5A);
  EXPECT_EQ(nuv_wms_db_get_all_msg_for_vorn(out.get()), 0);
  EXPECT_TRUE(out.untouched(0, 0x5A));
  // A text of plain groups of digits is converted without a work buffer; one with a
  // surrogate pair takes the two conversions, whose work buffer can fail.
  content_row("0041");
  content_row("D83DDE00");
  Capture err;
  EXPECT_EQ(nuv_wms_db_get_all_msg_for_vorn(nullptr), 0);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_get_all_msg_for_vorn(out.get()), 0);
  EXPECT_TRUE(out.untouched(0, 0x5A));
  // The query is constant (no statement buffer): the next allocation is the second row's
  // conversion, whose failure fails the list.
  nuv::testing::fail_allocation(2);
  EXPECT_EQ(nuv_wms_db_get_all_msg_for_vorn(out.get()), 0);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(nuv_wms_db_get_all_msg_for_vorn(out.get()), 2);
  EXPECT_STREQ(out[0].content, "A");
  EXPECT_STREQ(out[1].content, "\xF0\x9F\x98\x80");
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_all_msg_for_vorn:input param invalid \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_all_msg_for_vorn:malloc  psmsData failed \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_all_msg_for_vorn:malloc failed \n"), 0);
  EXPECT_EQ(count_of(log, "nuv_sms_change_string_to_ucs2 malloc failed\n"), 1);
}

TEST_F(VornViewsTest, WholeStoreWritesAtMost65535Records) {
  // One row more than the reader will deliver. Entry 65534 must be id 65535, so rows come in id
  // order and the last one is dropped.
  fill_store(2, 65536);
  Guarded<SmsRecord> out(NUV_VORN_MSG_MAX);
  EXPECT_EQ(nuv_wms_db_get_all_msg_for_vorn(out.get()), 65535);
  EXPECT_EQ(out[65534].id, 65535);
  EXPECT_TRUE(out.guards_intact());
}

TEST_F(VornViewsTest, OneMessageById) {
  SmsRecord r = nuvtest::make_sms("555", 3, 1, "00480069");
  ASSERT_EQ(nuv_wms_db_write_sms_data(&r), 0);
  // The long content goes in by SQL because the message writer would cut it to 799 characters.
  sql("INSERT INTO sms (Mem_Store, Content) VALUES (2, '" + std::string(3199, 'D') + "')");
  Guarded<SmsRecord> out(1, 0x5A);
  Capture err;
  EXPECT_EQ(nuv_wms_db_get_sms_data_by_id(1, out.get()), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_sms_data_by_id:get id=1 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_sms_data_by_id:execl sql="), 1);
  // Unlike the whole-store reader, this one returns the stored hex digits without converting them
  // to UTF-8.
  EXPECT_STREQ(out[0].content, "00480069");
  EXPECT_STREQ(out[0].number, "555");
  EXPECT_EQ(out[0].new_msg, 0x5A);
  EXPECT_EQ(out[0].index[4], 14);

  Guarded<SmsRecord> joined(1, 0x5A);
  EXPECT_EQ(nuv_wms_db_get_sms_data_by_id(2, joined.get()), 1);
  // The 3199 stored digits are cut to 799, and the field still ends with a zero.
  EXPECT_EQ(std::string(joined[0].content), std::string(799, 'D'));
  EXPECT_TRUE(joined.guards_intact());

  Guarded<SmsRecord> none(1, 0x5A);
  // An id without a row also returns 1 and leaves the record alone, so a caller cannot take 1 as
  // proof that a message was found. Zero is kept for a null record or a failed allocation.
  EXPECT_EQ(nuv_wms_db_get_sms_data_by_id(42, none.get()), 1);
  EXPECT_TRUE(none.untouched(0, 0x5A));
  EXPECT_EQ(nuv_wms_db_get_sms_data_by_id(1, nullptr), 0);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_get_sms_data_by_id(1, none.get()), 0);
  nuv::testing::fail_allocation(0);
  EXPECT_TRUE(none.untouched(0, 0x5A));
}

TEST_F(VornViewsTest, NewMessageIdsListTheTenLowest) {
  struct Case {
    int marked;
    int filled;
    int logged;
  } cases[] = {{12, 10, 9}, {3, 3, 3}, {0, 0, 0}};
  for (const Case& c : cases) {
    sql("DELETE FROM sms; DELETE FROM sqlite_sequence;");
    // These two unmarked rows take ids 1 and 2, so the marked ones start at 3 and entry i must
    // hold i + 3. With 12 marked, the ten entries hold 3 to 12.
    sql("INSERT INTO sms (New_Msg) VALUES (0), (2)");
    for (int i = 0; i < c.marked; ++i) sql("INSERT INTO sms (New_Msg) VALUES (1)");
    // Two spare entries beyond the documented ten, preset to -5, reveal a write past the end and
    // show that unused entries are not cleared.
    int32_t ids[NUV_VORN_NEW_MSG_IDS + 2];
    for (int32_t& v : ids) v = -5;
    Capture err;
    EXPECT_EQ(nuv_wms_db_vorn_get_new_msg_id(ids), 0);
    std::string log = err.text();
    for (int i = 0; i < NUV_VORN_NEW_MSG_IDS + 2; ++i) {
      EXPECT_EQ(ids[i], i < c.filled ? i + 3 : -5) << c.marked << " entry " << i;
    }
    // Ten listed ids produce nine of these lines, while three ids produce three.
    EXPECT_EQ(count_of(log, "I:new msg id = "), c.logged);
    // Listing the ids leaves the marks set; clearing them is a separate call.
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms WHERE New_Msg = 1"), c.marked);
  }
  Capture err;
  EXPECT_EQ(nuv_wms_db_vorn_get_new_msg_id(nullptr), 1);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:input param invalid \n"), 1);
}

TEST_F(VornViewsTest, ClearingTheMarks) {
  sql("INSERT INTO sms (New_Msg) VALUES (1), (1), (2), (0), (NULL)");
  Capture err;
  EXPECT_EQ(nuv_wms_db_vorn_update_new_msg_flag(), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:nuv_wms_db_vorn_update_new_msg_flag \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:nuv_wms_db_vorn_update_new_msg_flag1 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:nuv_wms_db_vorn_update_new_msg_flag end\n"), 1);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms WHERE New_Msg = 1"), 0);
  // Only the value 1 counts as a mark, so the row holding 2 keeps its value.
  EXPECT_EQ(sql_int("SELECT New_Msg FROM sms WHERE Id = 3"), 2);
}

TEST_F(VornViewsTest, ClearingTheMarksOfALockedDatabaseFails) {
  sql("INSERT INTO sms (New_Msg) VALUES (1), (1)");
  {
    // The block ends the lock before the rows are checked and the table is dropped. Clearing fails
    // under a lock of the same length that the message count waits out.
    nuvtest::LockHolder lock(root_.sms_db(), 1500);
    EXPECT_EQ(nuv_wms_db_vorn_update_new_msg_flag(), 1);
  }
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms WHERE New_Msg = 1"), 2);
  sql("DROP TABLE sms");
  EXPECT_EQ(nuv_wms_db_vorn_update_new_msg_flag(), 1);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_vorn_update_new_msg_flag(), 1);
  nuv::testing::fail_allocation(0);
}

TEST_F(VornViewsTest, Counts) {
  fill_store(3, 5);
  fill_store(2, 3);
  fill_store(4, 1);
  Capture err;
  EXPECT_EQ(nuv_wms_db_get_device_sms_count(), 5);
  // The total covers stores 2 and 3, 3 + 5 = 8, and leaves out the row in store 4. The whole-store
  // reader below does include it and returns 9.
  EXPECT_EQ(nuv_wms_db_get_sms_count(), 8);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_device_sms_count:get sms count begin number \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_device_sms_count:get sms count=5 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_sms_count:get sms count=8 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_sms_count:execl sql="), 1);
  Guarded<SmsRecord> out(9);
  EXPECT_EQ(nuv_wms_db_get_all_msg_for_vorn(out.get()), 9);

  nuv::testing::fail_allocation(1);
  // Both counts report a failed allocation as 0, the same as an empty store.
  EXPECT_EQ(nuv_wms_db_get_device_sms_count(), 0);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_get_sms_count(), 0);
  nuv::testing::fail_allocation(0);
}

TEST_F(VornViewsTest, SmsCountWaitsForALockedDatabase) {
  fill_store(2, 4);
  nuvtest::LockHolder lock(root_.sms_db(), 1500);
  Capture err;
  EXPECT_EQ(nuv_wms_db_get_sms_count(), 4);
  // The lock may be met while preparing or while stepping the statement, so the check matches only
  // the common start of the two log lines.
  EXPECT_GE(count_of(err.text(), "I:nuv_wms_db_get_sms_count:sqlite3_"), 1);
}

TEST_F(VornViewsTest, SmsCountGivesUpAfterThreeAttempts) {
  fill_store(2, 4);
  nuvtest::LockHolder lock(root_.sms_db(), 3500);
  Capture err;
  EXPECT_EQ(nuv_wms_db_get_sms_count(), 0);
  std::string log = err.text();
  // Code 5 is SQLITE_BUSY. Each attempt may fail in either call, so the two counts are added;
  // together they must make three attempts.
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_sms_count:sqlite3_prepare=5 \n") +
                count_of(log, "I:nuv_wms_db_get_sms_count:sqlite3_step=5 \n"),
            3);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_get_sms_count:get sms count=0 \n"), 1);
}

TEST_F(VornViewsTest, DeleteAllKeepsReportsAndPushSegments) {
  fill_store(2, 2);
  fill_store(3, 2);
  sql("INSERT INTO status_report (Number) VALUES ('1'); INSERT INTO wappush (Number) VALUES ('2')");
  Capture err;
  // Here 1 means success and 0 failure, the reverse of the other delete functions, so results must
  // not be checked alike.
  EXPECT_EQ(nuv_wms_db_delete_all_sms_for_vorn(), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_delete_all_sms_for_vorn:delete sms data from database \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db_delete_all_sms_for_vorn:delete sms from db success \n"), 1);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms"), 0);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM status_report"), 1);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM wappush"), 1);
  sql("DROP TABLE sms");
  EXPECT_EQ(nuv_wms_db_delete_all_sms_for_vorn(), 0);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_delete_all_sms_for_vorn(), 0);
  nuv::testing::fail_allocation(0);
}

}  // namespace
