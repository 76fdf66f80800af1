// The shape of a client command to a service (SMS, phonebook, USSD): take a command
// buffer, fill it, hand it to the service, release it. A command that carries an
// operation-state flag sets it to 1 (in progress) first and to 3 (failed) on a failure
// of its own before the hand-over; whether the service carries the command out shows
// later in the flag, which the service sets to 2 or 3.
#ifndef NUVWMS_SMS_COMMAND_H
#define NUVWMS_SMS_COMMAND_H

#include <cstdint>

#include "common/log.h"
#include "nuv_sms.h"
#include "sms/cmd_buffer.h"
#include "sms/flags.h"

namespace nuv::sms {

// Every family gives the failures of its commands the same numbers.
static_assert(NUV_PBM_ERROR == NUV_SMS_ERROR && NUV_USSD_ERROR == NUV_SMS_ERROR);
static_assert(NUV_PBM_OK == NUV_SMS_OK && NUV_USSD_OK == NUV_SMS_OK);

// Takes a buffer of the service; none: logs `no_buf_line`, marks `flag` failed (when
// there is one) and returns NUV_SMS_ERROR. Otherwise `fill(buf)` fills it and returns
// NUV_SMS_OK, or the command's result for a message it could not build (the flag is then
// marked failed and the buffer released). A filled buffer is sent whole (the transport's
// result is not looked at: a lost command leaves the flag at 1), released, `sent_line` is
// logged and the result is NUV_SMS_OK.
template <class Buf, class Fill>
int32_t send_command(const char* no_buf_line, const char* sent_line, Fill&& fill,
                     const OpFlag* flag = nullptr) noexcept {
  CmdBuf<Buf> buf;
  if (!buf) {
    log_err("%s", no_buf_line);
    if (flag != nullptr) set_flag(*flag, NUV_SMS_OP_FAILED);
    return NUV_SMS_ERROR;
  }
  int32_t rc = fill(*buf);
  if (rc != 0) {
    if (flag != nullptr) set_flag(*flag, NUV_SMS_OP_FAILED);
    buf.release();
    return rc;
  }
  (void)send(*buf);
  buf.release();
  log_err("%s", sent_line);
  return NUV_SMS_OK;
}

// A command with an operation-state flag: constructing it sets the flag to 1, the first
// thing such a command does (after the readiness wait, for the settings command).
class FlaggedCommand {
 public:
  explicit FlaggedCommand(const OpFlag& flag) noexcept : flag_(flag) {
    set_flag(flag_, NUV_SMS_OP_IN_PROGRESS);
  }

  // A failure before a buffer is taken (a refused argument): logs `line` when there is
  // one, sets the flag to 3 and returns `rc`.
  int32_t fail(int32_t rc, const char* line = nullptr) const noexcept {
    if (line != nullptr) log_err("%s", line);
    set_flag(flag_, NUV_SMS_OP_FAILED);
    return rc;
  }

  // send_command() with this command's flag.
  template <class Buf, class Fill>
  int32_t send(const char* no_buf_line, const char* sent_line, Fill&& fill) const noexcept {
    return send_command<Buf>(no_buf_line, sent_line, fill, &flag_);
  }

 private:
  const OpFlag& flag_;
};

}  // namespace nuv::sms

#endif
