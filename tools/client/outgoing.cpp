#include "tools/client/outgoing.h"

#include <cstdint>
#include <vector>

#include "nuv_sms.h"
#include "tools/client/io.h"
#include "tools/client/text.h"
#include "tools/common/utf8.h"

namespace ctl {

namespace {

constexpr size_t kMaxReceivers = NUV_SMS_MAX_RECEIVERS;
constexpr size_t kMaxReceiverLength = NUV_SMS_RECEIVER_SIZE - 1;
// The library's limits (NUV_SMS_FillMsgStruct): 7-bit text of at most 765 bytes, any
// other text of at most 800 bytes in UTF-16 (400 units; a character beyond U+FFFF is a
// surrogate pair, two units) and at most 1340 bytes of UTF-8.
constexpr size_t kSevenBitLimit = 765;
constexpr size_t kUtf16UnitLimit = NUV_SMS_MSG_CONTENT_SIZE / 2;
constexpr size_t kUtf8SourceLimit = 1340;

// The text as UTF-16 units (valid UTF-8 already checked).
std::vector<uint16_t> units_of(const std::string& text) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = nuvtools::next_char(text, i);
    if (c > 0xFFFF) {
      units.push_back(static_cast<uint16_t>(0xD800 | ((c - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 | ((c - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(c));
    }
  }
  return units;
}

}  // namespace

std::string plural(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What the text takes on the network: "12 septets in 7-bit coding, 1 part".
std::string size_text(const nuvtools::gsm::Size& s) {
  return (s.seven_bit ? plural(s.size, "septet", "septets") + " in 7-bit coding"
                      : plural(s.size, "UCS-2 unit", "UCS-2 units") + " in UCS-2 coding") +
         ", " + plural(s.parts, "part", "parts");
}

std::string join_receivers(const std::vector<std::string>& to) {
  if (to.size() > kMaxReceivers) throw bad_argument("at most 5 receivers");
  std::string joined;
  for (const std::string& r : to) {
    if (r.empty()) throw bad_argument("empty receiver");
    if (r.size() > kMaxReceiverLength) {
      throw bad_argument("receiver \"" + r + "\" too long: at most 40 characters");
    }
    if (r.find(';') != std::string::npos) throw bad_argument("a receiver holds \";\": give each with --to");
    joined += (joined.empty() ? "" : ";") + r;
  }
  return joined;
}

// Checks the text against the library's limits and, for a message to send
// (`to_send`), against what the service can send in five parts; returns what it takes.
nuvtools::gsm::Size check_text(const std::string& text, const std::string& receivers, bool to_send) {
  std::string why;
  if (!check_utf8_text(text, why)) throw bad_argument(why);
  const nuvtools::gsm::Size size = nuvtools::gsm::measure(units_of(text));
  // The network sends in 7-bit whenever every character is in the GSM alphabet (an
  // extension character, such as { or the euro sign, takes two septets), else in UCS-2.
  // At most five parts: 153 septets or 67 units each, an escape pair or a surrogate pair
  // never cut between two.
  if (to_send && size.parts > nuvtools::gsm::kMaxParts) {
    const std::string what = size.seven_bit ? "septets" : "UCS-2 units";
    throw bad_argument(
        "text too long: " + std::to_string(size.size) + " " + what + " in " +
        (size.seven_bit ? "7-bit coding (" : "UCS-2 coding (") + plural(utf8_length(text), "character", "characters") +
        (size.seven_bit ? "; each of { } [ ] ^ ~ | \u20ac and the backslash takes two"
                        : "; a character outside the GSM alphabet makes the text UCS-2, one beyond U+FFFF takes two") +
        ") would take " + std::to_string(size.parts) + " parts, at most 5 (" +
        (size.seven_bit ? "153 septets each, an escape pair never cut: at most 765 septets)"
                        : "67 units each, a surrogate pair never cut: at most 335 units)"));
  }
  // The library's own check decides the rest; nuvctl only names the limit that was hit.
  SmsMsgStruct msg{};
  if (NUV_SMS_FillMsgStruct(text.c_str(), receivers.c_str(), 0, 0, &msg) != 4) return size;
  if (is_ascii(text)) {
    throw bad_argument("text too long: " + std::to_string(text.size()) + " characters, at most " +
                       std::to_string(kSevenBitLimit) + " in the library's 7-bit coding");
  }
  size_t units = utf16_units(text);
  if (units > kUtf16UnitLimit) {
    throw bad_argument("text too long: " + std::to_string(units) + " UCS-2 units (" +
                       std::to_string(utf8_length(text)) + " characters; one beyond U+FFFF counts two), at most " +
                       std::to_string(kUtf16UnitLimit) + " in the library's UCS-2 coding (any non-ASCII character)");
  }
  throw bad_argument("text too long: " + std::to_string(text.size()) + " bytes of UTF-8, at most " +
                     std::to_string(kUtf8SourceLimit));
}

}  // namespace ctl
