/*
 * libnuvwms: the phonebook. Client commands and state (NUV_PBM_*, nuv_pbm_isPbmPrepared)
 * and the pbm.db store that the PBM service writes (nuv_pbm_db_*, nuv_wms_pbm_db_*).
 *
 * The conventions of every family are listed in nuv_conventions.h. This header is
 * C99.
 */
#ifndef NUV_PBM_H
#define NUV_PBM_H

#include <stddef.h>
#include <stdint.h>

#include "nuv_api.h"
#include "nuv_conventions.h"
#include "nuv_wms_db.h" /* struct sqlite3, nuv_db_exec_cb */

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Results of the phonebook functions; each function says which it returns. The state
 * functions and the parameter readers return an operation state (NUV_PBM_OP_*); the
 * yes-or-no readers 1 or 0; the lists and counts a count.
 * ------------------------------------------------------------------------------------ */

#define NUV_PBM_OK 0               /* done: handed over, stored, deleted */
#define NUV_PBM_ERROR 1            /* failed: no command buffer, or a store failure */
#define NUV_PBM_INVALID_ARG 4      /* a command's argument is missing */
#define NUV_PBM_NOT_FOUND (-1)     /* nuv_wms_pbm_db_find_by_mem_store_and_index(): no row */

#define NUV_PBM_OP_NONE 0          /* nothing pending, or the last result has been read */
#define NUV_PBM_OP_IN_PROGRESS 1   /* the command started (or its flag cannot be read) */
#define NUV_PBM_OP_SUCCEEDED 2     /* the service carried it out; parameters read */
#define NUV_PBM_OP_FAILED 3        /* the command failed; a parameter could not be read */

/* ---------------------------------------------------------------------------------------
 * Records
 * ------------------------------------------------------------------------------------ */

/* Store code of the device's own (NV) phonebook in pbm.db; every other code is a SIM
 * entry. These codes are the phonebook's own, not the MemStore codes of sms.db. */
#define NUV_PBM_STORE_NV 1

/* The NV phonebook holds at most this many entries. */
#define NUV_PBM_NV_CAPACITY 500

#define NUV_PBM_NAME_SIZE 89    /* at most 88 characters */
#define NUV_PBM_NUMBER_SIZE 43  /* at most 42 characters */
#define NUV_PBM_ANR_SIZE 41     /* at most 40 characters */
#define NUV_PBM_EMAIL_SIZE 61   /* at most 60 characters */
#define NUV_PBM_SNE_SIZE 89     /* at most 88 characters */
#define NUV_PBM_GROUPS_SIZE 43  /* at most 42 characters */

/* One phonebook entry: the payload of the write command, the input of
 * nuv_wms_pbm_db_write_data() and the element of the NV list. A wire format of 464
 * bytes; integers are native (little-endian). An entry is identified by (mem_store,
 * sim_index); id only identifies its row. */
typedef struct PbmRecord {
  int32_t id;                        /* Id: filled by the lists; ignored by the write */
  int32_t sim_index;                 /* simIndex: slot of the entry within its store */
  int32_t mem_store;                 /* Mem_Store: NUV_PBM_STORE_NV, or a SIM store */
  char name[NUV_PBM_NAME_SIZE];      /* Name */
  char number[NUV_PBM_NUMBER_SIZE];  /* Number: main number */
  int32_t type;                      /* Type: type code of the number, passed through */
  char anr[NUV_PBM_ANR_SIZE];        /* Anr: first additional number (NV only) */
  char anr1[NUV_PBM_ANR_SIZE];       /* Anr1: second additional number (NV only) */
  char anr2[NUV_PBM_ANR_SIZE];       /* Anr2: third additional number (NV only) */
  char email[NUV_PBM_EMAIL_SIZE];    /* Email (NV only) */
  char sne[NUV_PBM_SNE_SIZE];        /* Sne: second name (NV only) */
  char groups[NUV_PBM_GROUPS_SIZE];  /* Groups: group text (NV only) */
} PbmRecord;

