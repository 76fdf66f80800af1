/*
 * Converts message text between what a user types, what the store keeps and what a terminal shows.
 * Characters are counted by skipping UTF-8 continuation bytes (10xxxxxx), so utf8_length and
 * one_line agree on what one character is. The functions share no state and need no order of
 * calls. Text that cannot be used gives a reason from check_message_text, but just an empty string
 * from stored_text_to_utf8.
 */
#include "tools/nuvctl/text.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "nuv_sms.h"
#include "tools/common/sim_model.h"

namespace ctl {

bool check_message_text(const std::string& text, std::string& why) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  for (size_t i = 0; i < n;) {
    unsigned char c = p[i];
    // The lead byte gives the length of the sequence: 0xC3 gives 2 and 0xE2 gives 3, while a stray
    // continuation byte such as 0x82 gives 0 and is refused.
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
    // The length is tested before the loop below reads p[i + k], which keeps those reads inside
    // the text.
    if (len == 0 || i + len > n) {
      why = "the text is not valid UTF-8 (byte " + std::to_string(i) + ")";
      return false;
    }
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) {
        why = "the text is not valid UTF-8 (byte " + std::to_string(i) + ")";
        return false;
      }
    }
    if (len == 4) {
      why = "the text has a character beyond U+FFFF (byte " + std::to_string(i) +
            "), which a message cannot carry";
      return false;
    }
    if (c == 0) {
      why = "the text holds a zero byte";
      return false;
    }
    i += len;
  }
  return true;
}

size_t utf8_length(const std::string& text) {
  size_t n = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++n;
  }
  return n;
}

bool is_ascii(const std::string& text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string stored_text_to_utf8(const char* hex, size_t max_chars) {
  // Reading stops at the first zero byte or at max_chars, so a completely filled field needs no
  // terminator.
  size_t len = strnlen(hex, max_chars);
  if (len == 0) return {};
  // The conversion works in 1000 units (4000 digits); the stored texts are shorter.
  if (len > 4000) len = 4000;
  auto units = std::make_unique<uint16_t[]>(1000);
  uint32_t count = 0;
  if (nuv_sms_change_string_to_ucs2(hex, static_cast<uint32_t>(len), units.get(), &count) != 1) {
    return {};
  }
  if (count > 1000) count = 1000;
  // A 16-bit unit takes at most three bytes in UTF-8; one more byte is spare.
  std::string utf8(count * 3 + 1, '\0');
  int32_t n = UCS2ToUTF8(units.get(), static_cast<int32_t>(count), utf8.data(),
                         static_cast<int32_t>(utf8.size()));
  utf8.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return utf8;
}

std::string one_line(const std::string& text, size_t n) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) != 0x80) {
      // The test runs at the lead byte of character n + 1, so no character is split and a text of
      // exactly n gets no dots: "abcd" with n = 3 gives "abc...".
      if (chars == n) return out + "...";
      ++chars;
    }
    out.push_back(c == '\n' || c == '\r' || c == '\t' ? ' ' : static_cast<char>(c));
  }
  return out;
}

std::string hex_dump(const std::vector<uint8_t>& bytes) {
  std::string out;
  char line[128];
  for (size_t at = 0; at < bytes.size(); at += 16) {
    int n = std::snprintf(line, sizeof line, "%04zx  ", at);
    std::string hex(line, static_cast<size_t>(n)), ascii;
    for (size_t i = at; i < at + 16; ++i) {
      if (i < bytes.size()) {
        std::snprintf(line, sizeof line, "%02x ", bytes[i]);
        hex += line;
        ascii.push_back(bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.');
      } else {
        // Pads a short last row so that its printable column lines up with the rows above.
        hex += "   ";
      }
      if (i == at + 7) hex += " ";
    }
    out += hex + " " + ascii + "\n";
  }
  return out;
}

std::string status_name(int32_t tag) {
  switch (tag) {
    case nuvsim::kTagUnread: return "unread";
    case nuvsim::kTagRead: return "read";
    case nuvsim::kTagSent: return "sent";
    case nuvsim::kTagNotSent: return "not sent";
    case nuvsim::kTagDraft: return "draft";
    default: return "status " + std::to_string(tag);
  }
}

}  // namespace ctl
