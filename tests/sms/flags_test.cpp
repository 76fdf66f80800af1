// Operation states, event flags and store counters through the real parameter table.
#include <gtest/gtest.h>

#include "common/alloc.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/sms_client.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;

// Each test stores values in the parameter table, or leaves them out, calls a reader, and then
// checks the result, the log and what the reader left in the table. For the operation states 2 is
// success and 3 is failure; a reader that hands out one of these puts the flag back to 0.
class FlagsTest : public nuvtest::SmsClientTest {};

// The send and save readers: flag name, reader, log names.
struct ResultReader {
  const char* flag;
  // The two addresses receive the success count and the failure count, in this order.
  int32_t (*read)(uint8_t*, uint8_t*);
  const char* fn;
  const char* what;
};
// Both readers go through the same checks. They have a flag each but take the counts from the same
// two entries, success_num_flag and failure_num_flag.
const ResultReader kResultReaders[] = {
    {"sms_send_flag", NUV_SMS_GetSendSmsState, "NUV_SMS_GetSendSmsState", "send"},
    {"sms_save_flag", NUV_SMS_GetSaveSmsState, "NUV_SMS_GetSaveSmsState", "save"},
};

TEST_F(FlagsTest, ResultStateSucceededHandsOutTheCountsOnce) {
  for (const ResultReader& r : kResultReaders) {
    SCOPED_TRACE(r.flag);
    set_int(r.flag, 2);
    // 300 less 256 is 44, the value expected both in the output and in the log line.
    set_int("success_num_flag", 300);  // handed out as 8 bits
    set_int("failure_num_flag", 1);
    uint8_t ok = 0, failed = 0;
    Capture err;
    EXPECT_EQ(r.read(&ok, &failed), 2);
    std::string log = err.text();
    EXPECT_EQ(ok, 44);
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(count_of(log, "I:nuv_sms:" + std::string(r.fn) + "=2 \n"), 1);
    EXPECT_EQ(count_of(log, "I:nuv_sms:" + std::string(r.what) + " result success=44 failure=1 \n"),
              1);
    EXPECT_EQ(get_int(r.flag), 0);
    // Read once: the next call finds 0 and leaves the counts alone.
    ok = failed = 99;
    Capture quiet;
    EXPECT_EQ(r.read(&ok, &failed), 0);
    EXPECT_EQ(ok, 99);
    EXPECT_EQ(failed, 99);
  }
}

// Of these values 3 alone is reset. The others, even unknown ones such as 7 and -4, are returned
// unchanged and stay stored. The counts belong to result 2, so the outputs keep their 99.
TEST_F(FlagsTest, ResultStateFailedIsClearedAndOtherValuesKept) {
  struct Case {
    int32_t stored;
    int32_t result;
    int32_t after;
  } cases[] = {{3, 3, 0}, {1, 1, 1}, {0, 0, 0}, {7, 7, 7}, {-4, -4, -4}};
  for (const ResultReader& r : kResultReaders) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.flag) + "=" + std::to_string(c.stored));
      set_int(r.flag, c.stored);
      uint8_t ok = 99, failed = 99;
      Capture err;
      EXPECT_EQ(r.read(&ok, &failed), c.result);
      EXPECT_EQ(count_of(err.text(), "I:nuv_sms:" + std::string(r.fn) + "=" +
                                         std::to_string(c.stored) + " \n"),
                1);
      EXPECT_EQ(get_int(r.flag), c.after);
      EXPECT_EQ(ok, 99);
      EXPECT_EQ(failed, 99);
    }
  }
}

// No flag is stored before the call. A missing entry reads as 0, unlike an unreadable database,
// which gives 3.
TEST_F(FlagsTest, ResultStateMissingFlagIsNone) {
  for (const ResultReader& r : kResultReaders) {
    uint8_t ok = 0, failed = 0;
    Capture quiet;
    EXPECT_EQ(r.read(&ok, &failed), 0);
  }
}

// The addresses are checked before the flag is touched: nothing is logged and the stored 2 stays.
// A caller that gets 3 this way has not used up the result.
TEST_F(FlagsTest, ResultStateNullOutAddressGivesThreeAndReadsNothing) {
  for (const ResultReader& r : kResultReaders) {
    set_int(r.flag, 2);
    uint8_t v = 0;
    Capture err;
    EXPECT_EQ(r.read(nullptr, &v), 3);
    EXPECT_EQ(r.read(&v, nullptr), 3);
    EXPECT_EQ(err.text(), "");
    EXPECT_EQ(get_int(r.flag), 2);  // the result is still there for a proper read
  }
}

