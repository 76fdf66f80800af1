// The wappush table: segment identity, the writers, the update that keeps the first text,
// the row text reader, emptying the table, log lines and failure paths.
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
using nuvtest::wap_segment;

// Drives the wappush functions of nuv_wms_db against the fixture's sms.db and judges them by three
// things: the return value, the rows read back through separate SQL, and the lines sent to the
// captured output and the log file. Most tests store a segment with a writer, act on it, then
// compare stored() with what went in. Rows are picked by Id or by the segment's number, reference,
// total and sequence. Result conventions differ: the writers, the update and the text reader
// return 0 for success, the lookup returns an Id or -1, and emptying the table returns 1.
class WappushStoreTest : public nuvtest::WappushTest {
 protected:
  // Sorting by Id makes the index follow the order of insertion. Columns keep the order of the
  // SELECT, so [5] is Push_len and [6] is Content, and a NULL comes back as an empty optional.
  std::vector<nuvtest::SqlRow> stored() {
    return nuvtest::sql_rows(root_.sms_db(),
                             "SELECT Id, Number, Cc_Ref, Cc_Total, Cc_Seq, Push_len, Content "
                             "FROM wappush ORDER BY Id");
  }
};

TEST_F(WappushStoreTest, SameSegmentNeedsNumberReferenceTotalAndSequence) {
  SmsRecord s1 = wap_segment("+4912", 5, 2, 1, "0A0B");
  SmsRecord s2 = wap_segment("+4912", 5, 2, 2, "0C0D");
  ASSERT_EQ(nuv_wms_db_find_concat_wappush(&s1), -1);
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&s1, 2), 0);
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&s2, 2), 0);
  // s2 was written last, so the highest Id is its own. Taking it by SQL keeps the expected value
  // independent of the lookup under test.
  const int32_t id2 = static_cast<int32_t>(nuvtest::sql_int(root_.sms_db(),
                                                            "SELECT MAX(Id) FROM wappush"));
  // Each failing probe differs from s2 in a single key field, so a lookup that ignored that field
  // would return id2 and be caught.
  struct Case {
    SmsRecord probe;
    int32_t want;
  } cases[] = {
      {wap_segment("+4912", 5, 2, 2, "FFFF"), id2},  // the text plays no part
      {wap_segment("+4913", 5, 2, 2, "0C0D"), -1},   // another number
      {wap_segment("+4912", 6, 2, 2, "0C0D"), -1},   // another reference
      {wap_segment("+4912", 5, 3, 2, "0C0D"), -1},   // another total
      {wap_segment("+4912", 5, 2, 3, "0C0D"), -1},   // another sequence number
  };
  for (const Case& c : cases) {
    EXPECT_EQ(nuv_wms_db_find_concat_wappush(&c.probe), c.want)
        << c.probe.number << " " << c.probe.cc_ref << "/" << c.probe.cc_total << "/" << c.probe.cc_seq;
  }
  // Two rows of one segment (stored by two callers at once): the higher Id is found.
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&s2, 2), 0);
  Capture err;
  // The duplicate takes the next Id. With rows 1 and 2 stored before, it becomes 3, and the lookup
  // must answer 3.
  EXPECT_EQ(nuv_wms_db_find_concat_wappush(&s2), id2 + 1);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:find concat msg id =" + std::to_string(id2 + 1) + " \n"), 1);
  EXPECT_NE(log_file().find("nuv_wms_db:find concat msg id =" + std::to_string(id2 + 1) + " \n"),
            std::string::npos);
}

TEST_F(WappushStoreTest, WritersStoreTheSegmentRowAndLogNoContent) {
  const char* secret = "0A05736563726574"; // a password's bytes, say
  SmsRecord r = wap_segment("+4912", 7, 3, 1, secret, 42);
  Capture err;
  EXPECT_EQ(nuv_wms_db_write_concat_wappush(&r, 8), 0);
  EXPECT_EQ(nuv_wms_db_write_notify_wappush(&r, 8), 0);
  EXPECT_EQ(nuv_wms_db_write_wappush_data(&r), 0);
  std::string out = err.text();
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:write concat sms to database \n"), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:write notify wappush to database \n"), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:write sms data to database \n"), 1);
  // One success line from each of the three writers.
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:write sms to db success \n"), 3);

  auto got = stored();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(*got[i][1], "+4912");
    EXPECT_EQ(*got[i][2], "7");
    EXPECT_EQ(*got[i][3], "3");
    EXPECT_EQ(*got[i][4], "1");
    EXPECT_EQ(*got[i][6], secret);
  }
  // The two writers that take a length store the 8 they were given, whatever the length of the
  // text.
  EXPECT_EQ(*got[0][5], "8");
  EXPECT_EQ(*got[1][5], "8");
  EXPECT_FALSE(got[2][5].has_value());  // stored without a length

  std::string log = log_file();
  // Looks for ten digits from the middle of the text rather than the whole of it, so that a partly
  // logged text is found too.
  EXPECT_EQ(log.find("7365637265"), std::string::npos) << log;
  EXPECT_NE(log.find("L2 libnuv_wms_db:"), std::string::npos);
  // The 16 digits of the text are logged as a count. This line and the second one checked below
  // differ in where the blank stands, before the comma or before the line end, so neither count
  // includes the other.
  EXPECT_EQ(count_of(log, ": nuv_wms_db:number =+4912, cat1=7, cat2=3, cat3=1,content=<16 digits> ,msg_ref =42\n"), 1);
  EXPECT_EQ(count_of(log, ": nuv_wms_db:write notify wappush to database \n"), 1);
  EXPECT_EQ(count_of(log, ": nuv_wms_db:number =+4912, cat1=7, cat2=3, cat3=1,content=<16 digits>,msg_ref =42 \n"), 1);
}

