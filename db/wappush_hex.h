// Hexadecimal text (two digits per byte, as wappush.Content holds it) to bytes.
#ifndef NUVWMS_DB_WAPPUSH_HEX_H
#define NUVWMS_DB_WAPPUSH_HEX_H

#include <cstddef>
#include <cstdint>

namespace nuv::db {

// Reads the pairs of `hex` that start below `count` (each as strtol reads a two-character
// text in base 16, low 8 bits; a final single character before the zero alone), never
// past the text's zero, into `out`, at most `max` bytes. Answers the bytes written.
size_t hex_to_bytes(const char* hex, size_t count, uint8_t* out, size_t max) noexcept;

}  // namespace nuv::db

#endif
