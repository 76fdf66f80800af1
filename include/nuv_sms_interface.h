/*
 * libnuvwms: the service indication client.
 *
 * Besides commands over the socket and state in sms.db, a program can follow the SMS
 * status through the device's IPC message bus. The library keeps one IPC client per
 * process for module number 17: it hands status-change indications to a callback of the
 * program's, and asks the IPC server for the current status synchronously.
 *
 * The status is three bytes; what they mean belongs to the service that sends them. In
 * an IPC message (an indication, or the answer to a status request) they stand at byte
 * offsets 44, 45 and 46; the message id is the signed 32-bit value (host byte order) at
 * byte offset 4, and id 0 is the status message.
 *
 * Threads. The status callback runs on the IPC client library's delivery thread, one
 * call at a time, never on the thread that registered it. It may call any function of
 * this header, nuv_sms_interface_client_clear() included. An indication that is being
 * delivered while the callback is replaced or removed may still reach the callback that
 * was set when its delivery began; once nuv_sms_interface_client_clear() has returned,
 * no callback runs any more. nuv_sms_interface_client_create() and
 * nuv_sms_interface_client_clear() are meant to be called from one thread at a time.
 *
 * The conventions of every family are listed in nuv_conventions.h. This header is
 * C99.
 */
#ifndef NUV_SMS_INTERFACE_H
#define NUV_SMS_INTERFACE_H

#include <stdint.h>

#include "nuv_api.h"
#include "nuv_conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Results of nuv_sms_interface_get_status() and nuv_sms_interface_send_data_to_server();
 * the other functions return the IPC client library's result unchanged (0 success). */
#define NUV_SMS_INTERFACE_OK 0              /* done: the status read, the answer written */
#define NUV_SMS_INTERFACE_ERROR 1           /* the request failed or found no answer */
#define NUV_SMS_INTERFACE_INVALID_ARG 4     /* a null status address (no request made) */
#define NUV_SMS_INTERFACE_NO_CLIENT (-1000) /* no IPC client exists (nothing sent) */

/* The status callback: pStatus is the address of a three-byte copy of the status, valid
 * only during the call. */
typedef void (*nuv_sms_interface_status_change_cb_t)(uint8_t *pStatus);

/* The id of the process's IPC client: -1 while no client exists. Written by the IPC
 * client library when a client is created and set back to -1 by
 * nuv_sms_interface_client_clear(). The library reads and writes it atomically; a
 * program leaves the writing to these functions, and reads it with an atomic load
 * (__atomic_load_n) where another thread (a status callback) may clear the client. */
extern NUV_API int32_t nuv_sms_interface_client_id;

/* The program's status callback; null (none) at first. Set it with
 * nuv_sms_interface_register_status_change_cb(), which stores it atomically. */
extern NUV_API nuv_sms_interface_status_change_cb_t nuv_sms_interface_status_change_cb_ptr;

/* Creates the process's IPC client (module 17) with nuv_sms_interface_msg_ind_dispose_cb
 * as its dispose function; the new id lands in nuv_sms_interface_client_id. Creating
 * again replaces the stored id with the new one and deletes the client it replaces, so
 * only one client delivers indications. Returns the IPC client library's result
 * unchanged: 0 created, non-zero failed (the previous client, if any, is kept). */
NUV_API int32_t nuv_sms_interface_client_create(void) NUV_NOEXCEPT;

/* Deletes the process's IPC client and, when that succeeded, sets
 * nuv_sms_interface_client_id back to -1. Once it has returned, the status callback is
 * not called again. Returns the IPC client library's result unchanged: 0 deleted,
 * non-zero when there was no such client. */
NUV_API int32_t nuv_sms_interface_client_clear(void) NUV_NOEXCEPT;

/* Stores pCallback as the status callback; null removes it. Indications that arrive
 * while none is set are dropped after their log line. */
NUV_API void nuv_sms_interface_register_status_change_cb(
    nuv_sms_interface_status_change_cb_t pCallback) NUV_NOEXCEPT;

/* Sends a request with message id nMsgId and the value nValue to the IPC server and
 * waits up to ten seconds for its answer, which is written into pAnswer (64 bytes, the
 * caller's). Returns NUV_SMS_INTERFACE_NO_CLIENT when no client exists (nothing is sent);
 * otherwise the IPC client library's result unchanged: 0 when the answer has been
 * written, non-zero (null pAnswer, time-out, connection lost) with pAnswer untouched. */
NUV_API int32_t nuv_sms_interface_send_data_to_server(int32_t nMsgId, int32_t nValue,
                                                      void *pAnswer) NUV_NOEXCEPT;

/* Asks the IPC server for the status (message id 0, value 0) and copies the answer's
 * bytes 44, 45 and 46 into pStatus[0..2]. Returns NUV_SMS_INTERFACE_OK read;
 * NUV_SMS_INTERFACE_ERROR request failed (also when no client exists, or no answer within
 * ten seconds), pStatus untouched; NUV_SMS_INTERFACE_INVALID_ARG null pStatus (no request
 * made). */
NUV_API int32_t nuv_sms_interface_get_status(uint8_t *pStatus) NUV_NOEXCEPT;

/* The dispose function the IPC client library calls once per arriving message, with the
 * message's address (at least 64 bytes). Logs "I:nuv_sms:ind msg id=<id> \n"; for id 0
 * calls the status callback, when one is set, with a copy of bytes 44 to 46. A null
 * pMsg is ignored. Returns 0, always. */
NUV_API int32_t nuv_sms_interface_msg_ind_dispose_cb(void *pMsg) NUV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* NUV_SMS_INTERFACE_H */