NUV_STATIC_ASSERT(sizeof(PbmRecord) == 464, PbmRecord_size);
NUV_STATIC_ASSERT(offsetof(PbmRecord, sim_index) == 4, PbmRecord_sim_index);
NUV_STATIC_ASSERT(offsetof(PbmRecord, mem_store) == 8, PbmRecord_mem_store);
NUV_STATIC_ASSERT(offsetof(PbmRecord, name) == 12, PbmRecord_name);
NUV_STATIC_ASSERT(offsetof(PbmRecord, number) == 101, PbmRecord_number);
NUV_STATIC_ASSERT(offsetof(PbmRecord, type) == 144, PbmRecord_type);
NUV_STATIC_ASSERT(offsetof(PbmRecord, anr) == 148, PbmRecord_anr);
NUV_STATIC_ASSERT(offsetof(PbmRecord, anr1) == 189, PbmRecord_anr1);
NUV_STATIC_ASSERT(offsetof(PbmRecord, anr2) == 230, PbmRecord_anr2);
NUV_STATIC_ASSERT(offsetof(PbmRecord, email) == 271, PbmRecord_email);
NUV_STATIC_ASSERT(offsetof(PbmRecord, sne) == 332, PbmRecord_sne);
NUV_STATIC_ASSERT(offsetof(PbmRecord, groups) == 421, PbmRecord_groups);

/* One SIM entry, the element of the SIM list: the first six fields of PbmRecord. */
typedef struct PbmSimRecord {
  int32_t id;                        /* Id */
  int32_t sim_index;                 /* simIndex */
  int32_t mem_store;                 /* Mem_Store */
  char name[NUV_PBM_NAME_SIZE];      /* Name */
  char number[NUV_PBM_NUMBER_SIZE];  /* Number */
  int32_t type;                      /* Type */
} PbmSimRecord;

NUV_STATIC_ASSERT(sizeof(PbmSimRecord) == 148, PbmSimRecord_size);
NUV_STATIC_ASSERT(offsetof(PbmSimRecord, sim_index) == 4, PbmSimRecord_sim_index);
NUV_STATIC_ASSERT(offsetof(PbmSimRecord, mem_store) == 8, PbmSimRecord_mem_store);
NUV_STATIC_ASSERT(offsetof(PbmSimRecord, name) == 12, PbmSimRecord_name);
NUV_STATIC_ASSERT(offsetof(PbmSimRecord, number) == 101, PbmSimRecord_number);
NUV_STATIC_ASSERT(offsetof(PbmSimRecord, type) == 144, PbmSimRecord_type);

/* The SIM phonebook's limits, as NUV_PBM_GetSimParam() reports them. */
typedef struct PbmSimParam {
  uint16_t reserved;         /* never written by the library */
  uint16_t max_records;      /* entries the SIM phonebook holds (pbm_sim_cap, low 16 bits) */
  uint8_t max_number_len;    /* longest number (sim_num_max_len, low 8 bits) */
  uint8_t max_name_len;      /* longest name (sim_name_max_len, low 8 bits) */
} PbmSimParam;

NUV_STATIC_ASSERT(sizeof(PbmSimParam) == 6, PbmSimParam_size);
NUV_STATIC_ASSERT(offsetof(PbmSimParam, max_records) == 2, PbmSimParam_max_records);
NUV_STATIC_ASSERT(offsetof(PbmSimParam, max_number_len) == 4, PbmSimParam_max_number_len);
NUV_STATIC_ASSERT(offsetof(PbmSimParam, max_name_len) == 5, PbmSimParam_max_name_len);

/* Which entries to delete: a block whose fields are agreed between the caller and the
 * PBM service. The library copies its 2008 bytes without looking into them. */
#define NUV_PBM_DELETE_REQUEST_SIZE 2008
typedef struct PbmDeleteRequest {
  uint8_t bytes[NUV_PBM_DELETE_REQUEST_SIZE];
} PbmDeleteRequest;

