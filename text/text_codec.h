// The library's text conversions, below both the SMS client API and the message store:
// UTF-8 to and from UCS-2 / UTF-16 work buffers, hexadecimal text to UCS-2 units and to
// bytes, the unsigned text parser, and the receiver-list splitter. Plain functions
// without state; the exported functions of nuv_sms.h and nuv_wms_db.h wrap them.
//
// UCS-2 buffers hold 16-bit units in the device's byte order. Decoding without the
// optional surrogate handling knows only code points up to U+FFFF: one-, two- and
// three-byte UTF-8 sequences, converted by their bit rules (overlong forms and surrogate
// values are not recognised as such). Encoding writes a UTF-16 surrogate pair as its one
// four-byte character.
#ifndef NUVWMS_TEXT_TEXT_CODEC_H
#define NUVWMS_TEXT_TEXT_CODEC_H

#include <cstddef>
#include <cstdint>

namespace nuv::text {

// One UTF-8 sequence at `p` (with `left` bytes available): its value and its length in
// bytes. Length 0 means the decoding stops here: end of input, a truncated sequence, a
// stray continuation byte, a bad continuation byte, or a lead byte of 0xF0 or above.
// With `four_byte`, a four-byte sequence whose value lies in U+10000..U+10FFFF is
// decoded too (any other four-byte form still stops).
struct Utf8Step {
  uint32_t value;
  uint32_t length;
};
Utf8Step decode_utf8(const unsigned char* p, size_t left, bool four_byte) noexcept;

// UTF-8 bytes to UCS-2 units, as many as fit in `cap`; stops at the first sequence
// decode_utf8 refuses and writes nothing for it. With `surrogate_pairs`, a character
// above U+FFFF becomes a UTF-16 surrogate pair (high unit first); a pair that does not
// fit whole stops the conversion. Returns the number of units written, or -1 for a null
// buffer or a length or capacity of 0 or below.
int32_t utf8_to_ucs2(const char* src, int32_t len, uint16_t* dst, int32_t cap,
                     bool surrogate_pairs = false) noexcept;

// UCS-2 units to UTF-8 bytes: one byte below 0x80, two below 0x800, three otherwise; a
// high surrogate followed by a low one becomes one four-byte character (a lone or
// reversed surrogate keeps its three-byte form). A unit or pair whose bytes do not all
// fit stops the conversion. No terminating zero. Returns the number of bytes written, or
// -1 for a null buffer or a count or capacity of 0 or below.
int32_t ucs2_to_utf8(const uint16_t* src, int32_t units, char* dst, int32_t cap) noexcept;

// Most units change_string_to_ucs2 produces (texts of up to 4000 characters).
inline constexpr uint32_t kMaxHexUnits = 1000;

// Hexadecimal text, four digits per unit (the last group may be shorter), each group
// parsed as strtol does in base 16, to UCS-2 units. At most kMaxHexUnits units are
// converted and written; a longer text yields its first kMaxHexUnits units. Returns 1
// and the unit count in *count, or 0 (invalid argument, no work buffer).
int change_string_to_ucs2(const char* text, uint32_t len, uint16_t* dst, uint32_t* count) noexcept;

// Unsigned parser for bases 2 to 36 with 32-bit overflow checks; spaces are skipped.
// Stores the value as it grows. Returns 0, or -1 (bad digit, overflow, null argument,
// base outside 2..36).
int32_t asc_util_atoi(uint32_t* out, const char* text, uint32_t base) noexcept;

// `count` bytes from pairs of hexadecimal digits; never reads past the text's
// terminating zero. Returns 0, or -1 when a pair was invalid or the text ran out.
int32_t asc_to_hex(const char* text, uint8_t* dst, int32_t count) noexcept;

// Splits `text` at `sep` into rows of `width` bytes (at most width - 1 characters and a
// zero each), at most `max_rows` rows. Returns the number of rows filled.
int32_t split_by_separator(const char* text, char* dst, int32_t width, char sep,
                           uint8_t max_rows) noexcept;

// Hexadecimal text, two digits per byte (as wappush.Content holds it), to bytes. Reads
// the pairs of `hex` that start below `count` (each as strtol reads a two-character text
// in base 16, low 8 bits; a final single character before the zero alone), never past
// the text's zero, into `out`, at most `max` bytes. Answers the bytes written.
size_t hex_to_bytes(const char* hex, size_t count, uint8_t* out, size_t max) noexcept;

}  // namespace nuv::text

#endif
