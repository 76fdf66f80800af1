// Multi-part messages: the part orders, matching, the join and its limit, the indexes.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/message_store_fixture.h"
#include "tests/support/sql.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;
using nuvtest::Guarded;
using nuvtest::make_part;

class ConcatSmsTest : public nuvtest::MessageStoreTest {
 protected:
  // The WMS service's side: find, then write the first part or update the row found.
  // Answers "w<result>" or "u<result>".
  std::string store(SmsRecord part) {
    int32_t id = nuv_wms_db_find_concat_sms(&part);
    if (id == -1) return "w" + std::to_string(nuv_wms_db_write_concat_sms(&part));
    part.id = id;
    return "u" + std::to_string(nuv_wms_db_update_concat_sms(&part));
  }
};

struct Arrival {
  uint16_t seq;
  const char* text;
  int32_t tag = 1;
  int32_t store = 3;
  uint16_t total = 3;
  uint8_t index = 0;  // 0: the part's default indexes
};

struct OrderCase {
  const char* name;
  int nv_before;  // NV messages of other senders stored first
  std::vector<Arrival> arrivals;
  const char* results;
  long long rows;
  const char* content;  // Content of the row of the first stored part
  const char* tag;
};

TEST_F(ConcatSmsTest, PartOrders) {
  const OrderCase cases[] = {
      {"2, 1, 3", 0, {{2, "BB"}, {1, "AA"}, {3, "CC"}}, "w0 u0 u0", 1, "AABBCC", "1"},
      {"part 2 missing", 0, {{1, "AA"}, {3, "CC"}}, "w0 u0", 1, "AACC", "1"},
      {"part 2 twice", 0, {{1, "AA"}, {2, "BB"}, {2, "XX", 1, 3, 3, 99}}, "w0 u0 u0", 1, "AAXX", "1"},
      {"part 6 after part 1", 0, {{1, "AA", 1, 3, 6}, {6, "FF", 3, 3, 6}}, "w0 u1", 1, "AA", "3"},
      {"part 6 first", 0, {{6, "FF", 1, 3, 6}, {1, "AA", 1, 3, 6}}, "w1 w0", 1, "AA", "1"},
      {"part 0", 0, {{1, "AA"}, {0, "ZZ"}}, "w0 u1", 1, "AA", "1"},
      {"tag 3 joins tag 1", 0, {{1, "AA", 1}, {2, "BB", 3}}, "w0 u0", 1, "AABB", "3"},
      {"tag 1 joins tag 3", 0, {{1, "AA", 3}, {2, "BB", 1}}, "w0 u0", 1, "AABB", "1"},
      {"tag 2 apart from tag 1", 0, {{1, "AA", 1}, {2, "BB", 2}}, "w0 w0", 2, "AA", "1"},
      {"other total apart", 0, {{1, "AA", 1, 3, 3}, {2, "BB", 1, 3, 4}}, "w0 w0", 2, "AA", "1"},
      {"other store apart", 0, {{1, "AA", 1, 3}, {2, "BB", 1, 2}}, "w0 w0", 2, "AA", "1"},
      {"NV full: first part refused", 1000, {{1, "AA"}}, "w2", 1000, "<null>", "<null>"},
      {"NV full: later part stored", 999, {{1, "AA"}, {2, "BB"}, {1, "AA", 1, 3, 5}}, "w0 u0 w2",
       1000, "AABB", "1"},
  };
  for (const OrderCase& c : cases) {
    sql("DELETE FROM sms; DELETE FROM sqlite_sequence;");
    fill_store(3, c.nv_before);
    std::string results;
    for (const Arrival& a : c.arrivals) {
      SmsRecord part = make_part(a.seq, a.total, a.text, a.tag, a.store);
      if (a.index != 0) part.index[a.seq - 1] = a.index;
      results += (results.empty() ? "" : " ") + store(part);
    }
    SCOPED_TRACE(c.name);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms"), c.rows);
    const int first = c.nv_before + 1;
    EXPECT_EQ(column(first, "Content"), c.content);
    EXPECT_EQ(column(first, "Tag"), c.tag);
  }
}