NUV_STATIC_ASSERT(sizeof(PbmDeleteRequest) == 2008, PbmDeleteRequest_size);

/* ---------------------------------------------------------------------------------------
 * Command buffer to the PBM service ("/media/nuv/nuv_socket/nuv_pbm"): 13220 bytes in
 * every command, a 32-bit command code (native byte order) and the payload; every byte
 * a command does not set is zero.
 * ------------------------------------------------------------------------------------ */

#define NUV_PBM_CMD_BUF_SIZE 13220
#define NUV_PBM_CMD_INIT 1    /* start the phonebook; no payload */
#define NUV_PBM_CMD_WRITE 2   /* write one entry; a PbmRecord at offset 4 */
#define NUV_PBM_CMD_DELETE 3  /* delete entries; a PbmDeleteRequest at offset 4 */

typedef struct PbmCmdBuf {
  uint32_t cmd;                                /* NUV_PBM_CMD_* */
  uint8_t payload[NUV_PBM_CMD_BUF_SIZE - 4];   /* offsets 4 to 13219 */
} PbmCmdBuf;

NUV_STATIC_ASSERT(sizeof(PbmCmdBuf) == 13220, PbmCmdBuf_size);
NUV_STATIC_ASSERT(offsetof(PbmCmdBuf, payload) == 4, PbmCmdBuf_payload);

/* ---------------------------------------------------------------------------------------
 * Client commands and state
 *
 * A write or delete sets its operation-state flag (pbm_write_flag, pbm_delete_flag in
 * pbm_param) to 1 and hands the command to the service; the service stores 2
 * (succeeded) or 3 (failed). The caller polls the state function, which returns the flag
 * and sets it back to 0 once it has returned 2 or 3. No function waits for the service
 * or checks its readiness: ask nuv_pbm_isPbmPrepared() first where it matters.
 * ------------------------------------------------------------------------------------ */

/* Sends the start command (code 1, no payload). Returns the send result: NUV_PBM_OK
 * handed to the service, NUV_PBM_ERROR not. Touches no flag. */
NUV_API uint32_t NUV_PBM_CmdInit(void) NUV_NOEXCEPT;

/* A new zero-filled command buffer, owned by the caller (release it with
 * NUV_PBM_FreeCmdBuf()), or null when memory is short. */
NUV_API PbmCmdBuf *NUV_PBM_GetCmdBuf(void) NUV_NOEXCEPT;

/* Frees *ppBuf and sets *ppBuf to null. A null ppBuf or *ppBuf is a harmless no-op. */
NUV_API void NUV_PBM_FreeCmdBuf(PbmCmdBuf **ppBuf) NUV_NOEXCEPT;

/* Sets pbm_write_flag to 1 and sends the write command with a copy of *pRecord.
 * Returns NUV_PBM_OK when the command was handed over (a failed socket write is not
 * detected: the flag then stays 1), NUV_PBM_ERROR when no command buffer could be had
 * (flag 3), NUV_PBM_INVALID_ARG for a null record (flag 3). */
NUV_API int NUV_PBM_WriteRecord(const PbmRecord *pRecord) NUV_NOEXCEPT;

/* As NUV_PBM_WriteRecord() for a delete (pbm_delete_flag, code 3, the 2008 bytes of
 * *pRequest). */
NUV_API int NUV_PBM_DeleteRecord(const PbmDeleteRequest *pRequest) NUV_NOEXCEPT;

/* The state of the last write: NUV_PBM_OP_NONE, NUV_PBM_OP_IN_PROGRESS,
 * NUV_PBM_OP_SUCCEEDED or NUV_PBM_OP_FAILED (any other stored value is returned as it
 * is). After returning 2 or 3 the flag is set back to 0. A flag that cannot be read (no
 * database, no memory, a database still locked after five seconds) gives
 * NUV_PBM_OP_IN_PROGRESS and is left unchanged. The clear runs in the transaction of the
 * read. */
NUV_API int NUV_PBM_GetWriteRecordState(void) NUV_NOEXCEPT;

