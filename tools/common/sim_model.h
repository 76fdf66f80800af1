// The agreements between the host tools (nuv-simd, the device simulator, and nuvctl, the
// command-line client) that the library leaves to the service: the device paths, the
// status codes the simulated WMS service gives its messages, the meaning of the delete
// commands' fields, the layouts of the phonebook delete request and of the USSD request,
// the simulated SIM's limits, the USSD outcome codes and the three status bytes of an
// indication. README.md ("Running the simulator and nuvctl by hand") describes the same.
#ifndef NUV_TOOLS_COMMON_SIM_MODEL_H
#define NUV_TOOLS_COMMON_SIM_MODEL_H

#include <cstddef>
#include <cstdint>

#include "common/paths.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"

namespace nuvsim {

// ---- Device paths (under the root folder): the library's own ---------------------------
inline constexpr auto& kSmsDbDir = nuv::base::kSmsDbDir;
inline constexpr auto& kPbmDbDir = nuv::base::kPbmDbDir;
inline constexpr auto& kUssdDbDir = nuv::base::kUssdDbDir;
inline constexpr auto& kSmsDb = nuv::paths::kSmsDb;
inline constexpr auto& kPbmDb = nuv::paths::kPbmDb;
inline constexpr auto& kUssdDb = nuv::paths::kUssdDb;
inline constexpr auto& kSocketDir = nuv::base::kSocketDir;
inline constexpr auto& kWmsSocket = nuv::paths::kWmsSocket;
inline constexpr auto& kPbmSocket = nuv::paths::kPbmSocket;
inline constexpr auto& kUssdSocket = nuv::paths::kUssdSocket;
inline constexpr auto& kLogDir = nuv::base::kLogDir;
// The simulator's own control socket, through which `nuv-simd inject` hands it inbound
// traffic. It is no device interface; the library never uses it.
inline constexpr const char kControlSocket[] = "/media/nuv/nuv_socket/nuv_simd_ctl";
// Held (flock) by the running simulator, so that two never share one root.
inline constexpr const char kLockFile[] = "/nuv-simd.lock";

// Longest root folder: the longest socket path must fit a sockaddr_un (108 bytes).
inline constexpr size_t kMaxRootLength = 107 - (sizeof kControlSocket - 1) - 16;

// The command buffers, their codes and the layouts the library fixes are those of the
// public headers (SmsCmdBuf in nuv_sms.h, PbmCmdBuf in nuv_pbm.h, UssdCmdBuf in
// nuv_ussd.h); what follows is what the library leaves to the service.

// Code 0 on any of the three sockets is a probe: the WMS service defines it as its test
// command, and the simulated PBM and USSD services accept it as well and do nothing.
// nuvctl sends it to learn whether a service listens at all.
inline constexpr uint32_t kProbeCode = NUV_SMS_CMD_TEST;

// ---- Message status codes (the Tag of a stored message) -------------------------------
enum SmsTag : int32_t {
  kTagUnread = 1,   // received, not read yet
  kTagSent = 2,     // sent copy: the network accepted the message for this receiver
  kTagRead = 3,     // received and read (the readers list 1 and 3 together)
  kTagNotSent = 4,  // sent copy: the network refused the message for this receiver
  kTagDraft = 5,    // saved with the save command, never sent
};

// Memory stores of messages (Mem_Store). Neither ever holds more than its capacity
// (sim_cap_num_flag, nv_cap_num_flag); the full flags (sim_full_flag, nv_full_flag) are
// "TRUE" while it is reached.
inline constexpr int32_t kStoreSim = 2;
inline constexpr int32_t kStoreNv = 3;

// Command 103 (modify tag) marks the message with the given id as read: tag 1 becomes 3.
// A message with any other tag keeps it.

// ---- Command 102, delete: delete_arg1 selects what goes ------------------------------
enum DeleteMode : uint32_t {
  kDeleteById = 0,          // delete_arg2 = n (1 to kDeleteMaxIds); delete_list = n 32-bit ids
  kDeleteByStore = 1,       // delete_arg2 = MemStore (2 or 3): every message of the store
  kDeleteByTag = 2,         // delete_arg2 = status code: every message with it, both stores
  kDeleteByStoreAndTag = 3, // delete_arg2 = MemStore; first 32 bits of delete_list = tag
};
inline constexpr size_t kDeleteMaxIds = NUV_SMS_DELETE_LIST_SIZE / sizeof(uint32_t);  // 1050

// ---- Command 105, delete for the Vorn client: the first value selects ----------------
enum VornDeleteMode : uint16_t {
  kVornDeleteOne = 0,    // second value = the id of the message
  kVornDeleteAll = 1,    // every message of both stores; second value unused
  kVornDeleteStore = 2,  // second value = MemStore (2 or 3)
};

// ---- PbmDeleteRequest, the payload of phonebook command 3 --------------------------------
// Store codes: NUV_PBM_STORE_NV (1) the device's phonebook, kPbmStoreSim (2) the SIM's.
inline constexpr int32_t kPbmStoreSim = 2;

// Why the PBM service refused the last phonebook write (a text in pbm_param, written
// before pbm_write_flag becomes 3, emptied by a write it takes): "\"abc\" is no phone
// number". A name of nuv-simd's own.
inline constexpr char kPbmWriteRefusal[] = "nuvsimd_pbm_write_refusal";

// The number types (type of number and numbering plan, GSM 04.08) a SIM phonebook
// entry may carry: 129 unknown, 145 international (a number with a leading "+"),
// 161 national, 177 network specific, 193 subscriber, 128 and 144 with no plan.
inline constexpr int32_t kNumberTypes[] = {128, 129, 144, 145, 160, 161, 177, 193};
inline constexpr int32_t kTypeUnknown = 129;
inline constexpr int32_t kTypeInternational = 145;
inline constexpr size_t kPbmDeleteMaxIndexes = 500;
// The fields of the request's bytes, copied in and out with memcpy.
struct PbmDeleteFields {
  int32_t store;                          // the store code
  uint32_t count;                         // n, 0 to 500; 0 deletes every entry of the store
  int32_t indexes[kPbmDeleteMaxIndexes];  // n indexes (slot numbers), the rest zero
};
static_assert(sizeof(PbmDeleteFields) == sizeof(PbmDeleteRequest));
static_assert(offsetof(PbmDeleteFields, count) == 4);
static_assert(offsetof(PbmDeleteFields, indexes) == 8);

// The simulated SIM phonebook and the device's own phonebook (NUV_PBM_NV_CAPACITY
// entries). A name's length is taken
// in the SIM's coding (nuvtools::sim_text_size, tools/common/sim_text.h): a byte per
// character of a name in the SIM's 8-bit alphabet, else two per UTF-16 unit. A full store
// takes no new entry.
inline constexpr int32_t kDefaultSimPbmCapacity = 250;  // pbm_sim_cap
inline constexpr int32_t kDefaultSimNumberMax = 20;     // sim_num_max_len, characters
inline constexpr int32_t kDefaultSimNameMax = 14;       // sim_name_max_len, bytes

// ---- UssdRequest, the payload of USSD commands 1 and 2 -----------------------------------
inline constexpr uint32_t kUssdCodingText = 1;
// The fields of the request's bytes, copied in and out with memcpy.
struct UssdRequestFields {
  uint32_t coding;  // kUssdCodingText (UTF-8); the simulator refuses any other
  uint32_t length;  // length of the text in bytes, 1 to kUssdTextMax
  char text[NUV_USSD_REQUEST_SIZE - 8];  // the text, zero-padded
};
static_assert(sizeof(UssdRequestFields) == sizeof(UssdRequest));
static_assert(offsetof(UssdRequestFields, length) == 4);
static_assert(offsetof(UssdRequestFields, text) == 8);
inline constexpr size_t kUssdTextMax = sizeof(UssdRequestFields::text) - 1;  // 183

// ---- The ussd row as the simulated USSD service writes it -----------------------------
// Every command resets the row first (a new, larger Id), then writes the outcome. The
// client's reader (NUV_USSD_GetUssdContent_For_Vorn) returns Result, Error and Data but
// not Action, so Result alone tells a client where the dialogue stands.
enum UssdResult : int32_t {
  kUssdPending = 0,   // the reset row: the network has not answered yet
  kUssdEnded = 1,     // Data holds the network's answer; the dialogue is over
  kUssdWaiting = 2,   // Data holds the network's prompt; it waits for NUV_USSD_Ans_Ussd
  kUssdCancelled = 3, // the dialogue was cancelled
  kUssdFailed = 4,    // Error says why; Data says it in words
};
enum UssdError : int32_t {
  kUssdErrNone = 0,
  kUssdErrUnknownCode = 1,  // the network knows no such service code
  kUssdErrNoDialogue = 2,   // an answer or cancel without an open dialogue
  kUssdErrBadRequest = 3,   // the request block was not understood
};
// Action, for readers of the row itself: 0 the dialogue is over, 1 an answer is awaited,
// 2 the dialogue was cancelled.
enum UssdAction : int32_t {
  kUssdActionEnd = 0,
  kUssdActionReply = 1,
  kUssdActionClosed = 2,
};

// ---- The three status bytes of an indication (offsets 44 to 46 of the IPC message) ----
//   byte 0: 1 when the SMS service is ready, else 0
//   byte 1: the event: 0 none (status request), 1 new message, 2 status report,
//           3 send finished, 4 WAP push stored
//   byte 2: the number of unread messages in the device's store, at most 255
enum IndEvent : uint8_t {
  kIndNone = 0,
  kIndNewMessage = 1,
  kIndStatusReport = 2,
  kIndSendDone = 3,
  kIndWapPush = 4,
};
inline constexpr int kIpcModule = 17;

}  // namespace nuvsim

#endif
