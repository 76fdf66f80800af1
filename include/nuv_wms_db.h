/*
 * libnuvwms: the sms.db store.
 *
 * The conventions of every family are listed in nuv_conventions.h. This header is
 * C99.
 */
#ifndef NUV_WMS_DB_H
#define NUV_WMS_DB_H

#include <stddef.h>
#include <stdint.h>

#include "nuv_api.h"
#include "nuv_conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Results of the sms.db functions; each function says which it returns. Counts and row
 * ids are results too.
 * ------------------------------------------------------------------------------------ */

#define NUV_DB_OK 0            /* done */
#define NUV_DB_ERROR 1         /* failed (argument, open, memory or statement failure) */
#define NUV_DB_NV_FULL 2       /* message writers: the NV store holds its 1000 messages */
#define NUV_DB_NOT_FOUND (-1)  /* lookups: no matching row, or it cannot be looked up */
#define NUV_DB_NO_MEMORY (-1)  /* nuv_wms_db_get_mem_store_by_id() and the index read */
#define NUV_DB_DONE 1          /* the functions marked "reversed result": success */
#define NUV_DB_NOT_DONE 0      /* the functions marked "reversed result": failure */

/* ---------------------------------------------------------------------------------------
 * Access layer
 *
 * A connection handle is SQLite's own (struct sqlite3); callers that do not use SQLite
 * directly treat it as opaque.
 * ------------------------------------------------------------------------------------ */

struct sqlite3;

/* Row callback of the execute functions, as SQLite's sqlite3_exec() calls it: once per
 * result row with the column count, the column texts and the column names. A non-zero
 * return stops the statement, which then counts as failed. */
typedef int (*nuv_db_exec_cb)(void *ctx, int nColumn, char **azValue, char **azName);

/* Opens (and, when missing, creates) the database file at zPath, exactly as given; its
 * folder must exist. Returns NUV_DB_OK and stores the handle in *ppDb, or NUV_DB_ERROR
 * (null ppDb or zPath, or SQLite cannot open the file) and leaves *ppDb untouched. The
 * caller owns the handle until nuv_db_close(), or until a failed nuv_db_exec_sql(). */
NUV_API int nuv_db_open(struct sqlite3 **ppDb, const char *zPath) NUV_NOEXCEPT;

/* Closes a handle. Returns NUV_DB_OK, or NUV_DB_ERROR for a null handle (no line logged)
 * or a close that SQLite refuses (the handle then stays open). */
NUV_API int nuv_db_close(struct sqlite3 *pDb) NUV_NOEXCEPT;

/* Runs zSql (one or more statements) on an open handle with sqlite3_exec(), passing
 * xCallback and pCtx through unchanged (both may be null). A locked database is retried
 * once after one second. Returns NUV_DB_OK when it ran; NUV_DB_ERROR for a null handle
 * or statement (the handle stays open) or a statement that failed, in which case THE
 * HANDLE IS CLOSED and must be neither used nor closed again. */
NUV_API int nuv_db_exec_sql(struct sqlite3 *pDb, const char *zSql, nuv_db_exec_cb xCallback,
                            void *pCtx) NUV_NOEXCEPT;

/* One call on sms.db: opens it, runs zSql as nuv_db_exec_sql() does, closes it. Returns
 * NUV_DB_OK, or NUV_DB_ERROR (null statement, open failure, statement failure, close
 * failure). zSql is run as given: never build it from outside input. */
NUV_API int nuv_wms_db_open_exec_sql(const char *zSql, nuv_db_exec_cb xCallback,
                                     void *pCtx) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Schema and parameter store
 *
 * sms.db holds the tables sms, param, status_report and wappush. param keeps named
 * 32-bit integer and text values (at most 34 characters). The setters keep one row per
 * name; the insert functions append a row; the update functions change every row of the
 * name. A getter reads every row of the name in table order and the last row whose
 * wanted column is not NULL wins. A missing name is not an error: the getter returns 0
 * and leaves the caller's variable as it was, so callers set their default first.
 * ------------------------------------------------------------------------------------ */

/* Longest text value of the parameter store, with its terminating zero. */
#define NUV_PARAM_TEXT_SIZE 35

/* Creates the four tables of sms.db when they do not exist (an existing table is left as
 * it is). Returns NUV_DB_OK when all four exist, NUV_DB_ERROR at the first statement
 * that fails (tables created before it remain). For the WMS service; nothing in the
 * library calls it. */
NUV_API int nuv_wms_db_create_all(void) NUV_NOEXCEPT;

