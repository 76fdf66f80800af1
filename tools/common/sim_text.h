// How the simulated SIM card measures a phonebook name: the length it takes in the
// SIM's own coding, which nuv-simd and nuvctl hold against the SIM's name limit
// (sim_name_max_len).
#ifndef NUV_TOOLS_COMMON_SIM_TEXT_H
#define NUV_TOOLS_COMMON_SIM_TEXT_H

#include <cstddef>
#include <string_view>

namespace nuv::tools {

// The bytes a UTF-8 name takes on the SIM: one per character when every character is
// below U+0080 (the SIM's 7-bit coding), else two per UTF-16 unit (a character above
// U+FFFF is a pair, four bytes). A byte that starts no valid UTF-8 sequence counts as
// one character outside that range.
size_t sim_name_bytes(std::string_view utf8);

}  // namespace nuv::tools

#endif
