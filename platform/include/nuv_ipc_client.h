/*
 * IPC client (host stand-in of the device's IPC client library).
 *
 * A process creates one client per module number. Each client holds a connection to the
 * IPC server, a Unix-domain SOCK_SEQPACKET socket bound at the fixed device path
 * "/media/nuv/nuv_socket/nuv_ipc_server" (on a host, $NUVWMS_ROOT is put in front of it).
 * Messages go both ways over that connection as frames of exactly NUV_IPC_MSG_SIZE bytes.
 *
 * Frame layout (every field a 32-bit integer in the host's byte order):
 *
 *   offset  field        meaning
 *   0       module       the module number the client was created for
 *   4       msg_id       the message id (signed); what it means belongs to the module
 *   8       kind         NUV_IPC_KIND_* below
 *   12      client_id    the id of the client the frame belongs to
 *   16      seq          request number; an answer repeats its request's number
 *   20      param        the request's second value (a 32-bit value of the caller's)
 *   24      data_len     how many bytes of the payload are used (0 .. 20)
 *   28..43  reserved     zero
 *   44..63  payload      the message's data; a module's status bytes start at 44
 *
 * A connection begins with a HELLO frame from the client (module set) and a WELCOME
 * frame from the server carrying the new client id. The server then sends INDICATION
 * frames whenever it likes, and one ANSWER frame per REQUEST frame it answers. A frame of
 * any other size or of an unknown kind is dropped.
 *
 * Threads. Each client has two threads of its own: a reader that receives from the
 * socket and hands answers to the waiting requests, and a delivery thread that calls
 * the client's dispose function once per arriving indication, one at a time, in the
 * order they arrived. A dispose function may call any function of this library,
 * NUV_delete_ipc_client() of its own client included. Up to 256 indications wait for
 * delivery; beyond that the oldest waiting one is dropped.
 */
#ifndef NUV_IPC_CLIENT_H
#define NUV_IPC_CLIENT_H
#include <stdint.h>

#include "nuv_platform_export.h"
#ifdef __cplusplus
extern "C" {
#endif

/* The IPC server's socket: a fixed device path, under $NUVWMS_ROOT on a host. */
#define NUV_IPC_SERVER_PATH "/media/nuv/nuv_socket/nuv_ipc_server"

#define NUV_IPC_MSG_SIZE 64
#define NUV_IPC_OFF_MODULE 0
#define NUV_IPC_OFF_MSG_ID 4
#define NUV_IPC_OFF_KIND 8
#define NUV_IPC_OFF_CLIENT_ID 12
#define NUV_IPC_OFF_SEQ 16
#define NUV_IPC_OFF_PARAM 20
#define NUV_IPC_OFF_DATA_LEN 24
#define NUV_IPC_PAYLOAD_OFFSET 44
#define NUV_IPC_PAYLOAD_MAX (NUV_IPC_MSG_SIZE - NUV_IPC_PAYLOAD_OFFSET)

#define NUV_IPC_KIND_HELLO 1
#define NUV_IPC_KIND_WELCOME 2
#define NUV_IPC_KIND_REQUEST 3
#define NUV_IPC_KIND_ANSWER 4
#define NUV_IPC_KIND_INDICATION 5

/* Results. */
#define NUV_IPC_OK 0
#define NUV_IPC_EINVAL (-1)    /* bad argument, or no such client */
#define NUV_IPC_ENOSERVER (-2) /* no server, or it did not welcome the client in time */
#define NUV_IPC_ETIMEOUT (-3)  /* no answer within the time limit */
#define NUV_IPC_ECLOSED (-4)   /* the connection is lost (server gone, client deleted) */
#define NUV_IPC_ENOMEM (-5)    /* out of memory, threads or client slots */

/* Called on the client's delivery thread with the address of one indication frame
 * (NUV_IPC_MSG_SIZE bytes, valid only during the call). The result is ignored. */
typedef int32_t (*NUV_ipc_dispose_fn)(void *pMsg);

/* Connects a new client for module nModule and starts its threads. On success stores
 * the new id (never -1) through pClientId with an atomic store, before any indication is
 * delivered, and returns 0; on failure leaves *pClientId untouched. pDispose may be
 * null (indications are then dropped). nReserved is reserved; pass 0.
 * Waits at most about two seconds for the server's welcome. */
NUV_PLATFORM_API int32_t NUV_create_ipc_client(int32_t *pClientId, int32_t nModule,
                                               NUV_ipc_dispose_fn pDispose, int32_t nReserved);

/* Deletes the client nClientId of module nModule: wakes its waiting requests (they
 * return NUV_IPC_ECLOSED), closes the connection and ends its threads. Once it has
 * returned, the dispose function is not called again for this client (called from that
 * dispose function itself, the current call is the last one). Returns 0, or
 * NUV_IPC_EINVAL when no such client exists. */
NUV_PLATFORM_API int32_t NUV_delete_ipc_client(int32_t nClientId, int32_t nModule);

/* Sends a request (msg_id nMsgId, param nParam, nDataLen bytes of pData as its payload,
 * at most NUV_IPC_PAYLOAD_MAX; pData may be null when nDataLen is 0) and waits at most
 * nTimeLimitMs milliseconds (at least 1) for the answer. Returns 0 when the answer frame
 * (NUV_IPC_MSG_SIZE bytes, laid out as above) has been written into pAnswer; otherwise a
 * negative result, with pAnswer untouched. An answer that arrives after the time limit
 * is dropped. */
NUV_PLATFORM_API int32_t NUV_send_msg_sync_with_time(int32_t nClientId, int32_t nModule,
                                                     int32_t nMsgId, int32_t nParam,
                                                     const void *pData, int32_t nDataLen,
                                                     void *pAnswer, int32_t nTimeLimitMs);

#ifdef __cplusplus
}
#endif
#endif
