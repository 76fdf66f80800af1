// Readiness of the WMS service and its wait, as the settings readers run it.
#include <gtest/gtest.h>

#include "common/alloc.h"
#include "nuv_sms.h"
#include "sms/readiness.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/sms_client.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;

// The value read and a closing " \n" follow this text. One such line is written per readiness
// test, so counting it gives the number of tests made.
constexpr char kPrepared[] = "I:nuv_wms_sms:sms prepared value=";

// Covers the readiness test itself and the wait built on it: up to five tests, with a sleep after
// each that fails. The settings readers run this wait before they look at their argument, which
// decides which error a caller sees first.
class ReadinessTest : public nuvtest::SmsClientTest {};

// The comparison is exact, so lower case or a trailing space means not ready. The case without an
// entry stands last because it empties the param table.
TEST_F(ReadinessTest, OnlyTheExactWordCountsAsReady) {
  struct Case {
    const char* stored;  // null: no entry
    int32_t ready;
  } cases[] = {{"TRUE", 1}, {"true", 0}, {"TRUE ", 0}, {"FALSE", 0}, {"", 0}, {nullptr, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(none)");
    if (c.stored != nullptr) {
      set_text("sms_ready_flag", c.stored);
    } else {
      Capture quiet;
      nuv_wms_db_open_exec_sql("DELETE FROM param", nullptr, nullptr);
    }
    Capture err;
    EXPECT_EQ(nuv_sms_isSmsPrepared(), c.ready);
    std::string log = err.text();
    EXPECT_NE(log.find(std::string(kPrepared) + (c.stored ? c.stored : "") + " \n"),
              std::string::npos)
        << log;
  }
}

TEST_F(ReadinessTest, UnreadableDatabaseIsNotReady) {
  break_database();
  Capture err;
  EXPECT_EQ(nuv_sms_isSmsPrepared(), 0);
  // The line is still written with nothing after the "=", just as for a missing entry, so the log
  // does not tell the two apart.
  EXPECT_EQ(count_of(err.text(), std::string(kPrepared) + " \n"), 1);
}

// The three settings readers share the wait and the argument check.
struct Reader {
  const char* name;
  int32_t (*call)(bool null_arg);
};

// This wrapper and the two below supply a local as the output, or null on request, which gives
// three readers with different parameter types one common signature.
int32_t call_status(bool null_arg) {
  uint8_t v = 0;
  return NUV_SMS_GetCfgPara_StatusReport(null_arg ? nullptr : &v);
}
int32_t call_valid(bool null_arg) {
  uint8_t v = 0;
  return NUV_SMS_GetCfgPara_Valid(null_arg ? nullptr : &v);
}
int32_t call_sca(bool null_arg) {
  char v[NUV_PARAM_TEXT_SIZE] = {};
  return NUV_SMS_GetCfgPara_Sca(null_arg ? nullptr : v);
}

const Reader kReaders[] = {{"NUV_SMS_GetCfgPara_StatusReport", call_status},
                           {"NUV_SMS_GetCfgPara_Valid", call_valid},
                           {"NUV_SMS_GetCfgPara_Sca", call_sca}};

// Result 2 comes back for the null argument as well, without the null line, since the wait fails
// first. The fifth failed test is followed by a sleep too.
TEST_F(ReadinessTest, NotReadyGivesTwoAfterFiveTestsAndFiveSleeps) {
  for (const Reader& r : kReaders) {
    for (bool null_arg : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (null_arg ? " null" : ""));
      sleeps_ = 0;
      Capture err;
      EXPECT_EQ(r.call(null_arg), 2);
      std::string log = err.text();
      EXPECT_EQ(count_of(log, kPrepared), 5);
      EXPECT_EQ(sleeps_, 5);
      EXPECT_EQ(count_of(log, "param is null"), 0);
    }
  }
}

// Once the service is ready the argument check is reached, so the same null now gives 4.
TEST_F(ReadinessTest, ReadyServiceCostsOneTestAndNullGivesFour) {
  set_ready(true);
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.name);
    sleeps_ = 0;
    Capture err;
    EXPECT_EQ(r.call(true), 4);
    std::string log = err.text();
    EXPECT_EQ(count_of(log, kPrepared), 1);
    EXPECT_EQ(sleeps_, 0);
    EXPECT_EQ(count_of(log, "I:nuv_sms:" + std::string(r.name) + " param is null \n"), 1);
  }
}

TEST_F(ReadinessTest, ServiceBecomingReadyLateEndsTheWait) {
  // The third test finds the service ready: two sleeps, then the value.
  clock_.set_on_sleep([](nuv::Clock::Duration d) {
    // This hook stands in for the fixture's own, so it has to go on counting the sleeps. The
    // lambda captures nothing, which works because count_sleep and sleeps_ are static.
    count_sleep(d);
    if (sleeps_ == 2) nuv_wms_db_set_cfg_param_string("sms_ready_flag", "TRUE");
  });
  set_int("valid", 167);
  uint8_t valid = 0;
  Capture err;
  EXPECT_EQ(NUV_SMS_GetCfgPara_Valid(&valid), 0);
  EXPECT_EQ(valid, 167);
  EXPECT_EQ(count_of(err.text(), kPrepared), 3);
  EXPECT_EQ(sleeps_, 2);
}

TEST_F(ReadinessTest, UnreadableSettingGivesOne) {
  set_ready(true);
  // The read after a successful readiness test fails (its statement buffer is refused).
  unsigned long per_read;
  {
    Capture quiet;
    // Starts the allocation count again, so that the number read below covers exactly one
    // readiness test.
    nuv::testing::fail_allocation(0);
    (void)nuv_sms_isSmsPrepared();
    per_read = nuv::testing::allocation_count();
  }
  for (const Reader& r : kReaders) {
    SCOPED_TRACE(r.name);
    // The readiness test uses up per_read allocations; the next one belongs to the read of the
    // setting. Arming restarts the count, so the number fits every reader in the loop.
    nuv::testing::fail_allocation(per_read + 1);
    Capture quiet;
    EXPECT_EQ(r.call(false), 1);
  }
}

}  // namespace