/* Reads the integer parameter zName into *pValue. Returns NUV_DB_OK when the read ran
 * (also when the name has no value: *pValue is then untouched, as it is on a busy
 * database: this read does not wait, the state functions do), NUV_DB_ERROR for a null
 * argument or a database that cannot be opened. Stored texts convert as strtol does,
 * kept to 32 bits. */
NUV_API int nuv_wms_db_get_cfg_param_integer(const char *zName, int32_t *pValue) NUV_NOEXCEPT;

/* Reads the text parameter zName into zValue, which must hold NUV_PARAM_TEXT_SIZE (35)
 * bytes: at most 34 characters and a terminating zero are written, whatever is stored.
 * Returns NUV_DB_OK when the read ran (zValue untouched when the name has no value),
 * NUV_DB_ERROR for a null argument or a database that cannot be opened. */
NUV_API int nuv_wms_db_get_cfg_param_string(const char *zName, char *zValue) NUV_NOEXCEPT;

/* Replaces every row of zName by one row holding iValue: a delete and an insert in one
 * transaction, so no reader ever finds the name missing or twice, and a failure leaves
 * the old rows. Returns NUV_DB_OK, or NUV_DB_ERROR (null name, failure). */
NUV_API int nuv_wms_db_set_cfg_param_integer(const char *zName, int32_t iValue) NUV_NOEXCEPT;

/* As nuv_wms_db_set_cfg_param_integer() for a text value. Null name or value:
 * NUV_DB_ERROR. */
NUV_API int nuv_wms_db_set_cfg_param_string(const char *zName, const char *zValue) NUV_NOEXCEPT;

/* Appends a row (name, integer value) without looking at existing rows. NUV_DB_OK or
 * NUV_DB_ERROR. */
NUV_API int nuv_wms_db_insert_cfg_param_integer(const char *zName, int32_t iValue) NUV_NOEXCEPT;

/* Appends a row (name, text value) without looking at existing rows. NUV_DB_OK or
 * NUV_DB_ERROR. */
NUV_API int nuv_wms_db_insert_cfg_param_string(const char *zName, const char *zValue) NUV_NOEXCEPT;

/* Sets the integer value in every row of zName. Returns NUV_DB_OK when the statement ran
 * (also when no row matched: nothing is created), NUV_DB_ERROR on a null name or
 * failure. */
NUV_API int nuv_wms_db_update_cfg_param_integer(const char *zName, int32_t iValue) NUV_NOEXCEPT;

/* Sets the text value in every row of zName. As the integer form; null value:
 * NUV_DB_ERROR. */
NUV_API int nuv_wms_db_update_cfg_param_string(const char *zName, const char *zValue) NUV_NOEXCEPT;

/* Number of rows of the table zTable of sms.db (any name: it is quoted as an SQL
 * identifier). 0 for a null name, a table that does not exist, or any failure. */
NUV_API int nuv_wms_db_has_para(const char *zTable) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * SmsRecord: one row of the sms table, as the WMS service hands a message in and as the
 * Vorn views return it. Fields in table order with natural alignment; 896 bytes.
 * ------------------------------------------------------------------------------------ */

#define NUV_SMS_NUMBER_SIZE 41    /* at most 40 characters */
#define NUV_SMS_CONTENT_SIZE 800  /* hexadecimal digits, four per UCS-2 unit; 799 at most */

typedef struct SmsRecord {
  int32_t id;          /* Id: row id; ignored by the writers (SQLite assigns it) */
  int32_t mem_store;   /* Mem_Store: 2 SIM card, 3 device NV memory */
  int32_t tag;         /* Tag: status code assigned by the WMS service */
  uint8_t new_msg;     /* New_Msg: 1 new, not yet reported to the Vorn client; 0 not new */
  char number[NUV_SMS_NUMBER_SIZE]; /* Number */
  uint16_t cc_ref;     /* Cc_Ref: concatenation reference shared by the parts */
  uint16_t cc_total;   /* Cc_Total: number of parts */
  uint16_t cc_seq;     /* Cc_Seq: sequence number of this part (1 to 5 are stored) */
  int32_t dcs;         /* Dcs: data coding scheme */
  uint8_t msg_ref;     /* Msg_Ref: message reference */
  char year[5];        /* Year */
  char month[3];       /* Month */
  char day[3];         /* Day */
  char hour[3];        /* Hour */
  char minute[3];      /* Minute */
  char second[3];      /* Second */
  char time_zone[4];   /* TimeZone */
  char content[NUV_SMS_CONTENT_SIZE]; /* Content */
  uint8_t index[5];    /* Index1 to Index5: location index of part k in entry k - 1 */
} SmsRecord;

