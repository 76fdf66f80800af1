// The command buffers as the simulated services read them. A datagram is taken only when
// its length is exactly that of the service's command buffer; it is then copied into the
// public struct (SmsCmdBuf, PbmCmdBuf, UssdCmdBuf) and read through its fields. Nothing
// in the buffer is trusted: every count and length is checked before it is used, and
// every text field that must end within its width is checked for its terminating zero.
// A field that breaks its rules makes the command malformed, with a reason for the log.
#ifndef NUV_TOOLS_SIMD_SERVICES_WIRE_H
#define NUV_TOOLS_SIMD_SERVICES_WIRE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "tools/common/sim_model.h"

namespace simd::wire {

using Bytes = std::vector<uint8_t>;

// The command code of any of the three buffers (offset 0); false when under 4 bytes.
bool command_code(const Bytes& b, uint32_t& code);

// Copies a datagram of exactly the buffer's size into `out`; otherwise false, with the
// reason in `why`.
bool load(const Bytes& b, SmsCmdBuf& out, std::string& why);
bool load(const Bytes& b, PbmCmdBuf& out, std::string& why);
bool load(const Bytes& b, UssdCmdBuf& out, std::string& why);

// ---- SMS (SmsCmdBuf) --------------------------------------------------------------------

// SmsMsgStruct of commands 100 and 101: the text as UCS-2 units (7-bit bytes become one
// unit each), the coding, the receivers of the filled slots.
struct OutgoingMessage {
  uint32_t id = 0;
  uint32_t dcs = 0;  // NUV_SMS_DCS_7BIT or NUV_SMS_DCS_UCS2
  std::vector<std::string> receivers;
  std::vector<uint16_t> units;
  std::array<uint8_t, NUV_SMS_EXTRA_SIZE> extra{};
};
bool parse_message(const Bytes& b, OutgoingMessage& out, std::string& why);

// Command 2. The address is the text up to the first zero, all 32 bytes when there is
// none.
struct SettingsCommand {
  std::string sca;
  uint8_t valid = 0;
  uint8_t report_switch = 0;
};
bool parse_settings(const Bytes& b, SettingsCommand& out, std::string& why);

// Command 102: delete_arg1, delete_arg2 and delete_list as 32-bit words.
struct DeleteCommand {
  uint32_t arg1 = 0;
  uint16_t arg2 = 0;
  std::vector<uint32_t> list;  // all nuvsim::kDeleteMaxIds words of delete_list
};
bool parse_delete(const Bytes& b, DeleteCommand& out, std::string& why);

// Command 105: the first value (delete_arg2) and the second (the first 32 bits of
// delete_list).
struct VornDeleteCommand {
  uint16_t mode = 0;
  uint32_t value = 0;
};
bool parse_vorn_delete(const Bytes& b, VornDeleteCommand& out, std::string& why);

// Command 0: the test byte. Command 103: the message id.
bool parse_test(const Bytes& b, uint8_t& out, std::string& why);
bool parse_tag(const Bytes& b, uint32_t& out, std::string& why);

// ---- Phonebook (PbmCmdBuf) --------------------------------------------------------------

// PbmRecord of command 2, as sent; every text field ends within its width.
bool parse_pbm_record(const Bytes& b, PbmRecord& out, std::string& why);

// PbmDeleteRequest of command 3 (nuvsim::PbmDeleteFields).
struct PbmDelete {
  int32_t store = 0;
  std::vector<int32_t> indexes;  // empty: every entry of the store
};
bool parse_pbm_delete(const Bytes& b, PbmDelete& out, std::string& why);

// ---- USSD (UssdCmdBuf) ------------------------------------------------------------------

// UssdRequest of commands 1 and 2 (nuvsim::UssdRequestFields): the text, 1 to
// nuvsim::kUssdTextMax bytes, never empty; it ends at a zero inside the given length.
bool parse_ussd_request(const Bytes& b, std::string& text, std::string& why);

}  // namespace simd::wire

#endif
