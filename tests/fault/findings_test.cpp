// Faults found by the sweeps, each kept as a test of its own.
#include <gtest/gtest.h>

#include <cstring>

#include "nuv_pbm.h"
#include "nuv_ussd.h"
#include "nuv_wms_db.h"
#include "tests/fault/harness/faults.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace nuvfault {
namespace {

class Findings : public nuvtest::RootTest {};

PbmRecord entry(int32_t store, int32_t index, const char* name) {
  PbmRecord r;
  std::memset(&r, 0, sizeof r);
  r.mem_store = store;
  r.sim_index = index;
  std::strcpy(r.name, name);
  std::strcpy(r.number, "+4930");
  return r;
}

// A phonebook write looks its entry up first. When the lookup cannot read the table
// (another process holds a lock, an I/O error, no memory) it must not take the entry for
// missing and insert a second one beside it.
TEST_F(Findings, PbmWriteNeverDuplicatesAnEntryItCouldNotLookUp) {
  ASSERT_EQ(nuv_wms_pbm_db_create_all(), 0);
  for (int32_t store : {NUV_PBM_STORE_NV, 2}) {
    PbmRecord old_entry = entry(store, 4, "old");
    ASSERT_EQ(nuv_wms_pbm_db_write_data(&old_entry), 0);
    for (Kind kind : {Kind::kLock, Kind::kRead, Kind::kSqliteAlloc}) {
      for (unsigned long k = 1; k < 400; ++k) {
        PbmRecord r = entry(store, 4, "new");
        arm(kind, k, false);
        int rc = nuv_wms_pbm_db_write_data(&r);
        bool fired = disarm();
        std::string where = std::string(kind_name(kind)) + " at " + std::to_string(k);
        EXPECT_EQ(nuvtest::sql_int(root_.pbm_db(), "SELECT count(*) FROM pbm WHERE simIndex = 4 AND Mem_Store = " +
                                                       std::to_string(store)),
                  1)
            << where;
        if (rc == 0) {
          EXPECT_EQ(nuvtest::sql_rows(root_.pbm_db(), "SELECT Name FROM pbm WHERE simIndex = 4 AND Mem_Store = " +
                                                          std::to_string(store))[0][0],
                    "new")
              << where;
        }
        if (HasFailure() || !fired) break;
        nuvtest::sql_exec(root_.pbm_db(), "UPDATE pbm SET Name = 'old'");
      }
    }
  }
}

// A parameter set is a delete and an insert. Failing part-way (the insert's memory, a
// write, a full disk, a lock), it must leave the old value: never no row (a state reader
// then answers 0, "nothing pending") and never two. The same for the USSD row's reset.
TEST_F(Findings, ASetThatFailsPartWayLeavesTheOldValue) {
  ASSERT_EQ(nuv_wms_db_create_all(), 0);
  ASSERT_EQ(nuv_wms_pbm_db_create_all(), 0);
  ASSERT_EQ(nuv_ussd_db_create_all(), 0);
  struct Setter {
    const char* name;
    std::string (*path)(const nuvtest::TempRoot&);
    const char* rows;  // the rows the set replaces, as "value;value"
    int (*set)();
    const char* old_rows;
    const char* new_rows;
  } setters[] = {
      {"sms.db param", [](const nuvtest::TempRoot& r) { return r.sms_db(); },
       "SELECT group_concat(Param_Integer_Value, ';') FROM param WHERE Param_Name = 'sms_send_flag'",
       [] { return nuv_wms_db_set_cfg_param_integer("sms_send_flag", 2); }, "1", "2"},
      {"pbm.db pbm_param", [](const nuvtest::TempRoot& r) { return r.pbm_db(); },
       "SELECT group_concat(Param_Integer_Value, ';') FROM pbm_param WHERE Param_Name = 'pbm_write_flag'",
       [] { return nuv_wms_pbm_db_set_cfg_param_integer("pbm_write_flag", 2); }, "1", "2"},
      {"ussd.db reset", [](const nuvtest::TempRoot& r) { return r.ussd_db(); },
       "SELECT group_concat(Data, ';') FROM ussd", [] { return nuv_ussd_db_init_data(); }, "old", ""},
  };
  auto reset = [this] {
    nuvtest::sql_exec(root_.sms_db(), "DELETE FROM param; INSERT INTO param (Param_Name, "
                                      "Param_Integer_Value) VALUES ('sms_send_flag', 1)");
    nuvtest::sql_exec(root_.pbm_db(), "DELETE FROM pbm_param; INSERT INTO pbm_param (Param_Name, "
                                      "Param_Integer_Value) VALUES ('pbm_write_flag', 1)");
    nuvtest::sql_exec(root_.ussd_db(), "DELETE FROM ussd; INSERT INTO ussd (Result, Error, Data) "
                                       "VALUES (1, 0, 'old')");
  };
  for (const Setter& s : setters) {
    for (Kind kind : {Kind::kSqliteAlloc, Kind::kWrite, Kind::kFull, Kind::kLock}) {
      for (unsigned long k = 1; k < 2000; ++k) {
        reset();
        arm(kind, k, false);
        const int rc = s.set();
        const bool fired = disarm();
        const std::string rows = nuvtest::sql_rows(s.path(root_), s.rows)[0][0].value_or("<none>");
        const std::string where = std::string(s.name) + ", " + kind_name(kind) + " at " + std::to_string(k);
        EXPECT_EQ(rows, rc == 0 ? s.new_rows : s.old_rows) << where;
        if (HasFailure() || !fired) break;
      }
    }
  }
}

// A column whose text cannot be made for want of memory must not read as NULL inside a
// row that is otherwise read: the USSD content then came back with the row's data but
// the id of "no row".
TEST_F(Findings, RowsAreReadWholeOrNotAtAll) {
  ASSERT_EQ(nuv_ussd_db_create_all(), 0);
  nuvtest::sql_exec(root_.ussd_db(),
                    "INSERT INTO ussd (Result, Error, Action, Data) VALUES (2, 5, 1, 'Balance 5 EUR')");
  for (unsigned long k = 1;; ++k) {
    int32_t id = -5;
    UssdRecord rec;
    std::memset(&rec, 0, sizeof rec);
    rec.result = -1;
    arm(Kind::kSqliteAlloc, k, false);
    int rc = NUV_USSD_GetUssdContent_For_Vorn(&id, &rec);
    bool fired = disarm();
    if (rc == 1 && id == 1) {
      EXPECT_EQ(rec.result, 2) << k;
      EXPECT_STREQ(rec.data, "Balance 5 EUR") << k;
    } else if (rc == 1) {
      EXPECT_EQ(id, 0) << k;  // no row read: the record stays as it was
      EXPECT_EQ(rec.result, -1) << k;
      EXPECT_STREQ(rec.data, "") << k;
    } else {
      EXPECT_EQ(id, -5) << k;
      EXPECT_EQ(rec.result, -1) << k;
    }
    if (!fired || HasFailure()) break;
  }
}

// The own number is read in two steps, the flag and then the number. When the number's
// read fails, an empty number must not be reported as the subscriber's.
TEST_F(Findings, MsisdnThatCannotBeReadIsNotReported) {
  ASSERT_EQ(nuv_wms_pbm_db_create_all(), 0);
  ASSERT_EQ(nuv_wms_pbm_db_set_cfg_param_integer("get_msisdn_flag", 3), 0);
  ASSERT_EQ(nuv_wms_pbm_db_set_cfg_param_string("msisdn_num", "+4915112345"), 0);
  for (Kind kind : {Kind::kLibAlloc, Kind::kOpen}) {
    char number[NUV_PARAM_TEXT_SIZE];
    std::memset(number, 'Z', sizeof number);
    arm(kind, 2, false);  // the second read: the number's
    int rc = NUV_PBM_GetMSISDN(number);
    ASSERT_TRUE(disarm());
    EXPECT_EQ(rc, 0) << kind_name(kind);
    EXPECT_EQ(number[0], 'Z') << kind_name(kind);
  }
  char number[NUV_PARAM_TEXT_SIZE] = {};
  EXPECT_EQ(NUV_PBM_GetMSISDN(number), 1);
  EXPECT_STREQ(number, "+4915112345");
}

// Found by fuzzing: a text of odd length whose count goes past its end. The pair that
// holds the terminating zero ends the text; nothing behind the zero is read.
TEST(FuzzFindings, WapPushHexStopsAtTheZeroInsideAPair) {
  const char text[] = {'A', 'B', 'C', '\0', 'D', 'E', '\0'};
  uint8_t out[8] = {};
  uint32_t n = 0;
  ASSERT_EQ(nuv_sms_change_wchar_to_char(text, 6, out, &n), 1);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0x0C);
  EXPECT_EQ(out[2], 0);
}

