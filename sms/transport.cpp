// The command transport: one send function per service, over the socket messaging
// library.
#include "common/log.h"
#include "common/paths.h"
#include "nuv_sms.h"
#include "nuv_socket_msg.h"

namespace {

struct Service {
  const char* socket;  // device path of the service's socket
  const char* what;    // "libnuv_wms:send msg to wms" and its kin
};

constexpr Service kWms = {nuv::paths::kWmsSocket, "libnuv_wms:send msg to wms"};
constexpr Service kPbm = {nuv::paths::kPbmSocket, "libnuv_wms_pbm:send msg to pbm"};
constexpr Service kUssd = {nuv::paths::kUssdSocket, "libnuv_voice_ussd:send msg to ussd"};

uint32_t send_to(const Service& s, const char* fn, const void* buf, int32_t len) noexcept {
  nuv::log_err("I:%s: %s \n", fn, s.what);
  nuv::paths::DevicePath path(s.socket);
  if (nuv_socket_send_msg(path.c_str(), buf, len) == 0) return NUV_SMS_OK;
  nuv::log_err("I:%s: %s failure \n", fn, s.what);
  return NUV_SMS_ERROR;
}

}  // namespace

extern "C" {

uint32_t nuv_libwms_send_message_to_wms(const void* pBuf, int32_t nLen) noexcept {
  return send_to(kWms, __func__, pBuf, nLen);
}

uint32_t nuv_libwms_send_message_to_pbm(const void* pBuf, int32_t nLen) noexcept {
  return send_to(kPbm, __func__, pBuf, nLen);
}

uint32_t nuv_libwms_send_message_to_ussd(const void* pBuf, int32_t nLen) noexcept {
  return send_to(kUssd, __func__, pBuf, nLen);
}

}  // extern "C"
