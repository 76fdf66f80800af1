// The simulated services' parsing of command datagrams (tools/simd/services/wire.cpp) on any bytes
// of any length. Every parser reads the datagram, held in heap memory of exactly its
// size, so that a read past its end is a finding; what a parser accepts keeps the rules it
// checks, and what it returns is what the datagram holds.
//
// The first byte of the input chooses the datagram: 0 the rest as it is (any length);
// 1, 2, 3 the rest cut or zero-padded to the size of SmsCmdBuf, PbmCmdBuf, UssdCmdBuf,
// so that the paths behind the size check are reached at once.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

#include "fuzz/support/fuzz_db.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "tools/common/sim_model.h"
#include "tools/simd/services/wire.h"

namespace {

namespace wire = simd::wire;

// The text of a field as the parsers must see it: the bytes before the first zero.
bool no_zero(const std::string& s) { return s.find('\0') == std::string::npos; }

// Copies the field out instead of casting a pointer into the buffer, since an offset in a byte
// vector need not be aligned for Field. It checks no bounds: callers first establish that the
// datagram is large enough for offset plus sizeof(Field).
template <class Field>
Field read_at(const wire::Bytes& b, size_t offset) {
  Field f;
  std::memcpy(&f, b.data() + offset, sizeof f);
  return f;
}

// Runs each SMS parser on the same bytes, whatever command code they carry, and compares the
// results with fields read independently from the raw datagram. parse_message may also refuse a
// datagram of the right size, so success only implies whole; the other parsers must succeed
// exactly when whole is true.
void check_sms(const wire::Bytes& b) {
  const bool whole = b.size() == sizeof(SmsCmdBuf);
  std::string why;
  {
    wire::OutgoingMessage m;
    bool ok = wire::parse_message(b, m, why);
    NUVFUZZ_CHECK(ok || !why.empty());
    if (ok) {
      NUVFUZZ_CHECK(whole);
      const auto msg = read_at<SmsMsgStruct>(b, offsetof(SmsCmdBuf, u.msg));
      NUVFUZZ_CHECK(m.id == msg.id);
      // Tying the vector's size to receiver_count and then to the maximum also keeps the indexing
      // of msg.receivers below within the array.
      NUVFUZZ_CHECK(m.receivers.size() == msg.receiver_count);
      NUVFUZZ_CHECK(m.receivers.size() <= NUV_SMS_MAX_RECEIVERS);
      for (size_t i = 0; i < m.receivers.size(); ++i) {
        // The strict bound leaves room for the terminator read two lines below. Together the three
        // checks prove a cut at the first zero: "123" must have size 3 and a zero at index 3.
        NUVFUZZ_CHECK(m.receivers[i].size() < NUV_SMS_RECEIVER_SIZE && no_zero(m.receivers[i]));
        NUVFUZZ_CHECK(std::memcmp(m.receivers[i].data(), msg.receivers[i], m.receivers[i].size()) == 0);
        NUVFUZZ_CHECK(msg.receivers[i][m.receivers[i].size()] == '\0');
      }
      NUVFUZZ_CHECK(msg.msg_len <= NUV_SMS_MSG_CONTENT_SIZE);
      NUVFUZZ_CHECK(m.dcs == msg.dcs);
      if (m.dcs == NUV_SMS_DCS_7BIT) {
        NUVFUZZ_CHECK(m.units.size() == msg.msg_len);
        for (size_t i = 0; i < m.units.size(); ++i) NUVFUZZ_CHECK(m.units[i] == msg.content[i]);
      } else {
        NUVFUZZ_CHECK(m.dcs == NUV_SMS_DCS_UCS2);
        // Doubling the unit count rules out an odd msg_len: 5 bytes can match no number of units.
        // Units are stored high byte first, so 0x04 0x1F must give 0x041F.
        NUVFUZZ_CHECK(m.units.size() * 2 == msg.msg_len);
        for (size_t i = 0; i < m.units.size(); ++i) {
          NUVFUZZ_CHECK(m.units[i] == (msg.content[2 * i] << 8 | msg.content[2 * i + 1]));
        }
      }
      NUVFUZZ_CHECK(std::memcmp(m.extra.data(), msg.extra, sizeof msg.extra) == 0);
    }
  }
  why.clear();
  {
    wire::SettingsCommand s;
    bool ok = wire::parse_settings(b, s, why);
    NUVFUZZ_CHECK(ok == whole);
    if (ok) {
      const auto cfg = read_at<SmsCfgParaBlock>(b, offsetof(SmsCmdBuf, u.cfg));
      NUVFUZZ_CHECK(s.sca.size() <= NUV_SMS_SCA_SIZE && no_zero(s.sca));
      NUVFUZZ_CHECK(std::memcmp(s.sca.data(), cfg.sca, s.sca.size()) == 0);
      // Unlike a receiver, this text may fill its field with no terminator. The size test comes
      // first so that a full field is not indexed one past its end.
      NUVFUZZ_CHECK(s.sca.size() == NUV_SMS_SCA_SIZE || cfg.sca[s.sca.size()] == '\0');
      NUVFUZZ_CHECK(s.valid == cfg.valid && s.report_switch == cfg.report_switch);
    }
  }
  {
    wire::DeleteCommand d;
    bool ok = wire::parse_delete(b, d, why);
    NUVFUZZ_CHECK(ok == whole);
    if (ok) {
      const auto del = read_at<SmsDeleteBlock>(b, offsetof(SmsCmdBuf, u.del));
      NUVFUZZ_CHECK(d.arg1 == del.delete_arg1 && d.arg2 == del.delete_arg2);
      // The list has its full length whatever the two arguments say; the parser does not trim it.
      NUVFUZZ_CHECK(d.list.size() == nuvsim::kDeleteMaxIds);
      NUVFUZZ_CHECK(std::memcmp(d.list.data(), del.delete_list, sizeof del.delete_list) == 0);
    }
    // Reads the same delete block under another layout: a 16-bit mode where delete_arg2 starts and
    // a 32-bit value where delete_list starts.
    wire::VornDeleteCommand v;
    ok = wire::parse_vorn_delete(b, v, why);
    NUVFUZZ_CHECK(ok == whole);
    if (ok) {
      NUVFUZZ_CHECK(v.mode == read_at<uint16_t>(b, offsetof(SmsCmdBuf, u.del.delete_arg2)));
      NUVFUZZ_CHECK(v.value == read_at<uint32_t>(b, offsetof(SmsCmdBuf, u.del.delete_list)));
    }
  }
  {
    uint8_t byte = 0;
    bool ok = wire::parse_test(b, byte, why);
    NUVFUZZ_CHECK(ok == whole);
    if (ok) NUVFUZZ_CHECK(byte == b[offsetof(SmsCmdBuf, u.test_byte)]);
    uint32_t id = 0;
    ok = wire::parse_tag(b, id, why);
    NUVFUZZ_CHECK(ok == whole);
    if (ok) NUVFUZZ_CHECK(id == read_at<uint32_t>(b, offsetof(SmsCmdBuf, u.id)));
  }
}

void check_pbm(const wire::Bytes& b) {
  const bool whole = b.size() == sizeof(PbmCmdBuf);
  std::string why;
  {
    PbmRecord r;
    // The filler makes a field the parser left unset differ from a zero-padded payload, where a
    // cleared record could match by accident.
    std::memset(&r, 0xCC, sizeof r);
    bool ok = wire::parse_pbm_record(b, r, why);
    NUVFUZZ_CHECK(ok || !why.empty());
    if (ok) {
      NUVFUZZ_CHECK(whole);
      // PbmRecord has no padding (groups ends at 421 + 43 = 464), so this compares field bytes
      // only. As the copy must be identical, a missing terminator has to be refused, not repaired.
      NUVFUZZ_CHECK(std::memcmp(&r, b.data() + offsetof(PbmCmdBuf, payload), sizeof r) == 0);
      nuvfuzz::check_terminated(r.name, sizeof r.name, "name");
      nuvfuzz::check_terminated(r.number, sizeof r.number, "number");
      nuvfuzz::check_terminated(r.anr, sizeof r.anr, "anr");
      nuvfuzz::check_terminated(r.anr1, sizeof r.anr1, "anr1");
      nuvfuzz::check_terminated(r.anr2, sizeof r.anr2, "anr2");
      nuvfuzz::check_terminated(r.email, sizeof r.email, "email");
      nuvfuzz::check_terminated(r.sne, sizeof r.sne, "sne");
      nuvfuzz::check_terminated(r.groups, sizeof r.groups, "groups");
    }
  }
  // Without this, a reason left by the record parser would satisfy the check on a delete refused
  // without one.
  why.clear();
  {
    wire::PbmDelete d;
    bool ok = wire::parse_pbm_delete(b, d, why);
    NUVFUZZ_CHECK(ok || !why.empty());
    if (ok) {
      NUVFUZZ_CHECK(whole);
      const auto f = read_at<nuvsim::PbmDeleteFields>(b, offsetof(PbmCmdBuf, payload));
      NUVFUZZ_CHECK(d.store == f.store);
      // Bounds count before the loop uses it to index f.indexes.
      NUVFUZZ_CHECK(d.indexes.size() == f.count && f.count <= nuvsim::kPbmDeleteMaxIndexes);
      for (size_t i = 0; i < d.indexes.size(); ++i) NUVFUZZ_CHECK(d.indexes[i] == f.indexes[i]);
    }
  }
}

void check_ussd(const wire::Bytes& b) {
  std::string text, why;
  bool ok = wire::parse_ussd_request(b, text, why);
  NUVFUZZ_CHECK(ok || !why.empty());
  if (!ok) return;
  NUVFUZZ_CHECK(b.size() == sizeof(UssdCmdBuf));
  const auto f = read_at<nuvsim::UssdRequestFields>(b, offsetof(UssdCmdBuf, payload));
  NUVFUZZ_CHECK(f.coding == nuvsim::kUssdCodingText);
  NUVFUZZ_CHECK(!text.empty() && text.size() <= f.length && text.size() <= nuvsim::kUssdTextMax);
  NUVFUZZ_CHECK(no_zero(text) && std::memcmp(text.data(), f.text, text.size()) == 0);
  // Text shorter than length is allowed only where a zero stopped it: length 5 over "*1#", a zero
  // and one more byte gives 3 characters.
  NUVFUZZ_CHECK(text.size() == f.length || f.text[text.size()] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nuvfuzz::FuzzInput in(data, size);
  const size_t shape = in.choice(4);
  const std::string rest = in.rest();
  // Indexed by shape, so the order must match the input format described at the top.
  const size_t sizes[] = {rest.size(), sizeof(SmsCmdBuf), sizeof(PbmCmdBuf), sizeof(UssdCmdBuf)};
  // Exactly its size: vector's memory ends where the datagram does.
  wire::Bytes b(sizes[shape], 0);
  // Bytes beyond a short input stay zero, and a longer input is cut. The guard matters for shape 0
  // with no input, where data() may be null, which memcpy does not permit even for zero bytes.
  if (!b.empty()) std::memcpy(b.data(), rest.data(), std::min(rest.size(), b.size()));

  uint32_t code = 0xFFFFFFFF;
  bool has_code = wire::command_code(b, code);
  // The code needs only its own 4 bytes, so a datagram too short for a command buffer still yields
  // one.
  NUVFUZZ_CHECK(has_code == (b.size() >= 4));
  if (has_code) NUVFUZZ_CHECK(code == read_at<uint32_t>(b, 0));
  std::string why;
  SmsCmdBuf sms;
  NUVFUZZ_CHECK(wire::load(b, sms, why) == (b.size() == sizeof sms));
  PbmCmdBuf pbm;
  NUVFUZZ_CHECK(wire::load(b, pbm, why) == (b.size() == sizeof pbm));
  UssdCmdBuf ussd;
  NUVFUZZ_CHECK(wire::load(b, ussd, why) == (b.size() == sizeof ussd));

  // All three run whatever the shape, so parsers also meet datagrams sized for another service.
  check_sms(b);
  check_pbm(b);
  check_ussd(b);
  return 0;
}