TEST_F(ConcatSmsTest, RowGrowsPartByPart) {
  EXPECT_EQ(store(make_part(2, 3, "0042")), "w0");
  EXPECT_EQ(column(1, "Content"), "0042");
  EXPECT_EQ(column(1, "Content2"), "0042");
  EXPECT_EQ(column(1, "Content1"), "<null>");
  EXPECT_EQ(column(1, "Cc_Seq"), "2");
  // At creation all five indexes come from the first part.
  EXPECT_EQ(column(1, "Index1"), "20");
  EXPECT_EQ(column(1, "Index5"), "24");

  SmsRecord one = make_part(1, 3, "0041");
  one.new_msg = 0;
  EXPECT_EQ(store(one), "u0");
  EXPECT_EQ(column(1, "Content"), "00410042");
  EXPECT_EQ(column(1, "New_Msg"), "0");
  EXPECT_EQ(column(1, "Index1"), "10");  // part 1's own entry 1
  EXPECT_EQ(column(1, "Index2"), "21");

  SmsRecord three = make_part(3, 3, "0043");
  Capture err;
  EXPECT_EQ(store(three), "u0");
  std::string log = err.text();
  EXPECT_EQ(column(1, "Content"), "004100420043");
  EXPECT_EQ(column(1, "Cc_Seq"), "2");
  EXPECT_EQ(column(1, "New_Msg"), "1");
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:find concat msg id =1 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:ccNamePtr=Content3 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:indexNamePtr=Index3 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:make concat content id=1 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:content len=4 \n"), 3);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:make concat sms content len=12 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:update concat sms success \n"), 1);
}

TEST_F(ConcatSmsTest, FindMatchesExactlyAndTakesTheHighestId) {
  SmsRecord p = make_part(1, 2, "00", 1, 3, "+49'; DELETE FROM sms; --");
  Capture err;
  EXPECT_EQ(nuv_wms_db_find_concat_sms(&p), -1);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:find concat msg id =-1 \n"), 1);
  ASSERT_EQ(nuv_wms_db_write_concat_sms(&p), 0);
  ASSERT_EQ(nuv_wms_db_write_concat_sms(&p), 0);
  EXPECT_EQ(nuv_wms_db_find_concat_sms(&p), 2);
  EXPECT_EQ(column(1, "Number"), "+49'; DELETE FROM sms; --");
  SmsRecord other = make_part(1, 2, "00", 1, 3, "+49");
  EXPECT_EQ(nuv_wms_db_find_concat_sms(&other), -1);
}

// Another process holds sms.db locked while a part arrives: the lookup waits for the
// file instead of answering "no row", which would store the part as a second message.
TEST_F(ConcatSmsTest, LookupWaitsForALockedFile) {
  ASSERT_EQ(store(make_part(1, 3, "AA")), "w0");
  {
    nuvtest::LockHolder lock(root_.sms_db(), 800);
    EXPECT_EQ(store(make_part(2, 3, "BB")), "u0");
  }
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms"), 1);
  EXPECT_EQ(column(1, "Content"), "AABB");
}

