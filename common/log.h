// Log lines of the library: one formatted line, one write(2).
#ifndef NUVWMS_COMMON_LOG_H
#define NUVWMS_COMMON_LOG_H

namespace nuv {

// Formats one line and writes it to standard error with a single write(2), so lines of
// concurrent threads and processes never interleave. The format is the contract's text,
// line feed included.
void log_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The same, to standard output (the few lines of the conversions and the message fill).
void log_out(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace nuv

#endif
