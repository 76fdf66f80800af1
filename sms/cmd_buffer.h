// Command buffers to the WMS service: ownership of one buffer for the length of a call.
#ifndef NUVWMS_SMS_CMD_BUFFER_H
#define NUVWMS_SMS_CMD_BUFFER_H

#include "common/log.h"
#include "nuv_sms.h"

namespace nuv::sms {

// One buffer from NUV_SMS_GetCmdBuf(); empty when no memory was left. It is released
// through NUV_SMS_FreeCmdBuf() by release() or, at the latest, by the destructor.
class CmdBuf {
 public:
  CmdBuf() noexcept : buf_(NUV_SMS_GetCmdBuf()) {}
  ~CmdBuf() { NUV_SMS_FreeCmdBuf(&buf_); }
  CmdBuf(const CmdBuf&) = delete;
  CmdBuf& operator=(const CmdBuf&) = delete;

  explicit operator bool() const noexcept { return buf_ != nullptr; }
  SmsCmdBuf* operator->() const noexcept { return buf_; }
  SmsCmdBuf* get() const noexcept { return buf_; }
  void release() noexcept { NUV_SMS_FreeCmdBuf(&buf_); }

 private:
  SmsCmdBuf* buf_;
};

// Hands the whole buffer to the WMS service's socket; 0 sent, 1 not.
inline uint32_t send_to_wms(const SmsCmdBuf& buf) noexcept {
  return nuv_libwms_send_message_to_wms(&buf, static_cast<int32_t>(sizeof buf));
}

// Sends a filled buffer, releases it and logs `done`; the transport's result is not
// looked at (the service reports through the command's flag).
inline int32_t hand_over(CmdBuf& buf, const char* done) noexcept {
  (void)send_to_wms(*buf.get());
  buf.release();
  log_err("%s", done);
  return 0;
}

}  // namespace nuv::sms

#endif