// Every allocation of the send state reader failing in turn: it answers 2 with the
// counts, or 3 (a flag or a count it could not read), never 0 or 1. A 3 after the state
// line "=2" is a count that could not be read: the outcome is taken, the flag is 0.
TEST_F(FlagsTest, ResultStateUnreadableCountGivesThreeAfterTheReset) {
  bool count_unreadable = false;
  // The loop has no fixed end: k grows until the reader makes fewer than k allocations. That last
  // round runs without a failure and must succeed.
  for (unsigned long k = 1;; ++k) {
    SCOPED_TRACE(k);
    // Stored anew in every round, since the round before may have reset the flag, and done before
    // the failure is armed so that these writes do not use up the count.
    set_int("sms_send_flag", 2);
    set_int("success_num_flag", 3);
    set_int("failure_num_flag", 1);
    uint8_t ok = 99, failed = 99;
    Capture err;
    nuv::testing::fail_allocation(k);
    int32_t rc = NUV_SMS_GetSendSmsState(&ok, &failed);
    // Must be read before the failure is disarmed, because fail_allocation(0) starts the count
    // again.
    const bool fired = nuv::testing::allocation_count() >= k;
    nuv::testing::fail_allocation(0);
    const std::string log = err.text();
    if (rc == 2) {
      EXPECT_EQ(ok, 3);
      EXPECT_EQ(failed, 1);
    } else {
      ASSERT_EQ(rc, 3);
      EXPECT_EQ(count_of(log, "result success"), 0);
      // The state line is logged before the counts are fetched. Result 3 together with this line
      // therefore means the flag was read as 2 and reset, and a count then failed.
      if (count_of(log, "I:nuv_sms:NUV_SMS_GetSendSmsState=2 \n") == 1) {
        count_unreadable = true;
        EXPECT_EQ(get_int("sms_send_flag"), 0);
      }
    }
    if (!fired) {
      EXPECT_EQ(rc, 2);
      break;
    }
  }
  // Without this the checks inside the branch could be skipped in every round and the test would
  // still pass.
  EXPECT_TRUE(count_unreadable);
}

// All four state readers answer 3 here, the same number as a failed operation, so the result by
// itself does not tell the two apart.
TEST_F(FlagsTest, StateReadersGiveThreeWhenTheFlagCannotBeRead) {
  break_database();
  uint8_t ok = 0, failed = 0;
  Capture quiet;
  EXPECT_EQ(NUV_SMS_GetSendSmsState(&ok, &failed), 3);
  EXPECT_EQ(NUV_SMS_GetSaveSmsState(&ok, &failed), 3);
  EXPECT_EQ(NUV_SMS_GetDeleteSmsState(), 3);
  EXPECT_EQ(NUV_SMS_GetCfgParaState(), 3);
}

// These two readers have no counts to hand out, but follow the same rule: 2 and 3 end an operation
// and are reset to 0, while 1, 0 and an unknown 7 stay stored.
TEST_F(FlagsTest, PlainStateReadersClearOnlyFinalValues) {
  struct Reader {
    const char* flag;
    int32_t (*read)();
    const char* fn;
  } readers[] = {{"sms_delete_flag", NUV_SMS_GetDeleteSmsState, "NUV_SMS_GetDeleteSmsState"},
                 {"sms_set_param_flag", NUV_SMS_GetCfgParaState, "NUV_SMS_GetCfgParaState"}};
  struct Case {
    int32_t stored;
    int32_t after;
  } cases[] = {{2, 0}, {3, 0}, {1, 1}, {0, 0}, {7, 7}};
  for (const Reader& r : readers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(r.flag) + "=" + std::to_string(c.stored));
      set_int(r.flag, c.stored);
      Capture err;
      EXPECT_EQ(r.read(), c.stored);
      EXPECT_EQ(count_of(err.text(), "I:nuv_sms:" + std::string(r.fn) + "=" +
                                         std::to_string(c.stored) + " \n"),
                1);
      EXPECT_EQ(get_int(r.flag), c.after);
    }
  }
}

