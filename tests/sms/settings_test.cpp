// The message settings: the settings readers, the settings command and the reset.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/alloc.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/sms_client.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;
using nuvtest::Expected;

// Logged once per readiness test, so its count shows how many tests a call made.
constexpr char kPrepared[] = "I:nuv_wms_sms:sms prepared value=";

// The settings command carries an address, a validity and a report switch in one block, and
// NUV_SMS_SetCfgPara_Sca builds it by reading the last two back first. The tests check that block
// byte by byte, the state flag beside it, and the readers that return the stored values.
class SettingsTest : public nuvtest::SmsClientTest {
 protected:
  // The full 32 bytes are copied into the command whatever the length of the text, so a caller's
  // array must not be shorter.
  char sca_[32] = "+12345";  // zero-padded field
};

// The block is the code 2 in bytes 0 to 3, the address in 4 to 35, the validity at 36 and the
// switch at 37.
TEST_F(SettingsTest, SetCfgParaSendsTheSettingsBlock) {
  set_ready(true);
  Capture err;
  EXPECT_EQ(NUV_SMS_SetCfgPara(sca_, 167, 1), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, kPrepared), 1);
  const std::string done = "I:nuv_wms_sms:free \nI:nuv_sms:put set cfg param cmd to task \n";
  // Stops the test before the subtraction below could wrap on a short log and make substr throw.
  ASSERT_GE(log.size(), done.size());
  EXPECT_EQ(log.substr(log.size() - done.size()), done);
  EXPECT_EQ(one_command(), Expected().u32(0, 2).raw(4, sca_, 32).u8(36, 167).u8(37, 1).bytes);
  EXPECT_EQ(get_int("sms_set_param_flag"), 1);

  // All 32 bytes travel as the caller holds them; the numbers are cut to 8 bits.
  char field[32];
  // The letters fill the field without a closing zero, so a copy that stopped at, or relied on, a
  // terminator would show.
  for (int i = 0; i < 32; ++i) field[i] = static_cast<char>('A' + i % 26);
  // 300 less 256 is 44 and 257 less 256 is 1.
  EXPECT_EQ(NUV_SMS_SetCfgPara(field, 300, 257), 0);
  EXPECT_EQ(one_command(), Expected().u32(0, 2).raw(4, field, 32).u8(36, 44).u8(37, 1).bytes);
}

// A service that is not ready gives 2 before the argument is checked and before the flag is
// written, so the 7 stored here survives even a null address.
TEST_F(SettingsTest, SetCfgParaWaitsForTheServiceAndLeavesTheFlag) {
  set_int("sms_set_param_flag", 7);
  // The cast gives both elements the type char*; with a bare nullptr the type of the list could
  // not be deduced.
  for (const char* arg : {sca_, static_cast<char*>(nullptr)}) {
    sleeps_ = 0;
    Capture err;
    EXPECT_EQ(NUV_SMS_SetCfgPara(arg, 1, 1), 2);
    std::string log = err.text();
    EXPECT_EQ(count_of(log, kPrepared), 5);
    EXPECT_EQ(sleeps_, 5);
    EXPECT_EQ(count_of(log, "param is null"), 0);
    EXPECT_EQ(get_int("sms_set_param_flag"), 7);
  }
  EXPECT_TRUE(nothing_sent());
}

TEST_F(SettingsTest, SetCfgParaFailuresOfItsOwn) {
  set_ready(true);
  {
    Capture err;
    // With the service ready the null address is noticed, and now the flag does change, to 3.
    EXPECT_EQ(NUV_SMS_SetCfgPara(nullptr, 1, 1), 4);
    EXPECT_EQ(count_of(err.text(), "I:nuv_sms:NUV_SMS_SetCfgPara param is null  \n"), 1);
    EXPECT_EQ(get_int("sms_set_param_flag"), 3);
  }
  // No command buffer: the readiness read and the flag write succeed, the buffer does not.
  unsigned long per_write = allocations_of_flag_write();
  unsigned long per_test;
  {
    Capture quiet;
    nuv::testing::fail_allocation(0);
    (void)nuv_sms_isSmsPrepared();
    per_test = nuv::testing::allocation_count();
  }
  // The call allocates for the readiness test, then for the flag write, then for the command
  // buffer, so the sum plus one hits the buffer. A change in the order of these steps would move
  // the failure elsewhere.
  nuv::testing::fail_allocation(per_test + per_write + 1);
  Capture err;
  EXPECT_EQ(NUV_SMS_SetCfgPara(sca_, 1, 1), 1);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(count_of(err.text(), "I:nuv_sms:get cmd buf failure \n"), 1);
  EXPECT_EQ(get_int("sms_set_param_flag"), 3);
  EXPECT_TRUE(nothing_sent());
}