/* As NUV_PBM_GetWriteRecordState() for the last delete. */
NUV_API int NUV_PBM_GetDeleteRecordState(void) NUV_NOEXCEPT;

/* Reads the SIM phonebook's limits into *pParam (a missing parameter reads as 0; the
 * values are cut to the field widths; reserved is not written). Returns
 * NUV_PBM_OP_SUCCEEDED when all three were read, NUV_PBM_OP_FAILED when a read failed
 * (the fields read before it are written) or pParam is null. */
NUV_API int NUV_PBM_GetSimParam(PbmSimParam *pParam) NUV_NOEXCEPT;

/* Stores the NV phonebook's capacity (NUV_PBM_NV_CAPACITY, 500) in *pMaxRecords and
 * returns NUV_PBM_OP_SUCCEEDED. Reads nothing; a null pointer stores nothing. */
NUV_API int NUV_PBM_GetNvParam(uint16_t *pMaxRecords) NUV_NOEXCEPT;

/* 1 when the PBM service has stored exactly "TRUE" under pbm_ready_flag, else 0. */
NUV_API int nuv_pbm_isPbmPrepared(void) NUV_NOEXCEPT;

/* Copies the subscriber's own number (msisdn_num, at most 34 characters and a zero) into
 * zNumber, which must hold at least 35 bytes, when the service has marked it available
 * (get_msisdn_flag 3). Returns 1 when copied, 0 when not available or zNumber is null
 * (zNumber is then untouched). */
NUV_API int NUV_PBM_GetMSISDN(char *zNumber) NUV_NOEXCEPT;

/* Fills aRecord with the NV entries: see nuv_wms_pbm_db_get_nv_pbm_data(). */
NUV_API uint16_t NUV_PBM_GetNvRecordList(PbmRecord *aRecord) NUV_NOEXCEPT;

/* Fills aRecord with the SIM entries: see nuv_wms_pbm_db_get_sim_pbm_data(). */
NUV_API uint16_t NUV_PBM_GetSimRecordList(PbmSimRecord *aRecord) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * pbm.db access layer ("/nuv/nuvconf/sms/pbm_db/pbm.db"): the counterparts of
 * nuv_db_open(), nuv_db_close(), nuv_db_exec_sql() and nuv_wms_db_open_exec_sql(), with
 * the same results, busy rule and handle ownership, logging under the tag "nuv_pbm".
 * ------------------------------------------------------------------------------------ */

/* Opens zPath (created when missing). 0 and *ppDb set, or 1 and *ppDb untouched. */
NUV_API int nuv_pbm_db_open(struct sqlite3 **ppDb, const char *zPath) NUV_NOEXCEPT;

/* Closes a handle: 0, or 1 for a null handle or a close that SQLite refuses. */
NUV_API int nuv_pbm_db_close(struct sqlite3 *pDb) NUV_NOEXCEPT;

/* Runs zSql on an open handle. 0, or 1; after a failed statement THE HANDLE IS CLOSED. */
NUV_API int nuv_pbm_db_exec_sql(struct sqlite3 *pDb, const char *zSql, nuv_db_exec_cb xCallback,
                                void *pCtx) NUV_NOEXCEPT;

/* One call on pbm.db: open, run zSql, close. 0, or 1. Never build zSql from outside
 * input. */
NUV_API int nuv_wms_pbm_db_open_exec_sql(const char *zSql, nuv_db_exec_cb xCallback,
                                         void *pCtx) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * pbm.db store, for the PBM service. Tables pbm (entries of both phonebooks) and
 * pbm_param (the phonebook's parameters; the rules of sms.db's param table). They must
 * exist before entries or parameters are written.
 * ------------------------------------------------------------------------------------ */

/* Creates pbm and pbm_param when they do not exist. NUV_PBM_OK when both exist,
 * NUV_PBM_ERROR at the first statement that fails. */
NUV_API int nuv_wms_pbm_db_create_all(void) NUV_NOEXCEPT;

