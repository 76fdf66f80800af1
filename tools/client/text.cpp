/*
 * Checks, measures and converts text one character at a time. The UTF-8 functions walk their input
 * with next_char, which moves the offset on and yields a code point or kInvalid; malformed input
 * is refused by check_utf8_text, but counted or replaced elsewhere. stored_text_to_utf8 works in
 * two passes, from hexadecimal groups to UTF-16 units and from units to characters. one_line cuts
 * the raw text first and leaves the escaping to shown. No state is kept between calls.
 */
#include "tools/client/text.h"

#include <cstdio>

#include "tools/common/utf8.h"

namespace ctl {
namespace {

constexpr uint32_t kReplacement = 0xFFFD;
constexpr uint32_t kInvalid = nuvtools::kNotUtf8;
using nuvtools::next_char;

// Writes one to four bytes by the size of `c` and does not check it, so callers replace kInvalid
// and lone surrogates first. U+20AC takes three bytes: E2 82 AC.
void append_utf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

int hex_digit(char c) {
  return c >= '0' && c <= '9' ? c - '0'
         : c >= 'a' && c <= 'f' ? c - 'a' + 10
         : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                : -1;
}

}  // namespace

bool check_utf8_text(const std::string& text, std::string& why) {
  for (size_t i = 0; i < text.size();) {
    // next_char moves `i` on, so the start is kept for the message, as a byte offset counted from
    // 0.
    size_t at = i;
    uint32_t c = next_char(text, i);
    if (c == kInvalid) {
      why = "the text is not valid UTF-8 (byte " + std::to_string(at) + ")";
      return false;
    }
    if (c == 0) {
      why = "the text holds a zero byte";
      return false;
    }
  }
  return true;
}

size_t utf8_length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size(); ++n) next_char(text, i);
  return n;
}

size_t utf16_units(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = next_char(text, i);
    // kInvalid is ruled out first, so that a malformed step counts as one unit whatever the
    // marker's value is, like the U+FFFD that valid_utf8 puts there.
    n += c != kInvalid && c > 0xFFFF ? 2 : 1;
  }
  return n;
}

bool is_ascii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    uint32_t c = next_char(text, i);
    append_utf8(out, c == kInvalid ? kReplacement : c);
  }
  return out;
}

std::string stored_text_to_utf8(const char* hex, size_t max_chars) {
  size_t len = 0;
  while (len < max_chars && hex[len] != '\0') ++len;
  // The units, with -1 for a group that is no unit.
  std::vector<int32_t> units;
  units.reserve(len / 4 + 1);
  for (size_t at = 0; at < len; at += 4) {
    int32_t u = 0;
    if (len - at < 4) {
      u = -1;
    } else {
      // A bad digit makes `u` -1 and ends the group early. The next group still starts four
      // characters on, so one bad group does not shift those after it.
      for (size_t k = 0; k < 4 && u >= 0; ++k) {
        int d = hex_digit(hex[at + k]);
        u = d < 0 ? -1 : (u << 4) | d;
      }
    }
    units.push_back(u);
  }
  std::string out;
  // A unit gives at most three bytes, and a surrogate pair four for its two units.
  out.reserve(units.size() * 3);
  for (size_t i = 0; i < units.size(); ++i) {
    int32_t u = units[i];
    if (u < 0) {
      append_utf8(out, kReplacement);
    } else if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
               units[i + 1] <= 0xDFFF) {
      // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      append_utf8(out, 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) +
                           (static_cast<uint32_t>(units[i + 1]) - 0xDC00));
      // The low half is used up here; without this step it would be met again as unpaired and add
      // a U+FFFD.
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, static_cast<uint32_t>(u));
    }
  }
  return out;
}

namespace {

// Characters that change how the text around them looks without being seen: the
// direction marks, embeddings, overrides and isolates, the zero-width characters, the
// soft hyphen, the line and paragraph separators, the interlinear annotation marks.
bool invisible_format(uint32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) ||
         (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
         c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

}  // namespace

std::string shown(std::string_view text, bool body) {
  std::string out;
  out.reserve(text.size());
  char esc[16];
  for (size_t i = 0; i < text.size();) {
    uint32_t c = next_char(text, i);
    if (c == kInvalid) {
      append_utf8(out, kReplacement);
    } else if (c == '\\') {
      // Doubled so that a backslash in the text cannot be mistaken for the start of an escape
      // written below.
      out += "\\\\";
    } else if ((c == '\n' || c == '\t') && body) {
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == 0x1B) {
      out += "\\e";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7F) {
      // This range also covers line feed, tab, carriage return and ESC, so their own branches have
      // to come before it.
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else if ((c >= 0x80 && c <= 0x9F) || invisible_format(c)) {
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::string one_line(std::string_view text, size_t n) {
  std::string line;
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    // Tested before the next character is read, so a text of exactly `n` characters gets no "...":
    // with n = 3, "abc" stays and "abcd" becomes "abc...". Escapes and the dots come on top of
    // `n`.
    if (chars == n) return shown(line) + "...";
    size_t from = i;
    uint32_t c = next_char(text, i);
    ++chars;
    if (c == '\n') {
      line.push_back(' ');
    } else {
      // Copies the original bytes, malformed ones included; shown replaces those at the end.
      line.append(text.substr(from, i - from));
    }
  }
  return shown(line);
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
        // Blanks as wide as one byte's "xx " keep the printable column of a short last row in
        // line.
        hex += "   ";
      }
      // Added for missing bytes too, so that the gap after the eighth column is in every row.
      if (i == at + 7) hex += " ";
    }
    out += hex + " " + ascii + "\n";
  }
  return out;
}

}  // namespace ctl