NUV_STATIC_ASSERT(sizeof(SmsRecord) == 896, SmsRecord_size);
NUV_STATIC_ASSERT(offsetof(SmsRecord, new_msg) == 12, SmsRecord_new_msg);
NUV_STATIC_ASSERT(offsetof(SmsRecord, number) == 13, SmsRecord_number);
NUV_STATIC_ASSERT(offsetof(SmsRecord, cc_ref) == 54, SmsRecord_cc_ref);
NUV_STATIC_ASSERT(offsetof(SmsRecord, cc_total) == 56, SmsRecord_cc_total);
NUV_STATIC_ASSERT(offsetof(SmsRecord, cc_seq) == 58, SmsRecord_cc_seq);
NUV_STATIC_ASSERT(offsetof(SmsRecord, dcs) == 60, SmsRecord_dcs);
NUV_STATIC_ASSERT(offsetof(SmsRecord, msg_ref) == 64, SmsRecord_msg_ref);
NUV_STATIC_ASSERT(offsetof(SmsRecord, year) == 65, SmsRecord_year);
NUV_STATIC_ASSERT(offsetof(SmsRecord, month) == 70, SmsRecord_month);
NUV_STATIC_ASSERT(offsetof(SmsRecord, day) == 73, SmsRecord_day);
NUV_STATIC_ASSERT(offsetof(SmsRecord, hour) == 76, SmsRecord_hour);
NUV_STATIC_ASSERT(offsetof(SmsRecord, minute) == 79, SmsRecord_minute);
NUV_STATIC_ASSERT(offsetof(SmsRecord, second) == 82, SmsRecord_second);
NUV_STATIC_ASSERT(offsetof(SmsRecord, time_zone) == 85, SmsRecord_time_zone);
NUV_STATIC_ASSERT(offsetof(SmsRecord, content) == 89, SmsRecord_content);
NUV_STATIC_ASSERT(offsetof(SmsRecord, index) == 889, SmsRecord_index);

/* ---------------------------------------------------------------------------------------
 * SmsStatusReport: one delivery status report (a row of status_report), as the WMS
 * service hands it in and as nuv_wms_db_get_sms_sr() returns it. 66 bytes.
 * ------------------------------------------------------------------------------------ */

typedef struct SmsStatusReport {
  uint8_t id;          /* Id: low 8 bits of the row id when read; ignored by the writer */
  char number[NUV_SMS_NUMBER_SIZE]; /* Number the report concerns */
  char year[5];        /* Year */
  char month[3];       /* Month */
  char day[3];         /* Day */
  char hour[3];        /* Hour */
  char minute[3];      /* Minute */
  char second[3];      /* Second */
  char time_zone[4];   /* TimeZone */
} SmsStatusReport;

NUV_STATIC_ASSERT(sizeof(SmsStatusReport) == 66, SmsStatusReport_size);
NUV_STATIC_ASSERT(offsetof(SmsStatusReport, number) == 1, SmsStatusReport_number);
NUV_STATIC_ASSERT(offsetof(SmsStatusReport, year) == 42, SmsStatusReport_year);
NUV_STATIC_ASSERT(offsetof(SmsStatusReport, month) == 47, SmsStatusReport_month);
NUV_STATIC_ASSERT(offsetof(SmsStatusReport, day) == 50, SmsStatusReport_day);
NUV_STATIC_ASSERT(offsetof(SmsStatusReport, hour) == 53, SmsStatusReport_hour);
NUV_STATIC_ASSERT(offsetof(SmsStatusReport, minute) == 56, SmsStatusReport_minute);
NUV_STATIC_ASSERT(offsetof(SmsStatusReport, second) == 59, SmsStatusReport_second);
NUV_STATIC_ASSERT(offsetof(SmsStatusReport, time_zone) == 62, SmsStatusReport_time_zone);

/* ---------------------------------------------------------------------------------------
 * SmsDataRecord: one stored message as nuv_wms_db_get_sms_data() returns it. Unlike
 * SmsRecord it has no new_msg, a number one byte wider, and a content of 3200 bytes,
 * room for the joined text of a multi-part message. 3296 bytes.
 * ------------------------------------------------------------------------------------ */

#define NUV_SMS_DATA_NUMBER_SIZE 42    /* at most 41 characters */
#define NUV_SMS_JOINED_SIZE 3200       /* joined text of up to five parts: 3199 at most */