TEST_F(WappushStoreTest, UnterminatedFieldsAreReadNoFurtherThanTheirWidth) {
  SmsRecord r = wap_segment("", 1, 1, 1, "");
  // Fills both arrays to the last byte and leaves no terminator, so a reader that relied on one
  // would run on into whatever follows.
  std::memset(r.number, '7', sizeof r.number);
  std::memset(r.content, 'A', sizeof r.content);
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&r, 399), 0);
  auto got = stored();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(*got[0][1], std::string(40, '7'));
  EXPECT_EQ(*got[0][6], std::string(799, 'A'));
  // The lookup must cut the number at the same 40 characters as the writer did, or it would miss
  // the row just stored.
  EXPECT_EQ(nuv_wms_db_find_concat_wappush(&r), std::stoi(*got[0][0]));
}

TEST_F(WappushStoreTest, UpdateKeepsTheFirstTextAndTakesTheNewLength) {
  SmsRecord r = wap_segment("+4912", 5, 2, 1, "0A0B0C");
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&r, 3), 0);
  // The update picks its row by id, so the Id found has to be put into the record first.
  r.id = nuv_wms_db_find_concat_wappush(&r);
  std::snprintf(r.content, sizeof r.content, "%s", "FFFFFFFFFF");
  Capture err;
  EXPECT_EQ(nuv_wms_db_update_concat_wappush(&r, 5), 0);
  std::string out = err.text();
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:make concat content id=" + std::to_string(r.id) + " \n"), 1);
  // 6 is the length of the stored "0A0B0C". The text now in the record has 10 digits, so a 10 here
  // would mean that the wrong one was used.
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:content len=6 \n"), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:update concat sms success \n"), 1);
  auto got = stored();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(*got[0][5], "5");
  EXPECT_EQ(*got[0][6], "0A0B0C");
  std::string log = log_file();
  EXPECT_EQ(count_of(log, ": nuv_wms_db:write concat sms to database enter!\n"), 1);
  EXPECT_EQ(count_of(log, ": nuv_wms_db:content len=6 !\n"), 1);
  EXPECT_EQ(count_of(log, ": nuv_wms_db:update concat sms success!\n"), 1);

  // A row that no longer exists: success, nothing created.
  r.id += 100;
  // An UPDATE that matches no row is no error in SQL, so the result is 0 here as well and does not
  // tell whether a row was changed.
  EXPECT_EQ(nuv_wms_db_update_concat_wappush(&r, 9), 0);
  EXPECT_EQ(rows(), 1);
}

TEST_F(WappushStoreTest, UpdateLeavesATextItCannotReadWholeAsStored) {
  insert_row(1, 1, "1", "NULL");
  // 5000 characters are more than the text reader returns, so writing back what was read would
  // shorten the stored text.
  insert_row(1, 2, "1", nuvtest::quoted_run(5000, 'B'));
  SmsRecord r = wap_segment("100", 1, 2, 1, "");
  for (int32_t id : {1, 2}) {
    r.id = id;
    EXPECT_EQ(nuv_wms_db_update_concat_wappush(&r, 77), 0);
  }
  auto got = stored();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(*got[0][5], "77");
  // A NULL text has to stay NULL and not turn into an empty string.
  EXPECT_FALSE(got[0][6].has_value());
  EXPECT_EQ(*got[1][5], "77");
  EXPECT_EQ(got[1][6]->size(), 5000u);
}

