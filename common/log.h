// Log lines of the library: one formatted line, one write(2).
#ifndef NUVWMS_COMMON_LOG_H
#define NUVWMS_COMMON_LOG_H

namespace nuv {

// Formats one line and writes it with a single write(2), so lines of concurrent threads
// and processes never interleave. The format is the contract's text, line feed included.
//
// Where the lines go is read once per process from the environment variable NUVWMS_LOG
// (with secure_getenv, so a set-user-id program ignores it):
//   unset, empty or "stderr"  standard error (the default);
//   "off"                     nowhere;
//   anything else             the file of that path, appended to (created 0660 when
//                             missing, whatever the umask; a symbolic link is refused).
//                             A file that cannot be opened leaves the lines on standard
//                             error.
//
// A file is bounded: it is kept in two generations, FILE and FILE.1 (the file renamed,
// between two lines, when it reaches 1 MiB), which together take at most a quarter of
// the room their file system would have without them. While that file system has less
// than an eighth of its size free (at least 512 KiB, at most 128 MiB), no line is written
// and FILE.1 is removed: the databases beside it need the room more. Lines are written
// again once the room is back. A line is written whole or not at all.
void log_err(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

namespace testing {
// Test hook, not exported: forgets the destination read from NUVWMS_LOG (closing its
// file), so that the next line reads the variable again.
void reread_log_destination() noexcept;
}  // namespace testing

}  // namespace nuv

#endif