// A later part whose update fails leaves the row as it was before that part: the parts it
// holds and its joined text agree, and its status and mark are unchanged. Once the cause
// is gone, the same part is stored.
TEST_F(ConcatSmsTest, AFailedPartLeavesTheRowAsItWas) {
  struct Case {
    const char* name;
    const char* refuse;  // a trigger that makes one statement of the update fail
  } cases[] = {
      {"its own text refused",
       "CREATE TRIGGER refuse BEFORE UPDATE OF Content2 ON sms WHEN NEW.Content2 = 'BAD' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END"},
      {"the joined text refused",
       "CREATE TRIGGER refuse BEFORE UPDATE OF Content ON sms WHEN NEW.Content LIKE '%BAD%' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM sms; DELETE FROM sqlite_sequence;");
    ASSERT_EQ(store(make_part(1, 3, "AA")), "w0");
    sql(c.refuse);
    SmsRecord bad = make_part(2, 3, "BAD", 3);
    bad.new_msg = 0;
    Capture err;
    EXPECT_EQ(store(bad), "u1");
    EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:update concat sms fail\n"), 1);
    EXPECT_EQ(column(1, "Content2"), "<null>");
    EXPECT_EQ(column(1, "Index2"), "11");  // part 1's entry 2, from the row's creation
    EXPECT_EQ(column(1, "Content"), "AA");
    EXPECT_EQ(column(1, "Tag"), "1");
    EXPECT_EQ(column(1, "New_Msg"), "1");
    sql("DROP TRIGGER refuse");
    EXPECT_EQ(store(bad), "u0");
    EXPECT_EQ(column(1, "Content"), "AABAD");
    EXPECT_EQ(column(1, "Tag"), "3");
  }
}

// A reader in another process holds sms.db while a part is stored: the update's commit
// waits for it to finish rather than giving up or sleeping out the busy rule's second.
TEST_F(ConcatSmsTest, TheCommitWaitsForAReaderInAnotherProcess) {
  ASSERT_EQ(store(make_part(1, 3, "AA")), "w0");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  std::fflush(nullptr);
  pid_t reader = ::fork();
  ASSERT_GE(reader, 0);
  if (reader == 0) {
    ::close(ready[0]);
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(root_.sms_db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) ==
                  SQLITE_OK &&
              sqlite3_exec(db, "BEGIN; SELECT COUNT(*) FROM sms;", nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
    char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::usleep(300 * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 'n';
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  Capture err;
  EXPECT_EQ(store(make_part(2, 3, "BB")), "u0");
  std::string log = err.text();
  int status = 0;
  ASSERT_EQ(::waitpid(reader, &status, 0), reader);
  EXPECT_EQ(count_of(log, "SQLITE_BUSY"), 0) << log;
  EXPECT_EQ(column(1, "Content"), "AABB");
}

TEST_F(ConcatSmsTest, UpdateOfADeletedRowChangesNothing) {
  SmsRecord p = make_part(2, 3, "BB");
  p.id = 5;
  EXPECT_EQ(nuv_wms_db_update_concat_sms(&p), 0);
  EXPECT_EQ(sql_int("SELECT COUNT(*) FROM sms"), 0);
}

TEST_F(ConcatSmsTest, TheJoinStopsAt3199Characters) {
  std::string texts[5];
  for (int k = 0; k < 5; ++k) texts[k] = std::string(799, static_cast<char>('A' + k));
  for (int k = 0; k < 5; ++k) ASSERT_EQ(store(make_part(k + 1, 5, texts[k].c_str())), k ? "u0" : "w0");
  const std::string all = texts[0] + texts[1] + texts[2] + texts[3] + texts[4];
  EXPECT_EQ(column(1, "Content"), all.substr(0, 3199));

  Guarded<char> buf(NUV_SMS_JOINED_SIZE, 'x');
  Capture err;
  EXPECT_EQ(nuv_wms_db_make_concat_sms_content(buf.get(), 1), 0);
  std::string log = err.text();
  EXPECT_EQ(std::string(buf.get()), all.substr(0, 3199));
  EXPECT_TRUE(buf.guards_intact());
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:content len=799 \n"), 4);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:content len=3 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:concat content cut to len=3199 \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:make concat sms content len=3199 \n"), 1);

  // Parts longer than a record holds, stored by another writer, are cut the same way.
  sql("UPDATE sms SET Content1 = '" + std::string(5000, 'Q') + "' WHERE Id = 1");
  Guarded<char> big(NUV_SMS_JOINED_SIZE, 'x');
  EXPECT_EQ(nuv_wms_db_make_concat_sms_content(big.get(), 1), 0);
  EXPECT_EQ(std::string(big.get()), std::string(3199, 'Q'));
  EXPECT_TRUE(big.guards_intact());
}

TEST_F(ConcatSmsTest, JoinWithoutRowOrPartsLeavesTheBuffer) {
  sql("INSERT INTO sms (Content) VALUES ('solo')");
  char buf[8] = "keep";
  Capture err;
  EXPECT_EQ(nuv_wms_db_make_concat_sms_content(buf, 42), 0);
  EXPECT_EQ(nuv_wms_db_make_concat_sms_content(buf, 1), 0);
  EXPECT_STREQ(buf, "keep");
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:make concat sms content len=0 \n"), 2);
  EXPECT_EQ(nuv_wms_db_make_concat_sms_content(nullptr, 1), 1);
}

TEST_F(ConcatSmsTest, NullPartsAreRefused) {
  Capture err;
  EXPECT_EQ(nuv_wms_db_find_concat_sms(nullptr), -1);
  EXPECT_EQ(nuv_wms_db_write_concat_sms(nullptr), 1);
  EXPECT_EQ(nuv_wms_db_update_concat_sms(nullptr), 1);
  EXPECT_EQ(count_of(err.text(), "I:nuv_wms_db:input param invalid \n"), 3);
}

TEST_F(ConcatSmsTest, AllocationFailuresOfTheUpdate) {
  ASSERT_EQ(store(make_part(1, 3, "AA")), "w0");
  SmsRecord two = make_part(2, 3, "BB", 3);
  two.id = 1;
  // The joined text's buffer: taken before anything is written, so nothing is.
  nuv::testing::fail_allocation(2);
  EXPECT_EQ(nuv_wms_db_update_concat_sms(&two), 1);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(column(1, "Content2"), "<null>");
  EXPECT_EQ(column(1, "Content"), "AA");
  // The join's own buffer: the part is not stored without the joined text that holds it,
  // and the row keeps its old text and tag.
  SmsRecord three = make_part(3, 3, "CC", 3);
  three.id = 1;
  nuv::testing::fail_allocation(3);
  EXPECT_EQ(nuv_wms_db_update_concat_sms(&three), 1);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(column(1, "Content3"), "<null>");
  EXPECT_EQ(column(1, "Content"), "AA");
  EXPECT_EQ(column(1, "Tag"), "1");
  // The first statement's buffer: nothing at all.
  SmsRecord four = make_part(1, 3, "ZZ");
  four.id = 1;
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_db_update_concat_sms(&four), 1);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(column(1, "Content1"), "AA");
}

