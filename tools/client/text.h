// Text forms nuvctl shows and checks: UTF-8 input, the stored hexadecimal UTF-16 text,
// text made safe for a terminal, hex dumps.
#ifndef NUV_TOOLS_CLIENT_TEXT_H
#define NUV_TOOLS_CLIENT_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ctl {

// Whether `text` is valid UTF-8 without zero bytes, as the message functions take it;
// otherwise the reason.
bool check_utf8_text(const std::string& text, std::string& why);

// Number of characters of UTF-8 text, its UTF-16 units (a character beyond U+FFFF takes
// two), and whether every byte is below 0x80.
size_t utf8_length(std::string_view text);
size_t utf16_units(std::string_view text);
bool is_ascii(std::string_view text);

// `text` as valid UTF-8: every byte that does not belong to a valid sequence becomes
// U+FFFD.
std::string valid_utf8(std::string_view text);

// The stored form of a message text (four hexadecimal digits per UTF-16 unit) as valid
// UTF-8: a surrogate pair becomes its character; an unpaired surrogate, a group that is
// not four hexadecimal digits and a short last group become U+FFFD. At most `max_chars`
// characters of `hex` are read (up to its first zero byte).
std::string stored_text_to_utf8(const char* hex, size_t max_chars);

// Text from the device for a terminal or plain output: valid UTF-8 (as valid_utf8()),
// with every control character escaped ("\n" for the line feed, "\e" for ESC, "\t",
// "\r", "\xHH" for the other C0 controls and DEL, "\u00HH" for the C1 controls), and
// the invisible format characters that could disguise a text (the direction overrides
// and marks such as U+202E, the zero-width characters, the line separators) as
// "\uHHHH"; a backslash is shown as "\\". A message's `body` keeps its line feeds and
// tabs; every other field (a sender, a name, a number) is kept on its line.
std::string shown(std::string_view text, bool body = false);

// At most `n` characters of `text` on one line (line feeds as spaces, "..." when cut),
// shown() for a table cell.
std::string one_line(std::string_view text, size_t n);

// Lines of "offset  16 bytes in hex  printable characters".
std::string hex_dump(const std::vector<uint8_t>& bytes);

// A fixed text field as a string (up to its first zero byte, never past its width).
template <size_t N>
std::string field(const char (&f)[N]) {
  size_t n = 0;
  while (n < N && f[n] != '\0') ++n;
  return std::string(f, n);
}

}  // namespace ctl

#endif
