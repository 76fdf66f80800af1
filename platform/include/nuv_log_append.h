/*
 * Log-file appender (host stand-in of the device's logging library).
 *
 * nuv_log_append(file, source, line, level, fmt, ...) appends one line to the log file
 * `file` (a bare file name such as "nuv_wms.log") in the log folder
 * "<root>/var/log/nuv" (root: $NUVWMS_ROOT, empty on the device). The folder is created
 * when missing. Every line has the fixed prefix
 *
 *     "L<level> <source>:<line>: "
 *
 * followed by the formatted text and, when the text does not end in one, a line feed.
 * The line is written with a single write(2) on an O_APPEND descriptor, so lines of
 * concurrent writers never interleave. Failures are silent: logging never fails a caller.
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
