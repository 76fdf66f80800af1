/*
 * libnuvwms: USSD. Client commands (NUV_USSD_*) and the ussd.db store that the USSD
 * service writes (nuv_ussd_db_*).
 *
 * The conventions of every family are listed in nuv_conventions.h. This header is
 * C99.
 */
#ifndef NUV_USSD_H
#define NUV_USSD_H

#include <stddef.h>
#include <stdint.h>

#include "nuv_api.h"
#include "nuv_conventions.h"
#include "nuv_wms_db.h" /* struct sqlite3, nuv_db_exec_cb */

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Results of the USSD functions; each function says which it returns.
 * ------------------------------------------------------------------------------------ */

#define NUV_USSD_OK 0           /* done: handed over, stored */
#define NUV_USSD_ERROR 1        /* failed: no command buffer, or a store failure */
#define NUV_USSD_INVALID_ARG 4  /* a command's request is missing */
#define NUV_USSD_DONE 1         /* NUV_USSD_GetUssdContent_For_Vorn(): the read ran */
#define NUV_USSD_NOT_DONE 0     /* NUV_USSD_GetUssdContent_For_Vorn(): not read */

/* ---------------------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------------------ */

#define NUV_USSD_DATA_SIZE 728  /* at most 727 characters */

/* The content of the ussd row: the input of nuv_ussd_db_update_data() and the output of
 * NUV_USSD_GetUssdContent_For_Vorn(). The values and the coding of data belong to the
 * USSD service; the library stores and returns them unchanged. 740 bytes. */
typedef struct UssdRecord {
  int32_t result;                  /* Result: result code of the dialogue */
  int32_t error;                   /* Error: error code */
  int32_t action;                  /* Action: action code */
  char data[NUV_USSD_DATA_SIZE];   /* Data: the dialogue's text */
} UssdRecord;

NUV_STATIC_ASSERT(sizeof(UssdRecord) == 740, UssdRecord_size);
NUV_STATIC_ASSERT(offsetof(UssdRecord, error) == 4, UssdRecord_error);
NUV_STATIC_ASSERT(offsetof(UssdRecord, action) == 8, UssdRecord_action);
NUV_STATIC_ASSERT(offsetof(UssdRecord, data) == 12, UssdRecord_data);

/* A USSD request (string, coding, length) whose fields are agreed between the caller and
 * the USSD service. The library copies its 192 bytes without looking into them. */
#define NUV_USSD_REQUEST_SIZE 192
typedef struct UssdRequest {
  uint8_t bytes[NUV_USSD_REQUEST_SIZE];
} UssdRequest;

NUV_STATIC_ASSERT(sizeof(UssdRequest) == 192, UssdRequest_size);

/* ---------------------------------------------------------------------------------------
 * Command buffer to the USSD service ("/media/nuv/nuv_socket/nuv_ussd"): 2220 bytes in
 * every command, a 32-bit command code (native byte order) and the payload; every byte a
 * command does not set is zero.
 * ------------------------------------------------------------------------------------ */

#define NUV_USSD_CMD_BUF_SIZE 2220
#define NUV_USSD_CMD_ORIG 1    /* start a dialogue; a UssdRequest at offset 4 */
#define NUV_USSD_CMD_ANSWER 2  /* answer within the dialogue; a UssdRequest at offset 4 */
#define NUV_USSD_CMD_CANCEL 5  /* cancel the dialogue; no payload */

typedef struct UssdCmdBuf {
  uint32_t cmd;                                /* NUV_USSD_CMD_* */
  uint8_t payload[NUV_USSD_CMD_BUF_SIZE - 4];  /* offsets 4 to 2219 */
} UssdCmdBuf;

NUV_STATIC_ASSERT(sizeof(UssdCmdBuf) == 2220, UssdCmdBuf_size);
NUV_STATIC_ASSERT(offsetof(UssdCmdBuf, payload) == 4, UssdCmdBuf_payload);

/* ---------------------------------------------------------------------------------------
 * Client commands. Each returns as soon as the buffer has been handed over; no flag is
 * set. What the network answers arrives in the ussd row of ussd.db.
 * ------------------------------------------------------------------------------------ */

/* A new zero-filled command buffer, owned by the caller (release it with
 * NUV_USSD_FreeCmdBuf()), or null when memory is short. */
NUV_API UssdCmdBuf *NUV_USSD_GetCmdBuf(void) NUV_NOEXCEPT;

