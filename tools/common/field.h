// Filling the fixed-width text fields of the library's records from strings.
#ifndef NUVWMS_TOOLS_COMMON_FIELD_H
#define NUVWMS_TOOLS_COMMON_FIELD_H

#include <cstddef>
#include <cstring>
#include <string>

namespace nuvtools {

// Copies at most N - 1 characters of `text` and a terminating zero into `field`.
template <size_t N>
void put_field(char (&field)[N], const std::string& text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

}  // namespace nuvtools

#endif
