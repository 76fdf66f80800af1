/*
 * libnuvwms: the conventions of the exported interface.
 *
 * The conventions shared by every family of the library (nuv_sms.h, nuv_wms_db.h,
 * nuv_pbm.h, nuv_ussd.h, nuv_sms_interface.h), each of which includes this header:
 *
 *  1. Results. Most functions return 0 for success and 1 for failure. 2 means that the
 *     service is not ready (SMS settings functions) or that the NV store is full (message
 *     writers); 4 means an invalid argument. State functions return the operation state
 *     they read (0 none, 1 in progress, 2 succeeded, 3 failed). Counts, row ids and -1
 *     occur as results too; a few functions return 1 for success and 0 for failure (their
 *     comments say so), and yes-or-no readers return 1 or 0. Each header names its
 *     family's results (NUV_SMS_OK, NUV_DB_OK, NUV_PBM_OK, NUV_USSD_OK,
 *     NUV_SMS_INTERFACE_OK and their kin), with the numbers given here, and each function
 *     says which it returns.
 *  2. Text fields of records are zero-terminated within their fixed width, so a field of
 *     N bytes holds at most N - 1 characters. Text read from a database is cut at the
 *     field's width, whatever another writer stored.
 *  3. Ownership. Records and output arrays belong to the caller, passed by address, read
 *     or filled and never kept. Every buffer the library needs is allocated and released
 *     inside the call. Nothing is retained between calls.
 *  4. One open and close per call. Every database operation opens its file, runs one
 *     statement or query, and closes the file again. A statement that finds the database
 *     locked by another connection is retried exactly once after a one-second sleep (the
 *     calling thread blocks); a query is never retried and reads a locked database as no
 *     rows, except the lookups whose "no row" makes the caller store a new row
 *     (nuv_wms_db_find_concat_sms, nuv_wms_db_find_concat_wappush, the join inside
 *     nuv_wms_db_update_concat_sms, nuv_wms_pbm_db_find_by_mem_store_and_index and the
 *     lookup inside nuv_wms_pbm_db_write_data) and the readers of an outcome (the state
 *     functions, the new-message and status-report flags, the USSD content): they wait
 *     up to five seconds for the lock to go. nuv_wms_db_update_concat_sms runs its
 *     statements in one transaction on one connection. Any thread of any process may
 *     call any function; SQLite's file locking is the only coordination, and no
 *     transaction spans two calls.
 *  5. Values supplied by callers are always bound to statements, never written into
 *     statement text; the one exception is the table name of nuv_wms_db_has_para(),
 *     which is written as a quoted SQL identifier.
 *  6. Every function writes progress lines ("I:<tag>:<text>"), each with a single
 *     write(2), to standard error and never to standard output. The environment
 *     variable NUVWMS_LOG, read once per process (and ignored in set-user-id programs),
 *     sends them elsewhere: "off" drops them; a file path appends them to that file
 *     (created with mode 0660 when missing; a symbolic link is refused, and a file that
 *     cannot be opened leaves the lines on standard error); "stderr" or no value keeps
 *     the default.
 *  7. Device paths. The database files and sockets live at fixed device paths. On a host,
 *     the environment variable NUVWMS_ROOT (ignored in set-user-id programs) names a
 *     folder that is put in front of every fixed path.
 *  8. Files. Only the table creators (nuv_wms_db_create_all, nuv_wms_pbm_db_create_all,
 *     nuv_ussd_db_create_all) and the access layer's open functions create a database
 *     file; reads and row writes open an existing file only (a file not created yet
 *     reads as one without tables). Files and folders the library creates give other
 *     users no access (files 0660, folders 0770, less the umask; SQLite's journal takes
 *     the mode of its database), so the device's group decides which programs share
 *     them; an existing file keeps its mode. An open that fails logs, after its failure
 *     line, the path and the cause ("...: permission denied").
 *  9. Writes that are one change. A parameter set (delete the name's rows, insert its
 *     one row) and the USSD row's reset (delete, insert) run on one connection in one
 *     transaction: another process sees the old value or the new one, never none and
 *     never both, and a set that fails leaves the old value. A state function reads its
 *     flag and clears a final value (2 or 3, "TRUE") in one transaction, so a value that
 *     the service stores meanwhile is never cleared unseen. A transaction of writes
 *     that meets a lock waits up to a second for it, then tries once more.
 * 10. Outcomes are the device's, not the caller's. The operation-state flags (and the
 *     new-message and status-report flags) live in the databases and are shared by
 *     every program that uses the library: a command sets its flag whoever else is
 *     waiting for it (the last writer wins), and the first program that reads a final
 *     value takes it; every later reader gets 0. A polling client therefore polls at
 *     human pace until it reads 2 or 3, takes a 0 as an end too (another program took
 *     the outcome; its counts are gone with it), and decides itself how long to wait for
 *     a 1 to change: the library has no time limit of its own.
 *
 * This header declares nothing. It is C99.
 */
#ifndef NUV_CONVENTIONS_H
#define NUV_CONVENTIONS_H

#endif /* NUV_CONVENTIONS_H */
