// Command buffers to the WMS service, and the two commands without user data.
#include "sms/cmd_buffer.h"

#include <cstring>

#include "common/alloc.h"
#include "common/log.h"

using nuv::log_err;

namespace {

// A buffer on the stack, every byte zero (the union's other members included).
struct ZeroedCmdBuf {
  SmsCmdBuf buf;
  ZeroedCmdBuf() noexcept { std::memset(&buf, 0, sizeof buf); }
};

}  // namespace

extern "C" {

SmsCmdBuf* NUV_SMS_GetCmdBuf(void) noexcept {
  void* p = nuv::alloc_zeroed(sizeof(SmsCmdBuf));
  if (p == nullptr) return nullptr;
  log_err("I:nuv_wms_sms:malloc \n");
  return static_cast<SmsCmdBuf*>(p);
}

void NUV_SMS_FreeCmdBuf(SmsCmdBuf** ppBuf) noexcept {
  if (ppBuf == nullptr || *ppBuf == nullptr) return;
  log_err("I:nuv_wms_sms:free \n");
  nuv::release(*ppBuf);
  *ppBuf = nullptr;
}

int32_t NUV_SMS_Init(void) noexcept {
  ZeroedCmdBuf b;
  b.buf.cmd = NUV_SMS_CMD_INIT;
  return static_cast<int32_t>(nuv::sms::send_to_wms(b.buf));
}

int32_t nuv_libwms_send_test_cmd(const uint8_t* pByte) noexcept {
  if (pByte == nullptr) {
    log_err("I:nuv_sms:nuv_libwms_send_test_cmd param is null \n");
    return 1;
  }
  ZeroedCmdBuf b;
  b.buf.cmd = NUV_SMS_CMD_TEST;
  b.buf.u.test_byte = *pByte;
  return static_cast<int32_t>(nuv::sms::send_to_wms(b.buf));
}

}  // extern "C"
