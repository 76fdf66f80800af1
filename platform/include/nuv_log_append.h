/*
 * Log-file appender (host stand-in of the device's logging library).
 *
 * nuv_log_append(file, source, line, level, fmt, ...) appends one line to the log file
 * `file` in the log folder "<root>/var/log/nuv" (root: $NUVWMS_ROOT, read with
 * secure_getenv; empty on the device, so the folder is "/var/log/nuv"). `file` is a
 * plain file name such as "nuv_wms.log": a name with a '/', an empty name, "." and ".."
 * are refused. The folder (and any missing folder above it) is created when missing
 * (mode 0770), the file when it does not exist (mode 0660; the umask may take more
 * away). A symbolic link in the file's place is not followed and anything there that
 * is no plain file (a FIFO) is not written to: the line is dropped.
 *
 * Every line has the fixed prefix
 *
 *     "L<level> <source>:<line>: "
 *
 * (level and line in decimal, source cut at 128 characters, "?" for a null source),
 * followed by the text formatted from fmt and, when that text does not end in one, a
 * line feed. A line is at most 8192 bytes; a longer one is cut and still ends in a line
 * feed. The line is written with a single write(2) on an O_APPEND descriptor, so lines
 * of concurrent threads and processes never interleave.
 *
 * The file stays open between calls (one descriptor per process, close-on-exec). Each
 * line first checks that the descriptor still is that file and that the file still has
 * a name; the name is looked up again when it changes (another root) and at least once
 * a second. So a removed log file is created afresh with the next line, a descriptor
 * number that the program closed and reused for another file is never written to, and
 * a file renamed away (rotated) stops receiving lines within a second.
 *
 * The file is bounded: when a line would take it over 1 MiB it is renamed to
 * "<file>.1" (replacing the one before) between two lines, and a new file takes the
 * lines. While the file system has less than an eighth of its size free (at least
 * 512 KiB) no line is written: the databases beside the log need the room more.
 *
 * Nothing is reported: a null file or format, a refused name, a folder that cannot be
 * made or a failed write leave the caller unaffected (errno included).
 */
#ifndef NUV_LOG_APPEND_H
#define NUV_LOG_APPEND_H
#include "nuv_platform_export.h"
#ifdef __cplusplus
extern "C" {
#endif

NUV_PLATFORM_API void nuv_log_append(const char *file, const char *source, int line,
                                     int level, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

#ifdef __cplusplus
}
#endif
#endif