/* Frees *ppBuf and sets *ppBuf to null. A null ppBuf or *ppBuf is a harmless no-op. */
NUV_API void NUV_USSD_FreeCmdBuf(UssdCmdBuf **ppBuf) NUV_NOEXCEPT;

/* Starts a dialogue: sends code 1 with a copy of *pRequest. Returns NUV_USSD_OK when the
 * command was handed over (a failed socket write is not detected), NUV_USSD_ERROR when no
 * command buffer could be had, NUV_USSD_INVALID_ARG for a null request (nothing sent). */
NUV_API int NUV_USSD_Orig_Ussd(const UssdRequest *pRequest) NUV_NOEXCEPT;

/* Answers within the running dialogue: code 2, otherwise as NUV_USSD_Orig_Ussd(). */
NUV_API int NUV_USSD_Ans_Ussd(const UssdRequest *pRequest) NUV_NOEXCEPT;

/* Cancels the dialogue: code 5, no payload. NUV_USSD_OK handed over, NUV_USSD_ERROR no
 * command buffer. */
NUV_API int NUV_USSD_Cancel_Ussd(void) NUV_NOEXCEPT;

/* Reads the newest ussd row: *pId receives its Id, and pRecord's result, error and data
 * receive Result, Error and Data (data cut at 727 characters); action is not read and
 * keeps what the caller put there, as does any field whose column is NULL. With no row
 * (or no table), *pId receives 0 and *pRecord is untouched. A changed *pId marks a new
 * row. Waits up to five seconds for a database that another process holds locked.
 * Returns NUV_USSD_DONE when the read ran, NUV_USSD_NOT_DONE for a null output, a
 * database that cannot be opened or no memory (the outputs are then not written).
 * NOTE the reversed result: 1 is success. */
NUV_API int NUV_USSD_GetUssdContent_For_Vorn(int32_t *pId, UssdRecord *pRecord) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * ussd.db access layer ("/nuv/nuvconf/sms/ussddb/ussd.db"): the counterparts of
 * nuv_db_open(), nuv_db_close(), nuv_db_exec_sql() and nuv_wms_db_open_exec_sql(), with
 * the same results, busy rule and handle ownership, logging under the tag "nuv_ussd".
 * ------------------------------------------------------------------------------------ */

/* Opens zPath (created when missing). 0 and *ppDb set, or 1 and *ppDb untouched. */
NUV_API int nuv_ussd_db_open(struct sqlite3 **ppDb, const char *zPath) NUV_NOEXCEPT;

/* Closes a handle: 0, or 1 for a null handle or a close that SQLite refuses. */
NUV_API int nuv_ussd_db_close(struct sqlite3 *pDb) NUV_NOEXCEPT;

/* Runs zSql on an open handle. 0, or 1; after a failed statement THE HANDLE IS CLOSED. */
NUV_API int nuv_ussd_db_exec_sql(struct sqlite3 *pDb, const char *zSql, nuv_db_exec_cb xCallback,
                                 void *pCtx) NUV_NOEXCEPT;

/* One call on ussd.db: open, run zSql, close. 0, or 1. Never build zSql from outside
 * input. */
NUV_API int nuv_ussd_db_open_exec_sql(const char *zSql, nuv_db_exec_cb xCallback,
                                      void *pCtx) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * ussd.db store, for the USSD service: the table ussd, which holds one row. The table
 * must exist before the row is reset or written. Results NUV_USSD_OK success,
 * NUV_USSD_ERROR failure.
 * ------------------------------------------------------------------------------------ */

/* Creates the ussd table when it does not exist. */
NUV_API int nuv_ussd_db_create_all(void) NUV_NOEXCEPT;

/* Resets the table to one fresh row: Result 0, Error 0, Action NULL, Data empty, with an
 * Id larger than any before. A delete and an insert in one transaction: a reader finds
 * the old row or the fresh one, never an empty table, and a failure leaves the old
 * row. */
NUV_API int nuv_ussd_db_init_data(void) NUV_NOEXCEPT;

/* Writes result, error, action and data (up to 727 characters) of *pRecord into the row
 * (every row, should there be several). 0 also on an empty table, where nothing changes;
 * 1 for a null record or a failure. */
NUV_API int nuv_ussd_db_update_data(const UssdRecord *pRecord) NUV_NOEXCEPT;

/* Writes Result only; Error, Action and Data keep their values. As
 * nuv_ussd_db_update_data(). */
NUV_API int nuv_ussd_db_set_result_status(int32_t iResult) NUV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* NUV_USSD_H */