typedef struct SmsDataRecord {
  int32_t id;          /* Id */
  int32_t mem_store;   /* Mem_Store: 2 SIM card, 3 device NV memory */
  int32_t tag;         /* Tag */
  char number[NUV_SMS_DATA_NUMBER_SIZE]; /* Number */
  uint16_t cc_ref;     /* Cc_Ref (low 16 bits) */
  uint16_t cc_total;   /* Cc_Total (low 16 bits) */
  uint16_t cc_seq;     /* Cc_Seq (low 16 bits) */
  int32_t dcs;         /* Dcs */
  uint8_t msg_ref;     /* Msg_Ref (low 8 bits) */
  char year[5];        /* Year */
  char month[3];       /* Month */
  char day[3];         /* Day */
  char hour[3];        /* Hour */
  char minute[3];      /* Minute */
  char second[3];      /* Second */
  char time_zone[4];   /* TimeZone */
  char content[NUV_SMS_JOINED_SIZE]; /* Content: hexadecimal digits, the parts joined */
  uint8_t index[5];    /* Index1 to Index5 (low 8 bits), part k in entry k - 1 */
} SmsDataRecord;

NUV_STATIC_ASSERT(sizeof(SmsDataRecord) == 3296, SmsDataRecord_size);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, tag) == 8, SmsDataRecord_tag);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, number) == 12, SmsDataRecord_number);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, cc_ref) == 54, SmsDataRecord_cc_ref);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, cc_total) == 56, SmsDataRecord_cc_total);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, cc_seq) == 58, SmsDataRecord_cc_seq);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, dcs) == 60, SmsDataRecord_dcs);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, msg_ref) == 64, SmsDataRecord_msg_ref);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, year) == 65, SmsDataRecord_year);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, month) == 70, SmsDataRecord_month);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, day) == 73, SmsDataRecord_day);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, hour) == 76, SmsDataRecord_hour);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, minute) == 79, SmsDataRecord_minute);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, second) == 82, SmsDataRecord_second);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, time_zone) == 85, SmsDataRecord_time_zone);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, content) == 89, SmsDataRecord_content);
NUV_STATIC_ASSERT(offsetof(SmsDataRecord, index) == 3289, SmsDataRecord_index);

/* ---------------------------------------------------------------------------------------
 * Message writes (for the WMS service)
 *
 * The NV store (mem_store 3) holds at most NUV_SMS_NV_CAPACITY messages; a multi-part
 * message counts once. The SIM store (2) has no limit here. The capacity test and the
 * insert are two statements: the limit holds while one process writes NV messages at a
 * time. Text fields of a record are read no further than their width: a field without
 * its terminating zero is stored as its first width - 1 characters. Texts are stored
 * byte for byte, quotes and all. Null record: "I:nuv_wms_db:input param invalid \n" and
 * the failure result. A delete or update that matches no row succeeds.
 * ------------------------------------------------------------------------------------ */

#define NUV_SMS_NV_CAPACITY 1000

/* Number of sms rows whose Mem_Store is iMemStore. 0 when sms.db cannot be opened,
 * NUV_DB_NO_MEMORY when the statement buffer cannot be allocated. */
NUV_API int32_t nuv_wms_db_get_sms_num_by_mem_store(int32_t iMemStore) NUV_NOEXCEPT;

/* Stores pRecord as a new sms row (its id is ignored: SQLite assigns the row id;
 * Content1 to Content5 stay NULL). Returns NUV_DB_OK stored, NUV_DB_ERROR failure (null
 * record, no memory, the insert failed), NUV_DB_NV_FULL the record is for the NV store
 * and it already holds 1000 or more messages (nothing written). A count that cannot be
 * taken lets the write go on. */
NUV_API int nuv_wms_db_write_sms_data(const SmsRecord *pRecord) NUV_NOEXCEPT;

/* Stores pReport as a new status_report row (its id is ignored). Reports accumulate
 * until nuv_wms_db_get_sms_sr() fetches them. Returns NUV_DB_OK stored, NUV_DB_ERROR
 * failure. */
NUV_API int nuv_wms_db_write_status_report_data(const SmsStatusReport *pReport) NUV_NOEXCEPT;

/* Deletes the sms row whose Id is iId. Returns NUV_DB_OK (also when there is none),
 * NUV_DB_ERROR failure. */
NUV_API int nuv_wms_db_delete_sms_data(int32_t iId) NUV_NOEXCEPT;

/* Deletes every sms row of the store iMemStore. NUV_DB_OK or NUV_DB_ERROR. */
NUV_API int nuv_wms_db_delete_by_mem_store(int32_t iMemStore) NUV_NOEXCEPT;

