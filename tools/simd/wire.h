// The command buffers as the services read them: raw bytes at fixed offsets, little-endian
// integers, fixed-width text fields. Every reader checks the buffer's size first and
// trusts no length or count inside it; a field that breaks its rules makes the command
// malformed, with a reason for the log.
#ifndef NUV_TOOLS_SIMD_WIRE_H
#define NUV_TOOLS_SIMD_WIRE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simd::wire {

using Bytes = std::vector<uint8_t>;

uint32_t le32(const Bytes& b, size_t offset);  // 0 when the field lies outside b
uint16_t le16(const Bytes& b, size_t offset);

// A fixed-width text field: the bytes up to the first zero. `terminated` is false when
// the field has no zero byte (the text is then the whole field).
struct FieldText {
  std::string text;
  bool terminated = false;
};
FieldText field_text(const Bytes& b, size_t offset, size_t width);

// The command code of any of the three buffers (offset 0); false when under 4 bytes.
bool command_code(const Bytes& b, uint32_t& code);

// ---- SMS (SmsCmdBuf, 4216 bytes) ------------------------------------------------------

// SmsMsgStruct of commands 100 and 101: the text as UCS-2 units (7-bit bytes become one
// unit each), the coding, the receivers of the filled slots.
struct OutgoingMessage {
  uint32_t id = 0;
  uint32_t dcs = 0;  // 1 7-bit, 2 UCS-2
  std::vector<std::string> receivers;
  std::vector<uint16_t> units;
  std::array<uint8_t, 24> extra{};
};
bool parse_message(const Bytes& b, OutgoingMessage& out, std::string& why);

// Command 2.
struct SettingsCommand {
  std::string sca;
  uint8_t valid = 0;
  uint8_t report_switch = 0;
};
bool parse_settings(const Bytes& b, SettingsCommand& out, std::string& why);

// Command 102: delete_arg1, delete_arg2 and the first `words` 32-bit words of the list.
struct DeleteCommand {
  uint32_t arg1 = 0;
  uint16_t arg2 = 0;
  std::vector<uint32_t> list;  // all 1050 words of delete_list
};
bool parse_delete(const Bytes& b, DeleteCommand& out, std::string& why);

// Command 105: the first value (16 bits at offset 12) and the second (32 at offset 16).
struct VornDeleteCommand {
  uint16_t mode = 0;
  uint32_t value = 0;
};
bool parse_vorn_delete(const Bytes& b, VornDeleteCommand& out, std::string& why);

// Command 103: the id at offset 4. Command 0: the test byte at offset 4.
bool parse_u32_at4(const Bytes& b, uint32_t& out, std::string& why);

// ---- Phonebook (PbmCmdBuf, 13220 bytes) -----------------------------------------------

// PbmRecord of command 2, every text field checked for its terminating zero.
struct PbmEntry {
  int32_t index = 0;
  int32_t store = 0;
  int32_t type = 0;
  std::string name, number, anr, anr1, anr2, email, sne, groups;
};
bool parse_pbm_record(const Bytes& b, PbmEntry& out, std::string& why);

// PbmDeleteRequest of command 3 (layout in tools/common/sim_model.h).
struct PbmDelete {
  int32_t store = 0;
  std::vector<int32_t> indexes;  // empty: every entry of the store
};
bool parse_pbm_delete(const Bytes& b, PbmDelete& out, std::string& why);

// ---- USSD (UssdCmdBuf, 2220 bytes) ----------------------------------------------------

// UssdRequest of commands 1 and 2 (layout in tools/common/sim_model.h): the text.
bool parse_ussd_request(const Bytes& b, std::string& text, std::string& why);

}  // namespace simd::wire

#endif
