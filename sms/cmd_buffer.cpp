// Command buffers: taking and freeing them, and the two SMS commands without user data.
#include "sms/cmd_buffer.h"

#include "common/alloc.h"
#include "common/log.h"

using nuv::log_err;

void* nuv::sms::take_buffer(size_t size, const char* tag) noexcept {
  void* p = nuv::alloc_zeroed(size);
  if (p == nullptr) return nullptr;
  log_err("I:%s:malloc \n", tag);
  return p;
}

void nuv::sms::free_buffer(void* p, const char* tag) noexcept {
  log_err("I:%s:free \n", tag);
  nuv::release(p);
}

extern "C" {

SmsCmdBuf* NUV_SMS_GetCmdBuf(void) noexcept {
  return nuv::sms::take_cmd_buf<SmsCmdBuf>("nuv_wms_sms");
}

// Takes the address of the caller's pointer so that it can be nulled. A second call on the same
// variable then does nothing, which is what lets CmdBuf call release() early and again from its
// destructor.
void NUV_SMS_FreeCmdBuf(SmsCmdBuf** ppBuf) noexcept {
  nuv::sms::free_cmd_buf(ppBuf, "nuv_wms_sms");
}

// Builds the command on the stack, so a failed allocation cannot stop it, and returns the
// hand-over's own result: 0 sent, 1 not.
int32_t NUV_SMS_Init(void) noexcept {
  nuv::sms::ZeroedCmdBuf<SmsCmdBuf> b;
  b.buf.cmd = NUV_SMS_CMD_INIT;
  return static_cast<int32_t>(nuv::sms::send(b.buf));
}

int32_t nuv_libwms_send_test_cmd(const uint8_t* pByte) noexcept {
  if (pByte == nullptr) {
    log_err("I:nuv_sms:nuv_libwms_send_test_cmd param is null \n");
    return NUV_SMS_ERROR;
  }
  nuv::sms::ZeroedCmdBuf<SmsCmdBuf> b;
  b.buf.cmd = NUV_SMS_CMD_TEST;
  // Only this one byte is read from the caller.
  b.buf.u.test_byte = *pByte;
  return static_cast<int32_t>(nuv::sms::send(b.buf));
}

}  // extern "C"
