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

namespace nuvsim {

// ---- Device paths (under the root folder) --------------------------------------------
inline constexpr const char kSmsDbDir[] = "/nuv/nuvconf/sms/sms_db";
inline constexpr const char kPbmDbDir[] = "/nuv/nuvconf/sms/pbm_db";
inline constexpr const char kUssdDbDir[] = "/nuv/nuvconf/sms/ussddb";
inline constexpr const char kSmsDb[] = "/nuv/nuvconf/sms/sms_db/sms.db";
inline constexpr const char kPbmDb[] = "/nuv/nuvconf/sms/pbm_db/pbm.db";
inline constexpr const char kUssdDb[] = "/nuv/nuvconf/sms/ussddb/ussd.db";
inline constexpr const char kSocketDir[] = "/media/nuv/nuv_socket";
inline constexpr const char kWmsSocket[] = "/media/nuv/nuv_socket/nuv_wms_sms";
inline constexpr const char kPbmSocket[] = "/media/nuv/nuv_socket/nuv_pbm";
inline constexpr const char kUssdSocket[] = "/media/nuv/nuv_socket/nuv_ussd";
inline constexpr const char kLogDir[] = "/var/log/nuv";
// The simulator's own control socket, through which `nuv-simd inject` hands it inbound
// traffic. It is no device interface; the library never uses it.
inline constexpr const char kControlSocket[] = "/media/nuv/nuv_socket/nuv_simd_ctl";
// Held (flock) by the running simulator, so that two never share one root.
inline constexpr const char kLockFile[] = "/nuv-simd.lock";

// Longest root folder: the longest socket path must fit a sockaddr_un (108 bytes).
inline constexpr size_t kMaxRootLength = 107 - (sizeof kControlSocket - 1) - 16;

// ---- Sizes of the command buffers -----------------------------------------------------
inline constexpr size_t kSmsCmdSize = 4216;
inline constexpr size_t kPbmCmdSize = 13220;
inline constexpr size_t kUssdCmdSize = 2220;

// Code 0 on any of the three sockets is a probe: the WMS service defines it as its test
// command, and the simulated PBM and USSD services accept it as well and do nothing.
// nuvctl sends it to learn whether a service listens at all.
inline constexpr uint32_t kProbeCode = 0;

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
  kDeleteById = 0,          // delete_arg2 = n (1 to 1050); delete_list = n 32-bit ids
  kDeleteByStore = 1,       // delete_arg2 = MemStore (2 or 3): every message of the store
  kDeleteByTag = 2,         // delete_arg2 = status code: every message with it, both stores
  kDeleteByStoreAndTag = 3, // delete_arg2 = MemStore; first 32 bits of delete_list = tag
};
inline constexpr size_t kDeleteListSize = 4200;
inline constexpr size_t kDeleteMaxIds = kDeleteListSize / 4;

// ---- Command 105, delete for the Vorn client: the first value selects ----------------
enum VornDeleteMode : uint16_t {
  kVornDeleteOne = 0,    // second value = the id of the message
  kVornDeleteAll = 1,    // every message of both stores; second value unused
  kVornDeleteStore = 2,  // second value = MemStore (2 or 3)
};

// ---- PbmDeleteRequest (2008 bytes), the payload of phonebook command 3 ---------------
//   offset 0, 4 bytes: store code (1 the device's phonebook, 2 the SIM's)
//   offset 4, 4 bytes: count n of indexes, 0 to 500; 0 deletes every entry of the store
//   offset 8, 2000 bytes: n indexes (slot numbers), 32-bit each, the rest zero
inline constexpr size_t kPbmDeleteRequestSize = 2008;
inline constexpr size_t kPbmDeleteMaxIndexes = 500;
inline constexpr int32_t kPbmStoreNv = 1;
inline constexpr int32_t kPbmStoreSim = 2;

// PbmRecord (464 bytes) offsets, as the write command carries it.
inline constexpr size_t kPbmRecordSize = 464;

// The simulated SIM phonebook and the device's own phonebook. A name's length is taken
// in the SIM's coding (nuvtools::sim_text_size, tools/common/sim_text.h): a byte per
// character of a name in the SIM's 8-bit alphabet, else two per UTF-16 unit. A full store
// takes no new entry.
inline constexpr int32_t kDefaultSimPbmCapacity = 250;  // pbm_sim_cap
inline constexpr int32_t kDefaultSimNumberMax = 20;     // sim_num_max_len, characters
inline constexpr int32_t kDefaultSimNameMax = 14;       // sim_name_max_len, bytes
inline constexpr int32_t kNvPbmCapacity = 500;

// ---- UssdRequest (192 bytes), the payload of USSD commands 1 and 2 -------------------
//   offset 0, 4 bytes: coding, 1 = text (UTF-8); the simulator refuses any other
//   offset 4, 4 bytes: length of the text in bytes, 1 to 183
//   offset 8, 184 bytes: the text, zero-padded
inline constexpr size_t kUssdRequestSize = 192;
inline constexpr uint32_t kUssdCodingText = 1;
inline constexpr size_t kUssdTextOffset = 8;
inline constexpr size_t kUssdTextMax = 183;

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