/* Deletes every sms row of the store iMemStore whose Tag equals iTag (plain equality:
 * tag 1 leaves tag 3). NUV_DB_OK or NUV_DB_ERROR. */
NUV_API int nuv_wms_db_delete_by_mem_store_and_tag(int32_t iMemStore, int32_t iTag) NUV_NOEXCEPT;

/* Deletes every sms row, in both stores, whose Tag equals iTag (plain equality).
 * NUV_DB_OK or NUV_DB_ERROR. */
NUV_API int nuv_wms_db_delete_by_tag(int32_t iTag) NUV_NOEXCEPT;

/* Sets Tag to iTag in the sms row whose Id is iId; no other column changes. NUV_DB_OK or
 * NUV_DB_ERROR. */
NUV_API int nuv_wms_db_update_sms_tag(int32_t iId, int32_t iTag) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Message queries
 *
 * A busy database, or one without the table, reads as no rows. A NULL column leaves its
 * field as the caller had it, so callers clear their records first. Texts are cut at the
 * field's width whatever another writer stored; integers keep the low bits that fit.
 * The status codes 1 and 3 form one group where a function says so.
 * ------------------------------------------------------------------------------------ */

/* Most records one call of a list reader writes (its count is 8 bits). The caller's
 * buffer must hold this many records. */
#define NUV_SMS_LIST_MAX 255

/* Number of sms rows of the store iMemStore, low 16 bits. 0 when sms.db cannot be opened
 * or no memory is left. */
NUV_API uint16_t nuv_wms_db_get_stored_sms_count(int32_t iMemStore) NUV_NOEXCEPT;

/* Free room of the store iMemStore: its capacity (parameter "sim_cap_num_flag" for 2,
 * "nv_cap_num_flag" for 3) less the stored count; 0 when the capacity is 0 or unknown
 * (any other store), and 0 when the store holds more than its capacity. */
NUV_API uint16_t nuv_wms_db_get_available_stored_sms_count(int32_t iMemStore) NUV_NOEXCEPT;

/* Number of sms rows of the store iMemStore whose Tag equals iTag (plain equality).
 * 0 on failure. */
NUV_API int32_t nuv_wms_db_get_sms_num(int32_t iMemStore, int32_t iTag) NUV_NOEXCEPT;

/* Mem_Store of the sms row whose Id is iId; 0 when there is no such row or sms.db cannot
 * be opened, NUV_DB_NO_MEMORY when no memory is left. */
NUV_API int32_t nuv_wms_db_get_mem_store_by_id(int32_t iId) NUV_NOEXCEPT;

/* Fetches the waiting status reports: fills aReport[0..n-1] in the order they were
 * stored and removes exactly those n reports (by their row id), so a report stored
 * meanwhile waits for the next call. aReport must hold NUV_SMS_LIST_MAX (255) records;
 * when more reports wait, the result is 255 and the next call returns the rest.
 * Returns n; 0 for no report, a null buffer (nothing removed), or a failure (nothing
 * read, nothing removed). */
NUV_API uint8_t nuv_wms_db_get_sms_sr(SmsStatusReport *aReport) NUV_NOEXCEPT;

/* Fills aData[0..n-1] with the stored messages of status code iTag, in both stores, in
 * ascending Id; the codes 1 and 3 select both. aData must hold NUV_SMS_LIST_MAX (255)
 * records; a result of 255 may leave further messages unread (nuv_wms_db_get_sms_num()
 * counts them). Returns n; 0 for no message, a null buffer, or a failure. */
NUV_API uint8_t nuv_wms_db_get_sms_data(int32_t iTag, SmsDataRecord *aData) NUV_NOEXCEPT;

/* nuv_wms_db_get_sms_data() for the SMS client, result unchanged. */
NUV_API uint8_t NUV_SMS_GetSmsData(int32_t iTag, SmsDataRecord *aData) NUV_NOEXCEPT;

/* nuv_wms_db_get_sms_sr() for the SMS client, result unchanged. */
NUV_API uint8_t NUV_SMS_GetStatusReport(SmsStatusReport *aReport) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Multi-part messages (for the WMS service)
 *
 * A message of up to five parts is kept in one sms row: part k (cc_seq k, 1 to 5) in
 * Content<k> and Index<k>, and in Content the texts of the parts present joined in
 * sequence order (at most 3199 characters: the join stops there). A part belongs to a
 * row with the same Number, Cc_Ref, Cc_Total and Mem_Store and the same Tag, the codes 1
 * and 3 counting as one. For each received part the service calls
 * nuv_wms_db_find_concat_sms(); on NUV_DB_NOT_FOUND nuv_wms_db_write_concat_sms(), else
 * nuv_wms_db_update_concat_sms() with the part's id set to the row found. The three run
 * without a transaction: the parts of one message are stored by one caller, in turn.
 * ------------------------------------------------------------------------------------ */

