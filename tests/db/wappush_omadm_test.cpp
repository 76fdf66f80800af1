// The OMA DM hand-off: a push joined from its rows in sequence order, Push_len governing
// each segment, the 5120-byte bound, the caller's counter and the log file.
#include <string>
#include <vector>

#include "common/alloc.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/sql.h"
#include "tests/support/wappush_fixture.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;
using Bytes = std::vector<uint8_t>;

class WappushOmadmTest : public nuvtest::WappushTest {
 protected:
  // Runs the hand-off into a buffer larger than any push, guarded by a marker byte.
  int handoff(int32_t ref, uint16_t start = 0) {
    out_.assign(NUV_WAPPUSH_MAX_BYTES + 64, 0xEE);
    len_ = start;
    return nuv_wms_db_get_wappush_content_send_to_omadm(ref, &len_, out_.data());
  }
  Bytes copied(size_t from = 0) const {
    return Bytes(out_.begin() + static_cast<long>(from), out_.begin() + static_cast<long>(len_));
  }
  size_t untouched_from() const {
    size_t i = out_.size();
    while (i > 0 && out_[i - 1] == 0xEE) --i;
    return i;
  }
  Bytes out_;
  uint16_t len_ = 0;
};

TEST_F(WappushOmadmTest, JoinsSegmentsInSequenceOrderWhateverTheStoreOrder) {
  SmsRecord s2 = nuvtest::wap_segment("+4912", 7, 2, 2, "0102");
  SmsRecord s1 = nuvtest::wap_segment("+4912", 7, 2, 1, "0A0B0C");
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&s2, 2), 0);
  ASSERT_EQ(nuv_wms_db_write_notify_wappush(&s1, 3), 0);
  insert_row(8, 1, "2", "'FFFF'");  // another push
  Capture err;
  EXPECT_EQ(handoff(7), 1);
  EXPECT_EQ(len_, 5);
  EXPECT_EQ(copied(), (Bytes{0x0A, 0x0B, 0x0C, 0x01, 0x02}));
  EXPECT_EQ(untouched_from(), 5u);
  std::string out = err.text();
  EXPECT_EQ(count_of(out, "I:nuv_wms_db_get_wappush_content_send_to_omadm:begin++++++++++++++ \n"), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db_get_wappush_content_send_to_omadm:begin  end sql  \n"), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:malloc successful \n"), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:execl sql="), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:copy content \n"), 2);

  // The log file shows lengths, never bytes.
  std::string log = log_file();
  EXPECT_EQ(count_of(log, ": nuv_sms_change_wchar_to_char:get data base string = <6 digits>\n"), 1);
  EXPECT_EQ(count_of(log, ": nuv_sms_change_wchar_to_char:write to oamdam = <3 bytes>\n"), 1);
  EXPECT_EQ(count_of(log, ": nuv_sms_change_wchar_to_char:write to oamdam = <5 bytes>\n"), 1);
  EXPECT_EQ(count_of(log, ": test debug data wap_push_content  = <5 bytes>\n"), 1);
  EXPECT_EQ(log.find("0A0B0C"), std::string::npos);
  EXPECT_EQ(log.find("0102"), std::string::npos);

  // The rows stay: the same push can be read again.
  EXPECT_EQ(handoff(7), 1);
  EXPECT_EQ(len_, 5);
}

TEST_F(WappushOmadmTest, PushLenGovernsEachSegment) {
  struct Case {
    const char* push_len;
    const char* content;
    Bytes bytes;
  } cases[] = {
      {"3", "'AB'", {0xAB, 0x00, 0x00}},  // a shorter text leaves the rest zero
      {"1", "'ABCD'", {0xAB}},            // digits beyond 2 x Push_len are ignored
      {"NULL", "'ABCD'", {}},             // no length: no bytes
      {"2", "NULL", {0x00, 0x00}},        // no text: zeros
      {"0", "'AB'", {}},
      {"'2x'", "'1234'", {0x12, 0x34}},   // the length is read as strtol reads it
  };
  int ref = 20;
  for (const Case& c : cases) {
    insert_row(ref, 1, c.push_len, c.content);
    insert_row(ref, 2, "1", "'5A'");  // a segment after it lands right behind its bytes
    EXPECT_EQ(handoff(ref), 1) << c.push_len << " " << c.content;
    Bytes want = c.bytes;
    want.push_back(0x5A);
    EXPECT_EQ(len_, want.size()) << c.push_len << " " << c.content;
    EXPECT_EQ(copied(), want) << c.push_len << " " << c.content;
    ++ref;
  }
}

TEST_F(WappushOmadmTest, RowsOfTheReferenceFromAnotherNumberOrTotalAreIncluded) {
  insert_row(7, 1, "1", "'01'", "'100'", 3);
  insert_row(7, 2, "1", "'02'", "'200'", 3);
  insert_row(7, 3, "1", "'03'", "'100'", 9);
  insert_row(70, 1, "1", "'FF'");
  EXPECT_EQ(handoff(7), 1);
  EXPECT_EQ(copied(), (Bytes{0x01, 0x02, 0x03}));
}

