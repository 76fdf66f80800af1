// Command buffers to the three services (SmsCmdBuf, PbmCmdBuf, UssdCmdBuf): the one way
// a buffer is taken, handed over and released for the length of a call.
#ifndef NUVWMS_SMS_CMD_BUFFER_H
#define NUVWMS_SMS_CMD_BUFFER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"

namespace nuv::sms {

// The bodies of the exported take and free functions (NUV_SMS_GetCmdBuf() and its
// phonebook and USSD counterparts). take_cmd_buf: a zeroed buffer with "I:<tag>:malloc "
// logged, or null with nothing logged. free_cmd_buf: for a null address or pointer
// nothing; otherwise "I:<tag>:free " logged, the buffer released and *pp set to null.
void* take_buffer(size_t size, const char* tag) noexcept;
void free_buffer(void* p, const char* tag) noexcept;

template <class Buf>
Buf* take_cmd_buf(const char* tag) noexcept {
  return static_cast<Buf*>(take_buffer(sizeof(Buf), tag));
}

template <class Buf>
void free_cmd_buf(Buf** pp, const char* tag) noexcept {
  if (pp == nullptr || *pp == nullptr) return;
  free_buffer(*pp, tag);
  *pp = nullptr;
}

// A service's buffer: the exported functions that take, free and send one.
template <class Buf>
struct Service;

template <>
struct Service<SmsCmdBuf> {
  static constexpr auto take = NUV_SMS_GetCmdBuf;
  static constexpr auto release = NUV_SMS_FreeCmdBuf;
  static constexpr auto send = nuv_libwms_send_message_to_wms;
};

template <>
struct Service<PbmCmdBuf> {
  static constexpr auto take = NUV_PBM_GetCmdBuf;
  static constexpr auto release = NUV_PBM_FreeCmdBuf;
  static constexpr auto send = nuv_libwms_send_message_to_pbm;
};

template <>
struct Service<UssdCmdBuf> {
  static constexpr auto take = NUV_USSD_GetCmdBuf;
  static constexpr auto release = NUV_USSD_FreeCmdBuf;
  static constexpr auto send = nuv_libwms_send_message_to_ussd;
};

// One buffer from the service's take function; empty when no memory was left. It is
// released through the service's free function by release() or, at the latest, by the
// destructor.
template <class Buf>
class CmdBuf {
 public:
  CmdBuf() noexcept : buf_(Service<Buf>::take()) {}
  ~CmdBuf() { Service<Buf>::release(&buf_); }
  CmdBuf(const CmdBuf&) = delete;
  CmdBuf& operator=(const CmdBuf&) = delete;

  explicit operator bool() const noexcept { return buf_ != nullptr; }
  Buf* operator->() const noexcept { return buf_; }
  Buf& operator*() const noexcept { return *buf_; }
  void release() noexcept { Service<Buf>::release(&buf_); }

 private:
  Buf* buf_;
};

// A buffer on the stack, every byte zero (a union's other members included): the start
// and test commands build theirs without the take function.
template <class Buf>
struct ZeroedCmdBuf {
  Buf buf;
  ZeroedCmdBuf() noexcept { std::memset(&buf, 0, sizeof buf); }
};

// Hands the whole buffer to its service's socket; 0 sent, 1 not.
template <class Buf>
uint32_t send(const Buf& buf) noexcept {
  return Service<Buf>::send(&buf, static_cast<int32_t>(sizeof buf));
}

}  // namespace nuv::sms

#endif