/* Id of the row the part pPart belongs to (the highest when several match);
 * NUV_DB_NOT_FOUND when none matches, for a null part, and on failure. A database locked
 * by another connection is waited for, up to five seconds (the calling thread blocks),
 * so that a part is not stored as a second message; still locked after that, it answers
 * NUV_DB_NOT_FOUND. */
NUV_API int32_t nuv_wms_db_find_concat_sms(const SmsRecord *pPart) NUV_NOEXCEPT;

/* Creates the row of a multi-part message from its first arriving part: the insert of
 * nuv_wms_db_write_sms_data() with Content<cc_seq> set as well. Returns NUV_DB_OK
 * created, NUV_DB_ERROR failure (null part, cc_seq not 1 to 5: nothing stored),
 * NUV_DB_NV_FULL NV store full. */
NUV_API int nuv_wms_db_write_concat_sms(const SmsRecord *pPart) NUV_NOEXCEPT;

/* Stores a later part in the row pPart->id, in one transaction: sets Content<cc_seq> and
 * Index<cc_seq>, then joins the text anew and sets Tag, New_Msg and Content. Returns
 * NUV_DB_OK when the part was stored and the row refreshed; NUV_DB_ERROR on failure, and
 * then the row is as it was before the call (a part is never stored without the joined
 * text that holds it). A part with cc_seq not 1 to 5 has no column: it is not stored,
 * Tag, New_Msg and Content are still refreshed, and the result is NUV_DB_ERROR. Does not
 * test the NV capacity. A database locked by another connection is retried once after
 * one second when the update begins and when it commits. */
NUV_API int nuv_wms_db_update_concat_sms(const SmsRecord *pPart) NUV_NOEXCEPT;

/* Joins Content1 to Content5 of the row iId, in order and without separators (NULL parts
 * skipped), into zOut, which must hold NUV_SMS_JOINED_SIZE (3200) bytes: at most 3199
 * characters and a zero. Returns NUV_DB_OK (zOut untouched when there is no row or no
 * part), NUV_DB_ERROR for a null buffer or failure. */
NUV_API int nuv_wms_db_make_concat_sms_content(char *zOut, int32_t iId) NUV_NOEXCEPT;

/* Copies Index1 to Index5 of the row iId into aIndex[0..4] (a NULL column leaves its
 * entry). Returns NUV_DB_OK (aIndex untouched when there is no row), NUV_DB_ERROR for a
 * null array or an open failure, NUV_DB_NO_MEMORY when no memory is left. */
NUV_API int32_t nuv_wms_sms_get_sms_index_from_db(int32_t iId, int32_t *aIndex) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * WAP push segments and the OMA DM hand-off
 *
 * The WMS service stores every received segment of a WAP push as one row of the wappush
 * table (Number, Cc_Ref, Cc_Total, Cc_Seq, Push_len, Content). Content holds the
 * segment's bytes as text, two hexadecimal digits per byte; Push_len is its length in
 * bytes. Two rows are the same segment when Number, Cc_Ref, Cc_Total and Cc_Seq are all
 * equal. Rows accumulate until nuv_wms_db_delete_all_wappush() removes them all.
 *
 * For each received segment the service calls nuv_wms_db_find_concat_wappush(); on
 * NUV_DB_NOT_FOUND it stores the segment (nuv_wms_db_write_concat_wappush() or
 * nuv_wms_db_write_notify_wappush()), otherwise it sets the record's id to the result
 * and calls nuv_wms_db_update_concat_wappush(). Find and write are separate statements:
 * one caller must store the segments one after another.
 *
 * Besides their standard-error lines, these functions append lines to the log file
 * "nuv_wms.log" (nuv_log_append(), source "libnuv_wms_db", level 2). No line carries a
 * push's content (a push can carry device-management credentials): where a line would
 * show it, it shows its length ("content=<798 digits>").
 *
 * Of the SmsRecord the functions use number, cc_ref, cc_total, cc_seq, content, msg_ref
 * (log only) and, for the update, id.
 * ------------------------------------------------------------------------------------ */

/* Capacity of the text buffer of nuv_wms_db_make_concat_sms_wappush(). */
#define NUV_WAPPUSH_TEXT_SIZE 3200
/* Most bytes one WAP push delivers through nuv_wms_db_get_wappush_content_send_to_omadm(). */
#define NUV_WAPPUSH_MAX_BYTES 5120
/* Most bytes one call of nuv_sms_change_wchar_to_char() produces. */
#define NUV_WAPPUSH_SEGMENT_MAX_BYTES 1000