// Writers and readers that run several steps must not report success when a step had no
// memory: a multi-part message whose text was not joined anew, a WAP push whose stored
// text could not be read, a push handed over with a segment of zeros, a message list with
// an empty text in place of the message's.
TEST_F(Findings, StepsWithoutMemoryAreFailures) {
  ASSERT_EQ(nuv_wms_db_create_all(), 0);
  nuvtest::sql_exec(root_.sms_db(),
                    "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Content,"
                    " Content1) VALUES (3, 1, 1, '+4912', 7, 2, 1, '0041', '0041');"
                    "INSERT INTO wappush (Number, Cc_Ref, Cc_Total, Cc_Seq, Push_len, Content) VALUES"
                    " ('+4955', 9, 1, 1, 2, '0A0B')");
  SmsRecord part;
  std::memset(&part, 0, sizeof part);
  part.id = 1;
  part.mem_store = 3;
  part.tag = 1;
  part.cc_ref = 7;
  part.cc_total = 2;
  part.cc_seq = 2;
  std::strcpy(part.number, "+4912");
  std::strcpy(part.content, "0042");
  for (unsigned long k = 1;; ++k) {
    arm(Kind::kLibAlloc, k, false);
    int rc = nuv_wms_db_update_concat_sms(&part);
    bool fired = disarm();
    std::string joined = *nuvtest::sql_rows(root_.sms_db(), "SELECT Content FROM sms WHERE Id = 1")[0][0];
    if (rc == 0) {
      EXPECT_EQ(joined, "00410042") << k;
    }
    nuvtest::sql_exec(root_.sms_db(), "UPDATE sms SET Content = '0041', Content2 = NULL WHERE Id = 1");
    if (!fired) break;
  }
  SmsRecord seg;
  std::memset(&seg, 0, sizeof seg);
  seg.id = 1;
  for (unsigned long k = 1;; ++k) {
    arm(Kind::kLibAlloc, k, false);
    int rc = nuv_wms_db_update_concat_wappush(&seg, 5);
    bool fired = disarm();
    long long len = nuvtest::sql_int(root_.sms_db(), "SELECT Push_len FROM wappush WHERE Id = 1");
    EXPECT_EQ(len, rc == 0 ? 5 : 2) << k;
    nuvtest::sql_exec(root_.sms_db(), "UPDATE wappush SET Push_len = 2");
    if (!fired) break;
  }
  for (unsigned long k = 1;; ++k) {
    uint8_t out[NUV_WAPPUSH_MAX_BYTES];
    std::memset(out, 0xEE, sizeof out);
    uint16_t n = 0;
    arm(Kind::kLibAlloc, k, false);
    int rc = nuv_wms_db_get_wappush_content_send_to_omadm(9, &n, out);
    bool fired = disarm();
    if (rc == 1) {
      EXPECT_EQ(n, 2) << k;
      EXPECT_EQ(out[0], 0x0A) << k;
      EXPECT_EQ(out[1], 0x0B) << k;
    } else {
      EXPECT_EQ(n, 0) << k;
      EXPECT_EQ(out[0], 0xEE) << k;
    }
    if (!fired) break;
  }
  for (unsigned long k = 1;; ++k) {
    SmsRecord list[1];
    std::memset(list, 0, sizeof list);
    arm(Kind::kLibAlloc, k, false);
    uint16_t n = nuv_wms_db_get_all_msg_for_vorn(list);
    bool fired = disarm();
    if (n == 1) {
      EXPECT_STREQ(list[0].content, "A") << k;
    }
    if (!fired) break;
  }
}

}  // namespace
}  // namespace nuvfault
