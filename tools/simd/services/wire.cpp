#include "tools/simd/services/wire.h"

#include <cstring>

namespace simd::wire {
namespace {

template <class Buf>
bool load_exact(const Bytes& b, Buf& out, std::string& why) {
  if (b.size() != sizeof out) {
    why = "buffer of " + std::to_string(b.size()) + " bytes, not " + std::to_string(sizeof out);
    return false;
  }
  std::memcpy(&out, b.data(), sizeof out);
  return true;
}

// The text of a field of N bytes that must end within them.
template <size_t N>
bool terminated_text(const char (&field)[N], const char* name, std::string& out,
                     std::string& why) {
  const void* zero = std::memchr(field, '\0', N);
  if (zero == nullptr) {
    why = std::string(name) + " field has no terminating zero";
    return false;
  }
  out.assign(field, static_cast<const char*>(zero));
  return true;
}

template <size_t N>
bool check_terminated(const char (&field)[N], const char* name, std::string& why) {
  if (std::memchr(field, '\0', N) != nullptr) return true;
  why = std::string(name) + " field has no terminating zero";
  return false;
}

}  // namespace

bool command_code(const Bytes& b, uint32_t& code) {
  if (b.size() < sizeof code) return false;
  std::memcpy(&code, b.data(), sizeof code);
  return true;
}

bool load(const Bytes& b, SmsCmdBuf& out, std::string& why) { return load_exact(b, out, why); }
bool load(const Bytes& b, PbmCmdBuf& out, std::string& why) { return load_exact(b, out, why); }
bool load(const Bytes& b, UssdCmdBuf& out, std::string& why) { return load_exact(b, out, why); }

bool parse_message(const Bytes& b, OutgoingMessage& out, std::string& why) {
  SmsCmdBuf buf;
  if (!load(b, buf, why)) return false;
  const SmsMsgStruct& m = buf.u.msg;
  out = OutgoingMessage{};
  out.id = m.id;
  if (m.receiver_count > NUV_SMS_MAX_RECEIVERS) {
    why = "receiver_count " + std::to_string(m.receiver_count) + " above " +
          std::to_string(NUV_SMS_MAX_RECEIVERS);
    return false;
  }
  for (size_t i = 0; i < m.receiver_count; ++i) {
    std::string number;
    if (!terminated_text(m.receivers[i], "receiver", number, why)) return false;
    out.receivers.push_back(std::move(number));
  }
  if (m.msg_len > NUV_SMS_MSG_CONTENT_SIZE) {
    why = "msg_len " + std::to_string(m.msg_len) + " above " +
          std::to_string(NUV_SMS_MSG_CONTENT_SIZE);
    return false;
  }
  out.dcs = m.dcs;
  if (m.dcs == NUV_SMS_DCS_7BIT) {
    out.units.assign(m.content, m.content + m.msg_len);
  } else if (m.dcs == NUV_SMS_DCS_UCS2) {
    if (m.msg_len % 2 != 0) {
      why = "UCS-2 text of odd length " + std::to_string(m.msg_len);
      return false;
    }
    for (size_t i = 0; i < m.msg_len; i += 2) {
      out.units.push_back(static_cast<uint16_t>(m.content[i] << 8 | m.content[i + 1]));
    }
  } else {
    why = "unknown dcs " + std::to_string(m.dcs);
    return false;
  }
  std::memcpy(out.extra.data(), m.extra, sizeof m.extra);
  return true;
}

bool parse_settings(const Bytes& b, SettingsCommand& out, std::string& why) {
  SmsCmdBuf buf;
  if (!load(b, buf, why)) return false;
  const SmsCfgParaBlock& c = buf.u.cfg;
  // The field is 32 bytes of zero-padded text; all 32 may be used.
  out.sca.assign(c.sca, ::strnlen(c.sca, sizeof c.sca));
  out.valid = c.valid;
  out.report_switch = c.report_switch;
  return true;
}

bool parse_delete(const Bytes& b, DeleteCommand& out, std::string& why) {
  SmsCmdBuf buf;
  if (!load(b, buf, why)) return false;
  const SmsDeleteBlock& d = buf.u.del;
  out.arg1 = d.delete_arg1;
  out.arg2 = d.delete_arg2;
  static_assert(sizeof d.delete_list == nuvsim::kDeleteMaxIds * sizeof(uint32_t));
  out.list.assign(nuvsim::kDeleteMaxIds, 0);
  std::memcpy(out.list.data(), d.delete_list, sizeof d.delete_list);
  return true;
}

bool parse_vorn_delete(const Bytes& b, VornDeleteCommand& out, std::string& why) {
  SmsCmdBuf buf;
  if (!load(b, buf, why)) return false;
  out.mode = buf.u.del.delete_arg2;
  std::memcpy(&out.value, buf.u.del.delete_list, sizeof out.value);
  return true;
}

bool parse_test(const Bytes& b, uint8_t& out, std::string& why) {
  SmsCmdBuf buf;
  if (!load(b, buf, why)) return false;
  out = buf.u.test_byte;
  return true;
}

bool parse_tag(const Bytes& b, uint32_t& out, std::string& why) {
  SmsCmdBuf buf;
  if (!load(b, buf, why)) return false;
  out = buf.u.id;
  return true;
}

bool parse_pbm_record(const Bytes& b, PbmRecord& out, std::string& why) {
  PbmCmdBuf buf;
  if (!load(b, buf, why)) return false;
  PbmRecord r;
  static_assert(sizeof r <= sizeof buf.payload);
  std::memcpy(&r, buf.payload, sizeof r);
  if (!check_terminated(r.name, "name", why) || !check_terminated(r.number, "number", why) ||
      !check_terminated(r.anr, "anr", why) || !check_terminated(r.anr1, "anr1", why) ||
      !check_terminated(r.anr2, "anr2", why) || !check_terminated(r.email, "email", why) ||
      !check_terminated(r.sne, "sne", why) || !check_terminated(r.groups, "groups", why)) {
    return false;
  }
  out = r;
  return true;
}

bool parse_pbm_delete(const Bytes& b, PbmDelete& out, std::string& why) {
  PbmCmdBuf buf;
  if (!load(b, buf, why)) return false;
  nuvsim::PbmDeleteFields f;
  static_assert(sizeof f <= sizeof buf.payload);
  std::memcpy(&f, buf.payload, sizeof f);
  out = PbmDelete{};
  out.store = f.store;
  if (f.count > nuvsim::kPbmDeleteMaxIndexes) {
    why = "index count " + std::to_string(f.count) + " above " +
          std::to_string(nuvsim::kPbmDeleteMaxIndexes);
    return false;
  }
  out.indexes.assign(f.indexes, f.indexes + f.count);
  return true;
}

bool parse_ussd_request(const Bytes& b, std::string& text, std::string& why) {
  UssdCmdBuf buf;
  if (!load(b, buf, why)) return false;
  nuvsim::UssdRequestFields f;
  static_assert(sizeof f <= sizeof buf.payload);
  std::memcpy(&f, buf.payload, sizeof f);
  if (f.coding != nuvsim::kUssdCodingText) {
    why = "unknown USSD coding " + std::to_string(f.coding);
    return false;
  }
  if (f.length == 0 || f.length > nuvsim::kUssdTextMax) {
    why = "USSD text length " + std::to_string(f.length) + " outside 1 to " +
          std::to_string(nuvsim::kUssdTextMax);
    return false;
  }
  text.assign(f.text, ::strnlen(f.text, f.length));  // stops at a zero inside the length
  if (text.empty()) {
    why = "empty USSD text";
    return false;
  }
  return true;
}

}  // namespace simd::wire
