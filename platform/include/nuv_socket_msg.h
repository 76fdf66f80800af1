/*
 * Socket messaging (host stand-in of the device's platform library).
 *
 * nuv_socket_send_msg() writes one buffer as one AF_UNIX datagram to the socket bound at
 * `path`. The whole buffer is delivered or nothing is. The send waits at most about one
 * second for room in a peer that does not read; a path where nothing listens fails at once.
 *
 * Returns 0 exactly when the bytes were delivered, non-zero otherwise.
 */
#ifndef NUV_SOCKET_MSG_H
#define NUV_SOCKET_MSG_H
#include "nuv_platform_export.h"
#ifdef __cplusplus
extern "C" {
#endif

NUV_PLATFORM_API int nuv_socket_send_msg(const char *path, const void *buf, int len);

#ifdef __cplusplus
}
#endif
#endif