TEST_F(WappushStoreTest, MakeConcatReadsOnlyTheRowsOwnTextWithinTheBuffer) {
  insert_row(1, 1, "2", "'0102'");
  insert_row(1, 2, "2", "'0304'");
  insert_row(1, 3, "9", nuvtest::quoted_run(5000, 'C'));
  // The 16 extra bytes are a guard zone. The '#' fill shows which bytes a call has written.
  std::vector<char> buf(NUV_WAPPUSH_TEXT_SIZE + 16, '#');
  Capture err;
  EXPECT_EQ(nuv_wms_db_make_concat_sms_wappush(buf.data(), 2), 0);
  // Rows 1 and 2 share a reference, yet their texts are not joined: "01020304" would be wrong
  // here.
  EXPECT_STREQ(buf.data(), "0304");
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:make concat sms content len=4 \n"), 1);

  EXPECT_EQ(nuv_wms_db_make_concat_sms_wappush(buf.data(), 3), 0);
  // A text that is too long is cut to leave room for the terminator at index NUV_WAPPUSH_TEXT_SIZE
  // - 1. The guard zone starts one byte later.
  EXPECT_EQ(std::string(buf.data()), std::string(NUV_WAPPUSH_TEXT_SIZE - 1, 'C'));
  EXPECT_EQ(buf[NUV_WAPPUSH_TEXT_SIZE], '#');  // nothing past the buffer

  std::fill(buf.begin(), buf.end(), '#');
  Capture none;
  // A missing row counts as success with length 0, and the first byte stays as it was. A caller
  // must therefore set the buffer beforehand if it means to read it as a string.
  EXPECT_EQ(nuv_wms_db_make_concat_sms_wappush(buf.data(), 99), 0);
  EXPECT_EQ(count_of(none.text(), "I:nuv_wms_db:make concat sms content len=0 \n"), 1);
  EXPECT_EQ(buf[0], '#');
}

TEST_F(WappushStoreTest, DeleteAllEmptiesTheTableAndIdsKeepGrowing) {
  EXPECT_EQ(nuv_wms_db_delete_all_wappush(), 1);  // an empty table
  SmsRecord r = wap_segment("+4912", 5, 1, 1, "AB");
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&r, 1), 0);
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&r, 1), 0);
  Capture err;
  EXPECT_EQ(nuv_wms_db_delete_all_wappush(), 1);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:delete sms from db success \n"), 1);
  EXPECT_EQ(rows(), 0);
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&r, 1), 0);
  // Ids 1 and 2 were used by the deleted rows, so the next is 3. A plain SQLite rowid would start
  // again at 1 in an emptied table.
  EXPECT_EQ(nuv_wms_db_find_concat_wappush(&r), 3);
}

TEST_F(WappushStoreTest, NullArgumentsAreRefused) {
  Capture err;
  // The same -1 as for a segment that is not stored; the other functions refuse with 1.
  EXPECT_EQ(nuv_wms_db_find_concat_wappush(nullptr), -1);
  EXPECT_EQ(nuv_wms_db_write_concat_wappush(nullptr, 1), 1);
  EXPECT_EQ(nuv_wms_db_write_notify_wappush(nullptr, 1), 1);
  EXPECT_EQ(nuv_wms_db_write_wappush_data(nullptr), 1);
  EXPECT_EQ(nuv_wms_db_update_concat_wappush(nullptr, 1), 1);
  EXPECT_EQ(nuv_wms_db_make_concat_sms_wappush(nullptr, 1), 1);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:input param invalid \n"), 6);
}

// A segment that arrives while another process holds sms.db locked finds its row once
// the lock is gone, instead of being stored a second time.
TEST_F(WappushStoreTest, LookupWaitsForALockedFile) {
  SmsRecord r = wap_segment("+4912", 5, 2, 1, "0A0B");
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&r, 2), 0);
  // Taken after the write, so that the lock stands in the way of the lookup alone.
  nuvtest::LockHolder lock(root_.sms_db(), 800);
  EXPECT_EQ(nuv_wms_db_find_concat_wappush(&r), 1);
}