/* Looks for a stored row of the same segment as *pRecord (Number, Cc_Ref, Cc_Total and
 * Cc_Seq equal). Returns that row's Id (the highest, when several match), or
 * NUV_DB_NOT_FOUND when there is none, on a null record, an open or allocation failure,
 * or a database still locked by another connection after five seconds of waiting (the
 * calling thread blocks), so that a segment is not stored twice. */
NUV_API int32_t nuv_wms_db_find_concat_wappush(const SmsRecord *pRecord) NUV_NOEXCEPT;

/* Stores *pRecord as a new wappush row with Push_len = nPushLen. Returns NUV_DB_OK
 * stored, NUV_DB_ERROR failure (null record, allocation failure, the insert failed:
 * nothing stored). */
NUV_API int nuv_wms_db_write_concat_wappush(const SmsRecord *pRecord,
                                            int32_t nPushLen) NUV_NOEXCEPT;

/* Stores *pRecord as a new wappush row without a length (Push_len NULL: the row then
 * contributes no bytes to the hand-off). Returns NUV_DB_OK stored, NUV_DB_ERROR failure. */
NUV_API int nuv_wms_db_write_wappush_data(const SmsRecord *pRecord) NUV_NOEXCEPT;

/* Sets the Push_len of the stored row pRecord->id to nPushLen. The row keeps the text
 * stored first; the record's own content is not used. Returns NUV_DB_OK (also when no
 * row has that Id: nothing changes then), NUV_DB_ERROR on a null record, an allocation
 * failure, a stored text that cannot be read (sms.db cannot be opened: nothing changes)
 * or a failed update. */
NUV_API int nuv_wms_db_update_concat_wappush(const SmsRecord *pRecord,
                                             int32_t nPushLen) NUV_NOEXCEPT;

/* Copies the Content of the wappush row iId into zContent, which must hold
 * NUV_WAPPUSH_TEXT_SIZE (3200) bytes: at most 3199 characters and a terminating zero are
 * written. Only the row's own text is read. Returns NUV_DB_OK (also when the row does
 * not exist or its Content is NULL: zContent is then untouched), NUV_DB_ERROR for a null
 * buffer or an open or allocation failure. */
NUV_API int nuv_wms_db_make_concat_sms_wappush(char *zContent, int32_t iId) NUV_NOEXCEPT;

/* Removes every row of wappush (Id values are not reused afterwards). NOTE the reversed
 * result: NUV_DB_DONE (1) the table was emptied, NUV_DB_NOT_DONE (0) failure (rows
 * kept). */
NUV_API int nuv_wms_db_delete_all_wappush(void) NUV_NOEXCEPT;

/* Stores a segment of a WAP push notification: the same row as
 * nuv_wms_db_write_concat_wappush(), with log lines of its own. Returns NUV_DB_OK or
 * NUV_DB_ERROR. */
NUV_API int nuv_wms_db_write_notify_wappush(const SmsRecord *pRecord,
                                            int32_t nPushLen) NUV_NOEXCEPT;

/* Joins the bytes of the WAP push with reference iCcRef for the OMA DM client: every
 * wappush row with Cc_Ref = iCcRef (whatever its Number and Cc_Total), in ascending
 * Cc_Seq. Each segment takes exactly Push_len bytes: the bytes of its first
 * 2 x Push_len digits, zero where the text is shorter (a NULL Push_len counts as 0, and
 * one segment yields at most NUV_WAPPUSH_SEGMENT_MAX_BYTES). The assembly ends before
 * the first row whose Push_len is negative or would take the push past
 * NUV_WAPPUSH_MAX_BYTES (5120) bytes; the rows after it are not read.
 *
 * *pnLen is the caller's counter, set to 0 before the call: it grows by the number of
 * bytes copied to pOut, which must hold NUV_WAPPUSH_MAX_BYTES bytes. The rows stay in
 * the table. Returns NUV_DB_DONE (1) done (also when no row matches or the database is
 * busy: nothing copied, *pnLen unchanged), NUV_DB_NOT_DONE (0) failure (null argument,
 * open or allocation failure, a segment that could not be read or converted: pOut and
 * *pnLen untouched). NOTE the reversed result: 1 is success. */
NUV_API int nuv_wms_db_get_wappush_content_send_to_omadm(int32_t iCcRef, uint16_t *pnLen,
                                                          uint8_t *pOut) NUV_NOEXCEPT;

