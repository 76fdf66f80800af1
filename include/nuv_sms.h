/*
 * libnuvwms: the SMS client API, and the command transport to the three services.
 *
 * The conventions of every family are listed at the top of nuv_wms_db.h. This header is
 * C99.
 */
#ifndef NUV_SMS_H
#define NUV_SMS_H

#include <stddef.h>
#include <stdint.h>

#include "nuv_api.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Command transport
 *
 * Each send function hands one command buffer to the service's Unix-domain socket
 * ("/media/nuv/nuv_socket/nuv_wms_sms", ".../nuv_pbm", ".../nuv_ussd") as one datagram.
 * Delivery is one way; results come back through the databases. The buffer stays the
 * caller's. Returns 0 when the buffer was handed over, 1 otherwise (no service
 * listening, or a service that does not read within about a second).
 * ------------------------------------------------------------------------------------ */

NUV_API uint32_t nuv_libwms_send_message_to_wms(const void *pBuf, int32_t nLen) NUV_NOEXCEPT;
NUV_API uint32_t nuv_libwms_send_message_to_pbm(const void *pBuf, int32_t nLen) NUV_NOEXCEPT;
NUV_API uint32_t nuv_libwms_send_message_to_ussd(const void *pBuf, int32_t nLen) NUV_NOEXCEPT;

/* @@SMS_API@@ */

#ifdef __cplusplus
}
#endif

#endif /* NUV_SMS_H */
