// Message management and settings commands, as the service receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/alloc.h"
#include "nuv_sms.h"
#include "tests/support/capture.h"
#include "tests/support/sms_client.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;
using nuvtest::Expected;

constexpr char kPrepared[] = "I:nuv_wms_sms:sms prepared value=";

class CommandsTest : public nuvtest::SmsClientTest {
 protected:
  char sca_[32] = "+12345";  // zero-padded field
};

TEST_F(CommandsTest, SetCfgParaSendsTheSettingsBlock) {
  set_ready(true);
  Capture err;
  EXPECT_EQ(NUV_SMS_SetCfgPara(sca_, 167, 1), 0);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, kPrepared), 1);
  const std::string done = "I:nuv_wms_sms:free \nI:nuv_sms:put set cfg param cmd to task \n";
  ASSERT_GE(log.size(), done.size());
  EXPECT_EQ(log.substr(log.size() - done.size()), done);
  EXPECT_EQ(one_command(), Expected().u32(0, 2).raw(4, sca_, 32).u8(36, 167).u8(37, 1).bytes);
  EXPECT_EQ(get_int("sms_set_param_flag"), 1);

  // All 32 bytes travel as the caller holds them; the numbers are cut to 8 bits.
  char field[32];
  for (int i = 0; i < 32; ++i) field[i] = static_cast<char>('A' + i % 26);
  EXPECT_EQ(NUV_SMS_SetCfgPara(field, 300, 257), 0);
  EXPECT_EQ(one_command(), Expected().u32(0, 2).raw(4, field, 32).u8(36, 44).u8(37, 1).bytes);
}

TEST_F(CommandsTest, SetCfgParaWaitsForTheServiceAndLeavesTheFlag) {
  set_int("sms_set_param_flag", 7);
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

TEST_F(CommandsTest, SetCfgParaFailuresOfItsOwn) {
  set_ready(true);
  {
    Capture err;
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
  nuv::testing::fail_allocation(per_test + per_write + 1);
  Capture err;
  EXPECT_EQ(NUV_SMS_SetCfgPara(sca_, 1, 1), 1);
  nuv::testing::fail_allocation(0);
  EXPECT_EQ(count_of(err.text(), "I:nuv_sms:get cmd buf failure \n"), 1);
  EXPECT_EQ(get_int("sms_set_param_flag"), 3);
  EXPECT_TRUE(nothing_sent());
}

TEST_F(CommandsTest, SetCfgParaScaKeepsTheReportedSettings) {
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

TEST_F(CommandsTest, SetCfgParaScaStopsAtTheFirstFailingStep) {
  {
    Capture err;
    EXPECT_EQ(NUV_SMS_SetCfgPara_Sca(sca_), 2);
    std::string log = err.text();
    EXPECT_EQ(count_of(log, "I:NUV_SMS_GetCfgPara_StatusReport failed \n"), 1);
    EXPECT_EQ(count_of(log, "NUV_SMS_GetCfgPara_Valid"), 0);
    EXPECT_EQ(count_of(log, kPrepared), 5);
  }
  set_ready(true);
  Capture err;
  EXPECT_EQ(NUV_SMS_SetCfgPara_Sca(nullptr), 4);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:NUV_SMS_GetCfgPara_Valid successful \n"), 1);
  EXPECT_EQ(count_of(log, "I:NUV_SMS_SetCfgPara failed \n"), 1);
  EXPECT_EQ(get_int("sms_set_param_flag"), 3);
  EXPECT_TRUE(nothing_sent());
}

TEST_F(CommandsTest, ModifyMsgTagSendsTheIdAndMovesNoFlag) {
  Capture err;
  EXPECT_EQ(NUV_SMS_ModifyMsgTag(12), 0);
  EXPECT_NE(err.text().find("I:nuv_sms:put modify cmd to sms task \n"), std::string::npos);
  EXPECT_EQ(one_command(), Expected().u32(0, 103).u32(4, 12).bytes);
  EXPECT_EQ(get_int("sms_delete_flag"), -12345);  // no entry
  EXPECT_EQ(get_int("sms_set_param_flag"), -12345);
}

TEST_F(CommandsTest, DeleteSendsTheWholeList) {
  uint8_t list[NUV_SMS_DELETE_LIST_SIZE];
  for (size_t i = 0; i < sizeof list; ++i) list[i] = static_cast<uint8_t>(i * 13 + 1);
  Capture err;
  EXPECT_EQ(NUV_SMS_DeleteSms(3, 70000, list), 0);
  EXPECT_NE(err.text().find("I:nuv_sms:put delete cmd to task \n"), std::string::npos);
  EXPECT_EQ(one_command(),
            Expected().u32(0, 102).u32(8, 3).u16(12, 4464).raw(16, list, sizeof list).bytes);
  EXPECT_EQ(get_int("sms_delete_flag"), 1);
}

TEST_F(CommandsTest, DeleteForVornSendsBothValues) {
  Capture err;
  EXPECT_EQ(NUV_SMS_DeleteSms_For_Vorn(1, 42), 0);
  EXPECT_NE(err.text().find("I:nuv_sms:put delete cmd to task \n"), std::string::npos);
  EXPECT_EQ(one_command(), Expected().u32(0, 105).u16(12, 1).u32(16, 42).bytes);
  EXPECT_EQ(NUV_SMS_DeleteSms_For_Vorn(2, 9), 0);
  EXPECT_EQ(one_command(), Expected().u32(0, 105).u16(12, 2).u32(16, 9).bytes);
  EXPECT_EQ(get_int("sms_delete_flag"), 1);
}

TEST_F(CommandsTest, DeleteWithoutAListIsRefused) {
  Capture err;
  EXPECT_EQ(NUV_SMS_DeleteSms(3, 1, nullptr), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_sms:NUV_SMS_DeleteSms param is null \n"), 1);
  EXPECT_EQ(count_of(log, "malloc"), 0);
  EXPECT_EQ(get_int("sms_delete_flag"), 3);
  EXPECT_TRUE(nothing_sent());
}

TEST_F(CommandsTest, NoCommandBuffer) {
  unsigned long per_write = allocations_of_flag_write();
  uint8_t list[NUV_SMS_DELETE_LIST_SIZE] = {};
  struct Case {
    const char* name;
    unsigned long fail_at;
    int32_t (*call)(const uint8_t*);
    bool moves_flag;
  } cases[] = {
      {"tag", 1, [](const uint8_t*) { return NUV_SMS_ModifyMsgTag(1); }, false},
      {"delete", per_write + 1, [](const uint8_t* l) { return NUV_SMS_DeleteSms(1, 1, l); }, true},
      {"vorn", per_write + 1, [](const uint8_t*) { return NUV_SMS_DeleteSms_For_Vorn(1, 1); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    set_int("sms_delete_flag", 0);
    nuv::testing::fail_allocation(c.fail_at);
    Capture err;
    EXPECT_EQ(c.call(list), 1);
    nuv::testing::fail_allocation(0);
    EXPECT_EQ(count_of(err.text(), "I:nuv_sms:get sms cmd buf fail \n"), 1);
    EXPECT_EQ(get_int("sms_delete_flag"), c.moves_flag ? 3 : 0);
  }
  EXPECT_TRUE(nothing_sent());
}

}  // namespace