// The address is replaced while validity and switch are read back and sent again. The switch
// travels as its reader reports it, so the stored 5 becomes 1 in the command.
TEST_F(SettingsTest, SetCfgParaScaKeepsTheReportedSettings) {
  set_ready(true);
  set_int("report_switch", 5);
  set_int("valid", 167);
  Capture err;
  EXPECT_EQ(NUV_SMS_SetCfgPara_Sca(sca_), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, kPrepared), 3);  // one test per step
  for (const char* line : {"I:NUV_SMS_GetCfgPara_StatusReport successful \n",
                           "I:NUV_SMS_GetCfgPara_Valid successful \n",
                           "I:NUV_SMS_SetCfgPara successful \n"}) {
    EXPECT_EQ(count_of(log, line), 1) << line;
  }
  EXPECT_EQ(one_command(), Expected().u32(0, 2).raw(4, sca_, 32).u8(36, 167).u8(37, 1).bytes);
}

TEST_F(SettingsTest, SetCfgParaScaStopsAtTheFirstFailingStep) {
  {
    Capture err;
    // The result of the failing step is passed on. Five tests instead of ten show that the second
    // reader, which would have waited as well, was not called.
    EXPECT_EQ(NUV_SMS_SetCfgPara_Sca(sca_), 2);
    std::string log = err.text();
    EXPECT_EQ(count_of(log, "I:NUV_SMS_GetCfgPara_StatusReport failed \n"), 1);
    EXPECT_EQ(count_of(log, "NUV_SMS_GetCfgPara_Valid"), 0);
    EXPECT_EQ(count_of(log, kPrepared), 5);
  }
  set_ready(true);
  Capture err;
  // The null address is not checked up front: both readers succeed first, and NUV_SMS_SetCfgPara
  // then refuses it with 4 and sets the flag to 3.
  EXPECT_EQ(NUV_SMS_SetCfgPara_Sca(nullptr), 4);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:NUV_SMS_GetCfgPara_Valid successful \n"), 1);
  EXPECT_EQ(count_of(log, "I:NUV_SMS_SetCfgPara failed \n"), 1);
  EXPECT_EQ(get_int("sms_set_param_flag"), 3);
  EXPECT_TRUE(nothing_sent());
}

// The switch is reduced to 0 or 1, where a negative value counts as off. The validity is cut to
// its low 8 bits, so 300 reads as 44 and -1 as 255.
TEST_F(SettingsTest, SettingsAreReportedInTheirWidths) {
  set_ready(true);
  struct Case {
    int32_t stored;
    uint8_t want;
  };
  for (Case c : {Case{-1, 0}, Case{0, 0}, Case{1, 1}, Case{5, 1}}) {
    set_int("report_switch", c.stored);
    uint8_t v = 9;
    Capture quiet;
    EXPECT_EQ(NUV_SMS_GetCfgPara_StatusReport(&v), 0);
    EXPECT_EQ(v, c.want) << "report_switch=" << c.stored;
  }
  for (Case c : {Case{300, 44}, Case{167, 167}, Case{-1, 255}}) {
    set_int("valid", c.stored);
    uint8_t v = 9;
    Capture quiet;
    EXPECT_EQ(NUV_SMS_GetCfgPara_Valid(&v), 0);
    EXPECT_EQ(v, c.want) << "valid=" << c.stored;
  }
  set_text("sca", "+8613800000000");
  char sca[NUV_PARAM_TEXT_SIZE] = {};
  Capture quiet;
  EXPECT_EQ(NUV_SMS_GetCfgPara_Sca(sca), 0);
  EXPECT_STREQ(sca, "+8613800000000");
}