TEST_F(ConcatSmsTest, IndexesOfAStoredMessage) {
  sql("INSERT INTO sms (Index1, Index2, Index3, Index4, Index5) VALUES (1, 2, NULL, 4, 300)");
  int32_t idx[5] = {-9, -9, -9, -9, -9};
  Capture err;
  EXPECT_EQ(nuv_wms_sms_get_sms_index_from_db(1, idx), 0);
  std::string log = err.text();
  EXPECT_EQ(idx[0], 1);
  EXPECT_EQ(idx[1], 2);
  EXPECT_EQ(idx[2], -9);
  EXPECT_EQ(idx[3], 4);
  EXPECT_EQ(idx[4], 300);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get sms index, id=1\n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get index="), 5);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:get index=-9 \n"), 1);

  int32_t none[5] = {7, 7, 7, 7, 7};
  Capture err2;
  EXPECT_EQ(nuv_wms_sms_get_sms_index_from_db(2, none), 0);
  EXPECT_EQ(count_of(err2.text(), "get index="), 0);
  EXPECT_EQ(none[0], 7);
  EXPECT_EQ(nuv_wms_sms_get_sms_index_from_db(1, nullptr), 1);
  nuv::testing::fail_allocation(1);
  EXPECT_EQ(nuv_wms_sms_get_sms_index_from_db(1, none), -1);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(none[0], 7);
}

}  // namespace