/* Id of the row of the entry (iMemStore, iIndex), the highest when several match;
 * NUV_PBM_NOT_FOUND when there is none or it cannot be looked up. Waits up to five
 * seconds for a database that another process holds locked. */
NUV_API int32_t nuv_wms_pbm_db_find_by_mem_store_and_index(int32_t iMemStore,
                                                           int32_t iIndex) NUV_NOEXCEPT;

/* Stores *pRecord under (mem_store, sim_index): updates the row found there, else
 * inserts one. An NV entry (mem_store NUV_PBM_STORE_NV) writes every text field; a SIM
 * entry writes name, number and type only (its other columns are never touched). The
 * record's id is never written. Text fields are taken up to their width less one.
 * The lookup waits for a locked database as nuv_wms_pbm_db_find_by_mem_store_and_index()
 * does; one that still cannot read the table stores nothing. Returns NUV_PBM_OK, or
 * NUV_PBM_ERROR (null record, failure). */
NUV_API int nuv_wms_pbm_db_write_data(const PbmRecord *pRecord) NUV_NOEXCEPT;

/* Deletes the entry (iMemStore, iIndex). NUV_PBM_OK when the statement ran (also when
 * nothing matched), NUV_PBM_ERROR on failure. */
NUV_API int nuv_wms_pbm_db_delete_pbm_data(int32_t iMemStore, int32_t iIndex) NUV_NOEXCEPT;

/* Deletes every entry of the store iMemStore. NUV_PBM_OK, or NUV_PBM_ERROR on failure. */
NUV_API int nuv_wms_pbm_db_delete_by_mem_store(int32_t iMemStore) NUV_NOEXCEPT;

/* Number of entries of the store iMemStore; 0 when they cannot be counted. */
NUV_API int32_t nuv_wms_pbm_db_get_pbm_num(int32_t iMemStore) NUV_NOEXCEPT;

/* Fills aRecord, an array of NUV_PBM_NV_CAPACITY (500) records, with the NV entries in
 * row order, at most 500 of them, and returns how many it filled. Columns that are NULL
 * leave their fields as the caller set them (the array is not cleared first); texts are
 * cut at their field's width. Returns 0 for a null array, a database that cannot be
 * opened, or no memory: a non-zero count always means that many elements were written. */
NUV_API uint16_t nuv_wms_pbm_db_get_nv_pbm_data(PbmRecord *aRecord) NUV_NOEXCEPT;

/* Fills aRecord with the SIM entries (every store code but NUV_PBM_STORE_NV) in row
 * order and returns how many it filled, as nuv_wms_pbm_db_get_nv_pbm_data() does.
 * The caller's array: it must hold as many elements as the SIM phonebook's capacity,
 * max_records of NUV_PBM_GetSimParam() (the low 16 bits of pbm_sim_cap). The list never
 * writes more elements than that, whatever pbm.db holds, and writes none while the PBM
 * service has not stored pbm_sim_cap (or stored 0). */
NUV_API uint16_t nuv_wms_pbm_db_get_sim_pbm_data(PbmSimRecord *aRecord) NUV_NOEXCEPT;

/* The parameter store on pbm_param, as nuv_wms_db_get_cfg_param_integer() and its kin on
 * sms.db: a missing name returns 0 and leaves the output untouched; the text getter
 * writes at most 34 characters and a zero into zValue (35 bytes). Results NUV_PBM_OK or
 * NUV_PBM_ERROR. */
NUV_API int nuv_wms_pbm_db_get_cfg_param_integer(const char *zName, int32_t *pValue) NUV_NOEXCEPT;
NUV_API int nuv_wms_pbm_db_set_cfg_param_integer(const char *zName, int32_t iValue) NUV_NOEXCEPT;
NUV_API int nuv_wms_pbm_db_get_cfg_param_string(const char *zName, char *zValue) NUV_NOEXCEPT;
NUV_API int nuv_wms_pbm_db_set_cfg_param_string(const char *zName, const char *zValue) NUV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* NUV_PBM_H */
