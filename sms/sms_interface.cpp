// The service indication client: one IPC client per process for module 17.
#include "nuv_sms_interface.h"

#include <atomic>
#include <cstring>

#include "common/log.h"
#include "nuv_ipc_client.h"

extern "C" {
int32_t nuv_sms_interface_client_id = -1;
nuv_sms_interface_status_change_cb_t nuv_sms_interface_status_change_cb_ptr = nullptr;
}

namespace {

constexpr int32_t kModule = 17;
constexpr int32_t kTimeLimitMs = 10000;
constexpr size_t kAnswerSize = 64;
constexpr size_t kStatusOffset = 44;
constexpr size_t kMsgIdOffset = 4;

// The two exported variables keep their plain C types; every access of the library goes
// through an atomic view of them, so a value written by another thread (the IPC client
// library stores the id with an atomic store) is never read torn.
using IdRef = std::atomic_ref<int32_t>;
using CallbackRef = std::atomic_ref<nuv_sms_interface_status_change_cb_t>;
static_assert(IdRef::is_always_lock_free && CallbackRef::is_always_lock_free);
static_assert(IdRef::required_alignment <= alignof(int32_t));
static_assert(CallbackRef::required_alignment <= alignof(nuv_sms_interface_status_change_cb_t));

IdRef client_id() { return IdRef(nuv_sms_interface_client_id); }
CallbackRef callback() { return CallbackRef(nuv_sms_interface_status_change_cb_ptr); }

}  // namespace

extern "C" {

int32_t nuv_sms_interface_client_create(void) noexcept {
  int32_t replaced = client_id().load();
  int32_t rc = NUV_create_ipc_client(&nuv_sms_interface_client_id, kModule,
                                     nuv_sms_interface_msg_ind_dispose_cb, 0);
  // A client whose id was just overwritten could never be deleted again and would go
  // on delivering every indication a second time.
  if (rc == 0 && replaced != -1 && replaced != client_id().load()) {
    (void)NUV_delete_ipc_client(replaced, kModule);
  }
  return rc;
}

int32_t nuv_sms_interface_client_clear(void) noexcept {
  int32_t id = client_id().load();
  int32_t rc = NUV_delete_ipc_client(id, kModule);
  // The deleted id must not be used again; a client created meanwhile keeps its own.
  if (rc == 0) (void)client_id().compare_exchange_strong(id, -1);
  return rc;
}

void nuv_sms_interface_register_status_change_cb(
    nuv_sms_interface_status_change_cb_t pCallback) noexcept {
  callback().store(pCallback);
}

int32_t nuv_sms_interface_send_data_to_server(int32_t nMsgId, int32_t nValue,
                                              void* pAnswer) noexcept {
  int32_t id = client_id().load();
  if (id == -1) return NUV_SMS_INTERFACE_NO_CLIENT;
  return NUV_send_msg_sync_with_time(id, kModule, nMsgId, nValue, nullptr, 0, pAnswer,
                                     kTimeLimitMs);
}

int32_t nuv_sms_interface_get_status(uint8_t* pStatus) noexcept {
  if (pStatus == nullptr) return NUV_SMS_INTERFACE_INVALID_ARG;
  uint8_t answer[kAnswerSize] = {};
  if (nuv_sms_interface_send_data_to_server(0, 0, answer) != 0) return NUV_SMS_INTERFACE_ERROR;
  std::memcpy(pStatus, answer + kStatusOffset, 3);
  return NUV_SMS_INTERFACE_OK;
}

int32_t nuv_sms_interface_msg_ind_dispose_cb(void* pMsg) noexcept {
  if (pMsg == nullptr) return 0;
  const uint8_t* msg = static_cast<const uint8_t*>(pMsg);
  int32_t msg_id;
  std::memcpy(&msg_id, msg + kMsgIdOffset, sizeof msg_id);
  nuv::log_err("I:nuv_sms:ind msg id=%d \n", msg_id);
  if (msg_id != 0) return 0;
  nuv_sms_interface_status_change_cb_t cb = callback().load();
  if (cb == nullptr) return 0;
  uint8_t status[3];
  std::memcpy(status, msg + kStatusOffset, sizeof status);
  cb(status);
  return 0;
}

}  // extern "C"