// Without the table every statement fails: the failure results and lines.
TEST_F(WappushStoreTest, FailedStatementsReportFailure) {
  // Dropping the table leaves the database itself in place, so the failures come from the
  // statements.
  nuvtest::sql_exec(root_.sms_db(), "DROP TABLE wappush");
  SmsRecord r = wap_segment("+4912", 5, 1, 1, "AB");
  Capture err;
  EXPECT_EQ(nuv_wms_db_write_concat_wappush(&r, 1), 1);
  EXPECT_EQ(nuv_wms_db_write_notify_wappush(&r, 1), 1);
  EXPECT_EQ(nuv_wms_db_write_wappush_data(&r), 1);
  EXPECT_EQ(nuv_wms_db_find_concat_wappush(&r), -1);
  r.id = 1;
  EXPECT_EQ(nuv_wms_db_update_concat_wappush(&r, 1), 1);
  EXPECT_EQ(nuv_wms_db_delete_all_wappush(), 0);
  std::string out = err.text();
  // Three writes fail: two report the plain line and one adds the result. The line end after
  // "failed " keeps the longer line out of this count.
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:write sms to db failed \n"), 2);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:write sms to db failed  result = 1\n"), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:find concat msg id =-1 \n"), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:update concat sms fail\n"), 1);
  EXPECT_EQ(count_of(out, "I:nuv_wms_db:delete sms from db failed \n"), 1);
  std::string log = log_file();
  EXPECT_EQ(count_of(log, ": nuv_wms_db:write sms to db failed  result = 1\n"), 2);
  EXPECT_EQ(count_of(log, ": nuv_wms_db:update concat sms fail!\n"), 1);
}

// Every allocation of each call is made to fail in turn: each failure is reported with
// the failure result and leaves the table as it was; then the call succeeds.
TEST_F(WappushStoreTest, AllocationFailuresChangeNothing) {
  SmsRecord r = wap_segment("+4912", 5, 1, 1, "ABCD");
  // Gives the update, the lookup and the text reader a row with Id 1 to work on.
  ASSERT_EQ(nuv_wms_db_write_concat_wappush(&r, 2), 0);
  r.id = 1;
  struct Call {
    const char* name;
    // The wrappers give the calls one signature and 0 as the common success. The lookup's wrapper
    // turns a positive Id into 0 for that reason.
    int (*run)(SmsRecord*);
    int failed;
    unsigned long read_alloc;  // an allocation whose failure is no failure (none: a failed read of the update is one)
  } calls[] = {
      {"write_concat", [](SmsRecord* p) { return nuv_wms_db_write_concat_wappush(p, 2); }, 1, 0},
      {"write_notify", [](SmsRecord* p) { return nuv_wms_db_write_notify_wappush(p, 2); }, 1, 0},
      {"write_data", [](SmsRecord* p) { return nuv_wms_db_write_wappush_data(p); }, 1, 0},
      {"update", [](SmsRecord* p) { return nuv_wms_db_update_concat_wappush(p, 4); }, 1, 0},
      {"find", [](SmsRecord* p) { return nuv_wms_db_find_concat_wappush(p) > 0 ? 0 : -1; }, -1, 0},
      {"make", [](SmsRecord*) { char b[NUV_WAPPUSH_TEXT_SIZE]; return nuv_wms_db_make_concat_sms_wappush(b, 1); }, 1, 0},
  };
  for (const Call& c : calls) {
    // Fails allocation k, then k + 1, until the call finishes without reaching it. A call with two
    // allocations fails at k = 1 and 2 and must succeed at k = 3.
    for (unsigned long k = 1;; ++k) {
      // Ends the test if a call still reaches its injected failure after nine rounds, instead of
      // looping forever.
      ASSERT_LT(k, 10u) << c.name;
      // The state is read before the injection is armed and compared after it is switched off, so
      // these queries are not part of the run being failed.
      const long long before = rows();
      const long long len_before = nuvtest::sql_int(root_.sms_db(), "SELECT Push_len FROM wappush WHERE Id = 1");
      Capture err;
      nuv::testing::fail_allocation(k);
      int rc = c.run(&r);
      bool injected = nuv::testing::allocation_count() >= k;
      nuv::testing::fail_allocation(0);
      if (!injected) {
        // Success here also shows that the failed rounds before left nothing behind that blocks
        // the call.
        EXPECT_EQ(rc, 0) << c.name;
        break;
      }
      // k starts at 1, so a read_alloc of 0 matches no round and each injected failure must give
      // the failure result.
      EXPECT_EQ(rc, k == c.read_alloc ? 0 : c.failed) << c.name << " k=" << k;
      EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:malloc failed \n"), 1) << c.name << " k=" << k;
      EXPECT_EQ(rows(), before) << c.name;
      // The row count cannot reveal a half-done update, but the length can: it is 2 until the
      // update succeeds and sets 4.
      EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT Push_len FROM wappush WHERE Id = 1"), len_before);
    }
  }
  Capture err;
  nuv::testing::fail_allocation(1);
  // Kept out of the table above because its results are the other way round, 0 for failure, and a
  // success would remove the rows.
  EXPECT_EQ(nuv_wms_db_delete_all_wappush(), 0);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:malloc failed \n"), 1);
  // Four rows are left at this point: the first one and one from the successful round of each
  // writer.
  EXPECT_GT(rows(), 0);
}

}  // namespace