// All three readers return 0 for a missing entry. The two numbers are written as 0, but the
// address buffer is not touched, so a caller has to initialise it to recognise this case.
TEST_F(SettingsTest, MissingSettingsReadAsZeroButScaLeavesTheBuffer) {
  set_ready(true);
  uint8_t sw = 9, valid = 9;
  char sca[NUV_PARAM_TEXT_SIZE];
  std::memset(sca, 'x', sizeof sca);
  Capture quiet;
  EXPECT_EQ(NUV_SMS_GetCfgPara_StatusReport(&sw), 0);
  EXPECT_EQ(NUV_SMS_GetCfgPara_Valid(&valid), 0);
  EXPECT_EQ(NUV_SMS_GetCfgPara_Sca(sca), 0);
  EXPECT_EQ(sw, 0);
  EXPECT_EQ(valid, 0);
  EXPECT_EQ(sca[0], 'x');
}

// The stored address has 41 characters; 34 of them and a closing zero make up the 35 bytes. The
// filling from byte 35 onwards shows that nothing is written behind them, so a caller's buffer
// needs at least 35 bytes.
TEST_F(SettingsTest, ScaIsCopiedWithinThirtyFiveBytes) {
  set_ready(true);
  // Another writer stored a longer address than the parameter store's own setter would.
  {
    Capture quiet;
    nuv_wms_db_open_exec_sql(
        "INSERT INTO param (Param_Name, Param_String_Value) VALUES ('sca', "
        "'+1234567890123456789012345678901234567890')",
        nullptr, nullptr);
  }
  char buf[40];
  std::memset(buf, 'x', sizeof buf);
  Capture quiet;
  EXPECT_EQ(NUV_SMS_GetCfgPara_Sca(buf), 0);
  EXPECT_EQ(std::strlen(buf), 34u);
  EXPECT_EQ(std::string(buf), std::string("+1234567890123456789012345678901234567890").substr(0, 34));
  for (size_t i = 35; i < sizeof buf; ++i) EXPECT_EQ(buf[i], 'x');
}

// The reset writes 255 and 0 straight to the table, with no readiness wait and whatever was stored
// before. The service is marked ready afterwards because the readers used for the second check do
// wait.
TEST_F(SettingsTest, ResetWritesValidityAndSwitch) {
  set_int("valid", 12);
  set_int("report_switch", 1);
  Capture err;
  EXPECT_EQ(NUV_UI_sms_Reset(), 0);
  EXPECT_EQ(count_of(err.text(), "failure"), 0);
  EXPECT_EQ(get_int("valid"), 255);
  EXPECT_EQ(get_int("report_switch"), 0);
  set_ready(true);
  uint8_t valid = 0, sw = 9;
  Capture quiet;
  EXPECT_EQ(NUV_SMS_GetCfgPara_Valid(&valid), 0);
  EXPECT_EQ(NUV_SMS_GetCfgPara_StatusReport(&sw), 0);
  EXPECT_EQ(valid, 255);
  EXPECT_EQ(sw, 0);
}

// The validity is written first. When that fails the switch is not tried, so its own failure line
// is missing.
TEST_F(SettingsTest, ResetStopsAtTheFirstFailedWrite) {
  break_database();
  Capture err;
  EXPECT_EQ(NUV_UI_sms_Reset(), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms:set valid to db failure \n"), 1);
  EXPECT_EQ(count_of(log, "set status report to db failure"), 0);
}

TEST_F(SettingsTest, ResetReportsAFailedSwitchWrite) {
  unsigned long per_write = allocations_of_flag_write();
  // Skips the allocations of the validity write and refuses the first one of the switch write.
  nuv::testing::fail_allocation(per_write + 1);
  Capture err;
  EXPECT_EQ(NUV_UI_sms_Reset(), 1);
  nuv::testing::fail_allocation(0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_wms:set status report to db failure \n"), 1);
  EXPECT_EQ(count_of(log, "set valid to db failure"), 0);
  // The first write is not undone: after a result of 1 the validity may already be reset while the
  // switch is not.
  EXPECT_EQ(get_int("valid"), 255);
}

}  // namespace
