// Command buffers, the service start and the test command.
#include <gtest/gtest.h>

#include "common/alloc.h"
#include "nuv_sms.h"
#include "tests/support/capture.h"
#include "tests/support/sms_client.h"

namespace {

using nuvtest::Capture;
using nuvtest::Expected;

// Takes and releases a command buffer, then sends the two simplest commands and compares the bytes
// that arrive with those that Expected lays out by offset. Capture collects the log output, which
// is mostly compared in full, so an additional line fails a test as surely as a missing one.
class CmdBufferTest : public nuvtest::SmsClientTest {};

constexpr char kSendLine[] = "I:nuv_libwms_send_message_to_wms: libnuv_wms:send msg to wms \n";
constexpr char kSendFailure[] =
    "I:nuv_libwms_send_message_to_wms: libnuv_wms:send msg to wms failure \n";

TEST_F(CmdBufferTest, GetGivesAZeroedBufferAndFreeClearsThePointer) {
  Capture err;
  SmsCmdBuf* buf = NUV_SMS_GetCmdBuf();
  ASSERT_NE(buf, nullptr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(buf);
  for (size_t i = 0; i < sizeof *buf; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Takes the address of the pointer so that it can clear the caller's copy. The second call
  // therefore finds nothing to release, and the log shows a single free line.
  NUV_SMS_FreeCmdBuf(&buf);
  EXPECT_EQ(buf, nullptr);
  NUV_SMS_FreeCmdBuf(&buf);  // the second release does nothing
  NUV_SMS_FreeCmdBuf(nullptr);
  EXPECT_EQ(err.text(), "I:nuv_wms_sms:malloc \nI:nuv_wms_sms:free \n");
}

TEST_F(CmdBufferTest, NoMemoryGivesNullWithoutALine) {
  // Lets the first allocation from here on fail, which has to be the one for the buffer.
  nuv::testing::fail_allocation(1);
  Capture err;
  EXPECT_EQ(NUV_SMS_GetCmdBuf(), nullptr);
  EXPECT_EQ(err.text(), "");
}

TEST_F(CmdBufferTest, InitSendsCodeOneAndNothingElse) {
  Capture err;
  EXPECT_EQ(NUV_SMS_Init(), 0);
  EXPECT_EQ(err.text(), kSendLine);  // no flag, no line of its own
  EXPECT_EQ(one_command(), Expected().u32(0, NUV_SMS_CMD_INIT).bytes);
}

TEST_F(CmdBufferTest, TestCommandCarriesTheTestByte) {
  const uint8_t byte = 0xA7;
  EXPECT_EQ(nuv_libwms_send_test_cmd(&byte), 0);
  // The test byte follows directly behind the four-byte code.
  EXPECT_EQ(one_command(), Expected().u32(0, NUV_SMS_CMD_TEST).u8(4, 0xA7).bytes);
}

TEST_F(CmdBufferTest, NullTestByteIsRefusedAndNothingSent) {
  Capture err;
  EXPECT_EQ(nuv_libwms_send_test_cmd(nullptr), 1);
  EXPECT_EQ(err.text(), "I:nuv_sms:nuv_libwms_send_test_cmd param is null \n");
  EXPECT_TRUE(nothing_sent());
}

TEST_F(CmdBufferTest, StartCommandsPassOnASendFailure) {
  const uint8_t byte = 1;
  for (int which = 0; which < 2; ++which) {
    // Made anew in each round. The attempt is logged before the send fails, so both lines are
    // expected, in this order.
    nuvtest::TempRoot no_service;  // a root where nothing listens
    Capture err;
    EXPECT_EQ(which == 0 ? NUV_SMS_Init() : nuv_libwms_send_test_cmd(&byte), 1);
    EXPECT_EQ(err.text(), std::string(kSendLine) + kSendFailure);
  }
}

}  // namespace
