#include "tools/simd/wire.h"

#include "tools/common/sim_model.h"

namespace simd::wire {
namespace {

// Offsets of SmsCmdBuf.
constexpr size_t kMsgId = 4;
constexpr size_t kMsgReceiverCount = 8;
constexpr size_t kMsgReceivers = 9;
constexpr size_t kReceiverWidth = 41;
constexpr size_t kMaxReceivers = 5;
constexpr size_t kMsgContent = 214;
constexpr size_t kMsgContentWidth = 800;
constexpr size_t kMsgLen = 1014;
constexpr size_t kMsgDcs = 1020;
constexpr size_t kMsgExtra = 1028;
constexpr size_t kSettingsSca = 4;
constexpr size_t kSettingsScaWidth = 32;
constexpr size_t kSettingsValid = 36;
constexpr size_t kSettingsReport = 37;
constexpr size_t kDeleteArg1 = 8;
constexpr size_t kDeleteArg2 = 12;
constexpr size_t kDeleteList = 16;

// Offsets of PbmRecord, from the start of the buffer (the record sits at offset 4).
constexpr size_t kPbm = 4;

bool need(const Bytes& b, size_t size, std::string& why) {
  if (b.size() >= size) return true;
  why = "buffer of " + std::to_string(b.size()) + " bytes, " + std::to_string(size) +
        " needed";
  return false;
}

bool text_field(const Bytes& b, size_t offset, size_t width, const char* name,
                std::string& out, std::string& why) {
  FieldText t = field_text(b, offset, width);
  if (!t.terminated) {
    why = std::string(name) + " field has no terminating zero";
    return false;
  }
  out = std::move(t.text);
  return true;
}

}  // namespace

uint32_t le32(const Bytes& b, size_t offset) {
  if (offset > b.size() || b.size() - offset < 4) return 0;
  return static_cast<uint32_t>(b[offset]) | static_cast<uint32_t>(b[offset + 1]) << 8 |
         static_cast<uint32_t>(b[offset + 2]) << 16 | static_cast<uint32_t>(b[offset + 3]) << 24;
}

uint16_t le16(const Bytes& b, size_t offset) {
  if (offset > b.size() || b.size() - offset < 2) return 0;
  return static_cast<uint16_t>(b[offset] | b[offset + 1] << 8);
}

FieldText field_text(const Bytes& b, size_t offset, size_t width) {
  FieldText out;
  if (offset >= b.size()) return out;
  if (width > b.size() - offset) width = b.size() - offset;
  for (size_t i = 0; i < width; ++i) {
    if (b[offset + i] == 0) {
      out.terminated = true;
      return out;
    }
    out.text.push_back(static_cast<char>(b[offset + i]));
  }
  return out;
}

bool command_code(const Bytes& b, uint32_t& code) {
  if (b.size() < 4) return false;
  code = le32(b, 0);
  return true;
}

bool parse_message(const Bytes& b, OutgoingMessage& out, std::string& why) {
  if (!need(b, nuvsim::kSmsCmdSize, why)) return false;
  out = OutgoingMessage{};
  out.id = le32(b, kMsgId);
  size_t count = b[kMsgReceiverCount];
  if (count > kMaxReceivers) {
    why = "receiver_count " + std::to_string(count) + " above 5";
    return false;
  }
  for (size_t i = 0; i < count; ++i) {
    std::string number;
    if (!text_field(b, kMsgReceivers + i * kReceiverWidth, kReceiverWidth, "receiver", number,
                    why)) {
      return false;
    }
    out.receivers.push_back(std::move(number));
  }
  size_t len = le16(b, kMsgLen);
  if (len > kMsgContentWidth) {
    why = "msg_len " + std::to_string(len) + " above 800";
    return false;
  }
  out.dcs = le32(b, kMsgDcs);
  const uint8_t* content = b.data() + kMsgContent;
  if (out.dcs == 1) {
    out.units.assign(content, content + len);
  } else if (out.dcs == 2) {
    if (len % 2 != 0) {
      why = "UCS-2 text of odd length " + std::to_string(len);
      return false;
    }
    for (size_t i = 0; i < len; i += 2) {
      out.units.push_back(static_cast<uint16_t>(content[i] << 8 | content[i + 1]));
    }
  } else {
    why = "unknown dcs " + std::to_string(out.dcs);
    return false;
  }
  for (size_t i = 0; i < out.extra.size(); ++i) out.extra[i] = b[kMsgExtra + i];
  return true;
}

bool parse_settings(const Bytes& b, SettingsCommand& out, std::string& why) {
  if (!need(b, nuvsim::kSmsCmdSize, why)) return false;
  // The field is 32 bytes of zero-padded text; all 32 may be used.
  out.sca = field_text(b, kSettingsSca, kSettingsScaWidth).text;
  out.valid = b[kSettingsValid];
  out.report_switch = b[kSettingsReport];
  return true;
}

bool parse_delete(const Bytes& b, DeleteCommand& out, std::string& why) {
  if (!need(b, nuvsim::kSmsCmdSize, why)) return false;
  out.arg1 = le32(b, kDeleteArg1);
  out.arg2 = le16(b, kDeleteArg2);
  out.list.clear();
  for (size_t i = 0; i < nuvsim::kDeleteMaxIds; ++i) out.list.push_back(le32(b, kDeleteList + 4 * i));
  return true;
}

bool parse_vorn_delete(const Bytes& b, VornDeleteCommand& out, std::string& why) {
  if (!need(b, nuvsim::kSmsCmdSize, why)) return false;
  out.mode = le16(b, kDeleteArg2);
  out.value = le32(b, kDeleteList);
  return true;
}

bool parse_u32_at4(const Bytes& b, uint32_t& out, std::string& why) {
  if (!need(b, 8, why)) return false;
  out = le32(b, 4);
  return true;
}

bool parse_pbm_record(const Bytes& b, PbmEntry& out, std::string& why) {
  if (!need(b, nuvsim::kPbmCmdSize, why)) return false;
  out = PbmEntry{};
  out.index = static_cast<int32_t>(le32(b, kPbm + 4));
  out.store = static_cast<int32_t>(le32(b, kPbm + 8));
  out.type = static_cast<int32_t>(le32(b, kPbm + 144));
  return text_field(b, kPbm + 12, 89, "name", out.name, why) &&
         text_field(b, kPbm + 101, 43, "number", out.number, why) &&
         text_field(b, kPbm + 148, 41, "anr", out.anr, why) &&
         text_field(b, kPbm + 189, 41, "anr1", out.anr1, why) &&
         text_field(b, kPbm + 230, 41, "anr2", out.anr2, why) &&
         text_field(b, kPbm + 271, 61, "email", out.email, why) &&
         text_field(b, kPbm + 332, 89, "sne", out.sne, why) &&
         text_field(b, kPbm + 421, 43, "groups", out.groups, why);
}

bool parse_pbm_delete(const Bytes& b, PbmDelete& out, std::string& why) {
  if (!need(b, nuvsim::kPbmCmdSize, why)) return false;
  out = PbmDelete{};
  out.store = static_cast<int32_t>(le32(b, kPbm));
  uint32_t count = le32(b, kPbm + 4);
  if (count > nuvsim::kPbmDeleteMaxIndexes) {
    why = "index count " + std::to_string(count) + " above 500";
    return false;
  }
  for (uint32_t i = 0; i < count; ++i) {
    out.indexes.push_back(static_cast<int32_t>(le32(b, kPbm + 8 + 4 * i)));
  }
  return true;
}

bool parse_ussd_request(const Bytes& b, std::string& text, std::string& why) {
  if (!need(b, nuvsim::kUssdCmdSize, why)) return false;
  uint32_t coding = le32(b, 4);
  uint32_t length = le32(b, 8);
  if (coding != nuvsim::kUssdCodingText) {
    why = "unknown USSD coding " + std::to_string(coding);
    return false;
  }
  if (length == 0 || length > nuvsim::kUssdTextMax) {
    why = "USSD text length " + std::to_string(length) + " outside 1 to 183";
    return false;
  }
  FieldText t = field_text(b, 4 + nuvsim::kUssdTextOffset, length);
  text = t.text;  // stops at a zero inside the given length
  if (text.empty()) {
    why = "empty USSD text";
    return false;
  }
  return true;
}

}  // namespace simd::wire