/* Converts hexadecimal text to bytes: the characters of zHex are taken in pairs from the
 * start while the pair's first position is below nChar, and each pair is read as a
 * base-16 number as strtol() reads it (leading blanks and a sign accepted, reading stops
 * at the first character that is no hexadecimal digit, no digit gives 0); its low 8 bits
 * become the next byte ("4A" 0x4A, "7G" 0x07, "G7" 0x00, "-1" 0xFF). An odd nChar reads
 * the character after the last counted one as well; the text is never read past its
 * terminating zero (a final single character is read alone). At most
 * NUV_WAPPUSH_SEGMENT_MAX_BYTES (1000) bytes are produced.
 * The bytes go to pOut (which must hold (nChar + 1) / 2 bytes, at most 1000) and their
 * number to *pnByte. Returns 1 converted, 0 (nothing written) for a null argument, an
 * nChar of 0 or no memory.
 * NOTE the reversed result: 1 is success. */
NUV_API int nuv_sms_change_wchar_to_char(const char *zHex, uint16_t nChar, uint8_t *pOut,
                                         uint32_t *pnByte) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Vorn message views
 *
 * Whole-store reads, new-message marks, counts and bulk deletion for the Vorn client.
 * Readers fill SmsRecord from the sms row (new_msg is not filled: it keeps the caller's
 * value; a NULL column leaves its field) and cut every text at its field's width.
 * ------------------------------------------------------------------------------------ */

/* Most records nuv_wms_db_get_all_msg_for_vorn() writes (its count is 16 bits). */
#define NUV_VORN_MSG_MAX 65535
/* Entries of the new-message list. */
#define NUV_VORN_NEW_MSG_IDS 10

/* Fills aRecord[0..n-1] with every stored message, in ascending Id, content as UTF-8:
 * the stored hexadecimal UCS-2 text converted, whole characters only, at most
 * NUV_SMS_CONTENT_SIZE (800) bytes, zero-terminated when shorter than 800 bytes (a form
 * of exactly 800 bytes fills the field without a zero). A pair of UTF-16 surrogates
 * becomes its one four-byte character. aRecord must hold one record per sms row, at
 * most NUV_VORN_MSG_MAX; nuv_wms_db_get_sms_count() counts only stores 2 and 3, so size
 * it with nuv_wms_db_has_para("sms"). Returns n; 0 for a null array or a failure. */
NUV_API uint16_t nuv_wms_db_get_all_msg_for_vorn(SmsRecord *aRecord) NUV_NOEXCEPT;

/* Fills *pRecord from the sms row iId, content as stored (hexadecimal, cut to 799
 * characters). Returns NUV_DB_DONE (record untouched when there is no row),
 * NUV_DB_NOT_DONE for a null record or a failure. NOTE the reversed result: 1 is
 * success. */
NUV_API int nuv_wms_db_get_sms_data_by_id(int32_t iId, SmsRecord *pRecord) NUV_NOEXCEPT;

/* Writes the Ids of the marked (New_Msg 1) messages, the ten lowest, into
 * aId[0..NUV_VORN_NEW_MSG_IDS-1]; entries beyond the marked messages keep the caller's
 * values. Marks are not changed. Returns NUV_DB_OK, or NUV_DB_ERROR for a null array or
 * a failure. */
NUV_API int nuv_wms_db_vorn_get_new_msg_id(int32_t *aId) NUV_NOEXCEPT;

/* Clears every mark (New_Msg 1 becomes 0; other values stay). Returns NUV_DB_OK when the
 * update ran to completion, NUV_DB_ERROR when it did not (a busy database: the marks
 * stay set) or on failure. */
NUV_API int nuv_wms_db_vorn_update_new_msg_flag(void) NUV_NOEXCEPT;

/* Number of messages in the NV store (3), low 16 bits; 0 on failure or a busy database. */
NUV_API uint16_t nuv_wms_db_get_device_sms_count(void) NUV_NOEXCEPT;

/* Number of messages in the SIM (2) and NV (3) stores, low 16 bits. Waits for a locked
 * database: up to three attempts one second apart for the preparation and for the step,
 * then 0. 0 on failure. */
NUV_API uint16_t nuv_wms_db_get_sms_count(void) NUV_NOEXCEPT;

/* Deletes every stored message of both stores (status reports, WAP push segments and
 * parameters stay). Returns NUV_DB_DONE (1) done, NUV_DB_NOT_DONE (0) failure. NOTE the
 * reversed result. */
NUV_API int nuv_wms_db_delete_all_sms_for_vorn(void) NUV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* NUV_WMS_DB_H */
