// Text forms nuvctl shows and checks: UTF-8 input, the stored hexadecimal UCS-2 text
// (decoded through the library's own conversions), hex dumps, status names.
#ifndef NUV_TOOLS_NUVCTL_TEXT_H
#define NUV_TOOLS_NUVCTL_TEXT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ctl {

// Whether `text` is UTF-8 the message functions can take (characters up to U+FFFF);
// otherwise the reason.
bool check_message_text(const std::string& text, std::string& why);

// Number of characters of UTF-8 text, and whether every one is below 0x80.
size_t utf8_length(const std::string& text);
bool is_ascii(const std::string& text);

// The stored form of a message text (four hexadecimal digits per UCS-2 unit) as UTF-8,
// converted with nuv_sms_change_string_to_ucs2() and UCS2ToUTF8().
std::string stored_text_to_utf8(const char* hex, size_t max_chars);

// At most `n` characters of `text` on one line (line breaks shown as spaces, "..." when
// cut).
std::string one_line(const std::string& text, size_t n);

// Lines of "offset  16 bytes in hex  printable characters".
std::string hex_dump(const std::vector<uint8_t>& bytes);

// The simulator's name of a message status code ("unread", "sent", ...), or "status N".
std::string status_name(int32_t tag);

// A fixed text field as a string (up to its first zero byte, never past its width).
template <size_t N>
std::string field(const char (&f)[N]) {
  size_t n = 0;
  while (n < N && f[n] != '\0') ++n;
  return std::string(f, n);
}

}  // namespace ctl

#endif
