// What the simulator does, one line each on standard output ("nuv-simd 12:00:01.250 ...").
// The library's own progress lines go to standard error, as on the device.
#ifndef NUV_TOOLS_SIMD_PLUMBING_LOG_H
#define NUV_TOOLS_SIMD_PLUMBING_LOG_H

#include <string>

namespace simd {

// Formats one line, puts the time in front and writes it with a single write(2).
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Silences say() (the simulator's --quiet).
void set_quiet(bool quiet);

// What the exception being handled says (call inside a catch block).
std::string exception_text();

// `s` with every byte outside printable ASCII shown as '.', for a log line.
std::string printable(const std::string& s);

}  // namespace simd

#endif