TEST_F(WappushOmadmTest, NoRowsCopiesNothing) {
  Capture err;
  EXPECT_EQ(handoff(7), 1);
  EXPECT_EQ(len_, 0);
  EXPECT_EQ(untouched_from(), 0u);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:copy content \n"), 0);
}

TEST_F(WappushOmadmTest, ASegmentYieldsAtMostTheWorkingBuffer) {
  insert_row(7, 1, "1200", nuvtest::quoted_run(2400, '7'));
  EXPECT_EQ(handoff(7), 1);
  ASSERT_EQ(len_, 1200);
  EXPECT_EQ(out_[999], 0x77);
  EXPECT_EQ(out_[1000], 0x00);
  EXPECT_EQ(out_[1199], 0x00);
  EXPECT_EQ(untouched_from(), 1200u);
}

// A negative length, or one that takes the push past 5120 bytes, ends the assembly at the
// last whole segment before it; later rows are not read. The counter grows by exactly
// the bytes copied and nothing past them is written.
TEST_F(WappushOmadmTest, OutOfRangeLengthsEndTheAssembly) {
  struct Case {
    std::vector<const char*> lengths;  // Cc_Seq 1, 2, ...
    size_t want;
  } cases[] = {
      {{"2", "-1", "2"}, 2},
      {{"-5"}, 0},
      {{"4000", "1120", "1"}, 5120},       // exactly full; one byte more does not fit
      {{"4000", "1121", "1"}, 4000},
      {{"5121"}, 0},
      {{"4294967297", "1"}, 0},            // not 1 byte: a length past any push
      {{"70000", "1"}, 0},                 // no 16-bit wrap-around of the counter
  };
  int ref = 30;
  for (const Case& c : cases) {
    for (size_t i = 0; i < c.lengths.size(); ++i) insert_row(ref, static_cast<int>(i + 1), c.lengths[i], "'AB'");
    Capture err;
    EXPECT_EQ(handoff(ref), 1) << ref;
    EXPECT_EQ(len_, c.want) << ref;
    EXPECT_LE(untouched_from(), c.want) << ref;
    if (c.want > 0) {
      EXPECT_EQ(out_[0], 0xAB) << ref;
    }
    EXPECT_EQ(count_of(err.text(), "out of range, assembly ends \n"), 1) << ref;
    ++ref;
  }
}

TEST_F(WappushOmadmTest, CounterNotZeroOnEntryGrowsByTheBytesCopied) {
  insert_row(7, 1, "2", "'0102'");
  EXPECT_EQ(handoff(7, 100), 1);
  EXPECT_EQ(len_, 102);
  EXPECT_EQ(untouched_from(), 2u);
  EXPECT_EQ(out_[0], 0x01);
  EXPECT_EQ(out_[1], 0x02);
}

TEST_F(WappushOmadmTest, FailuresLeaveOutputAndCounterUntouched) {
  insert_row(7, 1, "2", "'0102'");
  uint16_t len = 5;
  uint8_t byte = 0xEE;
  Capture err;
  EXPECT_EQ(nuv_wms_db_get_wappush_content_send_to_omadm(7, nullptr, &byte), 0);
  EXPECT_EQ(nuv_wms_db_get_wappush_content_send_to_omadm(7, &len, nullptr), 0);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:input param invalid \n"), 2);

  // The assembly buffer is the call's one allocation: the query is constant (no
  // statement buffer) and the segments are decoded straight into it.
  {
    Capture e;
    nuv::testing::fail_allocation(1);
    EXPECT_EQ(handoff(7, 5), 0);
    nuv::testing::fail_allocation(0);
    EXPECT_EQ(len_, 5);
    EXPECT_EQ(untouched_from(), 0u);
    EXPECT_EQ(count_of(e.text(), "I:nuv_wms_db:malloc failed \n"), 1);
  }
  {
    Capture e;
    nuv::testing::fail_allocation(2, true);
    EXPECT_EQ(handoff(7, 0), 1);
    nuv::testing::fail_allocation(0);
    EXPECT_EQ(len_, 2);
    EXPECT_EQ(out_[0], 0x01);
    EXPECT_EQ(out_[1], 0x02);
    EXPECT_EQ(count_of(e.text(), "I:nuv_wms_db:malloc failed \n"), 0);
  }

  // The database cannot be opened (its folder is gone).
  nuvtest::sql_exec(root_.sms_db(), "SELECT 1");
  std::string dir = root_.path("/nuv/nuvconf/sms/sms_db");
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
  Capture e;
  EXPECT_EQ(handoff(7, 5), 0);
  EXPECT_EQ(len_, 5);
  EXPECT_EQ(count_of(e.text(), "I:nuv_wms_db:open db failure \n"), 1);
}

TEST_F(WappushOmadmTest, BusyDatabaseReadsAsNoRows) {
  insert_row(7, 1, "2", "'0102'");
  nuvtest::LockHolder lock(root_.sms_db(), 1500);
  EXPECT_EQ(handoff(7), 1);
  EXPECT_EQ(len_, 0);
  EXPECT_EQ(untouched_from(), 0u);
}

}  // namespace