// An event is reported when the entry is exactly "TRUE", and that read writes "FALSE", so the next
// one gives 0. The lower-case "true" counts as no event and is not rewritten.
TEST_F(FlagsTest, EventFlagsAreReportedOnceAndCleared) {
  struct Event {
    const char* name;
    int32_t (*read)();
    // Tells whether the reader logs its answer. The line searched for below names
    // NUV_SMS_GetNewMsgFlag for both events, so the other reader is expected to produce it zero
    // times.
    bool logs;
  } events[] = {{"new_msg_flag", NUV_SMS_GetNewMsgFlag, true},
                {"status_report_flag", NUV_SMS_GetStatusReportFlag, false}};
  for (const Event& e : events) {
    SCOPED_TRACE(e.name);
    set_text(e.name, "TRUE");
    {
      Capture err;
      EXPECT_EQ(e.read(), 1);
      EXPECT_EQ(count_of(err.text(), "I:nuv_sms:NUV_SMS_GetNewMsgFlag=true \n"), e.logs ? 1 : 0);
    }
    EXPECT_EQ(get_text(e.name), "FALSE");
    Capture err;
    EXPECT_EQ(e.read(), 0);
    EXPECT_EQ(count_of(err.text(), "I:nuv_sms:NUV_SMS_GetNewMsgFlag=false \n"), e.logs ? 1 : 0);
    set_text(e.name, "true");
    Capture quiet;
    EXPECT_EQ(e.read(), 0);
    EXPECT_EQ(get_text(e.name), "true");
  }
  break_database();
  Capture err;
  EXPECT_EQ(NUV_SMS_GetNewMsgFlag(), 0);
  EXPECT_EQ(NUV_SMS_GetStatusReportFlag(), 0);
  // When the flag cannot be read the answer is 0, as for no event, but the line with the value is
  // missing.
  EXPECT_EQ(count_of(err.text(), "NUV_SMS_GetNewMsgFlag="), 0);
}

// Store 2 reads the sim entry and store 3 the nv entry. Other numbers, tried here with 1 and 4,
// give 0 instead of an error.
TEST_F(FlagsTest, StoreFullByStore) {
  set_text("sim_full_flag", "TRUE");
  set_text("nv_full_flag", "FALSE");
  Capture quiet;
  EXPECT_EQ(NUV_SMS_GetMemStoreFullInfo(2), 1);
  EXPECT_EQ(NUV_SMS_GetMemStoreFullInfo(3), 0);
  EXPECT_EQ(NUV_SMS_GetMemStoreFullInfo(4), 0);
  EXPECT_EQ(NUV_SMS_GetMemStoreFullInfo(1), 0);
  set_text("nv_full_flag", "TRUE");
  EXPECT_EQ(NUV_SMS_GetMemStoreFullInfo(3), 1);
}

// Counters are handed out as 16 bits: 65535 still fits, while 70000 less 65536 leaves 4464.
TEST_F(FlagsTest, StoreCountersInSixteenBits) {
  set_int("sim_unread_num_flag", 4);
  set_int("nv_unread_num_flag", 65535);
  set_int("sim_cap_num_flag", 50);
  set_int("nv_cap_num_flag", 70000);
  Capture err;
  EXPECT_EQ(NUV_SMS_GetSmsMemStoreUnreadNum(2), 4);
  EXPECT_EQ(NUV_SMS_GetSmsMemStoreUnreadNum(3), 65535);
  EXPECT_EQ(NUV_SMS_GetSmsMemStoreCapacity(2), 50);
  EXPECT_EQ(NUV_SMS_GetSmsMemStoreCapacity(3), 4464);
  EXPECT_EQ(NUV_SMS_GetSmsMemStoreCapacity(1), 0);
  EXPECT_EQ(NUV_SMS_GetSmsMemStoreUnreadNum(4), 0);
  EXPECT_EQ(count_of(err.text(), "I:nuv_sms:"), 0);  // neither counter logs a line of its own
}

TEST_F(FlagsTest, StoreReadersGiveZeroWhenMissingOrUnreadable) {
  {
    Capture quiet;
    EXPECT_EQ(NUV_SMS_GetMemStoreFullInfo(2), 0);
    EXPECT_EQ(NUV_SMS_GetSmsMemStoreCapacity(3), 0);
  }
  // Values other than zero are stored before the database is broken, so the zeros below come from
  // the failed read and not from the entries.
  set_text("sim_full_flag", "TRUE");
  set_int("nv_cap_num_flag", 100);
  break_database();
  Capture quiet;
  EXPECT_EQ(NUV_SMS_GetMemStoreFullInfo(2), 0);
  EXPECT_EQ(NUV_SMS_GetSmsMemStoreCapacity(3), 0);
  EXPECT_EQ(NUV_SMS_GetSmsMemStoreUnreadNum(3), 0);
}

}  // namespace
