// Message management commands, as the service receives them.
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

// Calls the re-tag and delete functions, compares the datagram that arrives with bytes laid out by
// offset, and then reads the operation flag. A delete leaves sms_delete_flag at 1 once its command
// is sent and at 3 if it could not be sent; re-tagging leaves the flag alone.
class CommandsTest : public nuvtest::SmsClientTest {};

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
  // Gives 1, 14, 27 and so on, modulo 256, so a shifted or shortened copy of the list does not
  // match.
  for (size_t i = 0; i < sizeof list; ++i) list[i] = static_cast<uint8_t>(i * 13 + 1);
  Capture err;
  EXPECT_EQ(NUV_SMS_DeleteSms(3, 70000, list), 0);
  EXPECT_NE(err.text().find("I:nuv_sms:put delete cmd to task \n"), std::string::npos);
  // The second argument travels in 16 bits at offset 12, so 70000 arrives as 70000 - 65536 = 4464.
  EXPECT_EQ(one_command(),
            Expected().u32(0, 102).u32(8, 3).u16(12, 4464).raw(16, list, sizeof list).bytes);
  EXPECT_EQ(get_int("sms_delete_flag"), 1);
}

TEST_F(CommandsTest, DeleteForVornSendsBothValues) {
  Capture err;
  EXPECT_EQ(NUV_SMS_DeleteSms_For_Vorn(1, 42), 0);
  EXPECT_NE(err.text().find("I:nuv_sms:put delete cmd to task \n"), std::string::npos);
  // The second value lies at offset 16, where an ordinary delete has its list.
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
  // A refused call still records the failure, and the log without a malloc line shows that the
  // list is checked before a buffer is taken.
  EXPECT_EQ(get_int("sms_delete_flag"), 3);
  EXPECT_TRUE(nothing_sent());
}

TEST_F(CommandsTest, NoCommandBuffer) {
  // The delete functions write their flag before they take the buffer, and that write allocates
  // too. If it needs n allocations, number n + 1 is the buffer's. Re-tagging writes no flag, so
  // there the first one has to fail.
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
    // Keeps a 3 from the previous round from passing as this one's result, and gives re-tagging a
    // value that must survive.
    set_int("sms_delete_flag", 0);
    nuv::testing::fail_allocation(c.fail_at);
    Capture err;
    EXPECT_EQ(c.call(list), 1);
    // Switched off before the flag is read, so that the check itself cannot run into the fault.
    nuv::testing::fail_allocation(0);
    EXPECT_EQ(count_of(err.text(), "I:nuv_sms:get sms cmd buf fail \n"), 1);
    EXPECT_EQ(get_int("sms_delete_flag"), c.moves_flag ? 3 : 0);
  }
  EXPECT_TRUE(nothing_sent());
}

}  // namespace
