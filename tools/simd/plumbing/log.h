// What the simulator does, one line each on standard output ("nuv-simd 12:00:01.250 ...").
// The library's own progress lines go to standard error, as on the device.
#ifndef NUV_TOOLS_SIMD_PLUMBING_LOG_H
#define NUV_TOOLS_SIMD_PLUMBING_LOG_H

#include <string>

namespace simd {

// Formats one line, puts the time in front and writes it with a single write(2). A line
// feed, a carriage return or another control character in the text is written as an
// escape ("\n", "\r", "\x1b"), so that nothing a peer sends can make a line of its own.
void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A line about a fault that may come again and again (a datagram that is no command, a
// write that fails at every poll): the first one is written, the next ones of the same
// call site (the same format) within ten seconds are only counted, and the line after
// that says how many there were: "... (and 41 more like it before)".
void say_counted(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Silences say() (the simulator's --quiet).
void set_quiet(bool quiet);

// Personal data (numbers, names, message and USSD texts and codes) goes into the lines
// only with --debug: personal() answers `s` made printable then, and "(hidden)" without.
void set_debug(bool debug);
bool debug();
std::string personal(const std::string& s);

// What the exception being handled says (call inside a catch block).
std::string exception_text();

// `s` with every byte outside printable ASCII shown as '.', for a log line.
std::string printable(const std::string& s);

}  // namespace simd

#endif
