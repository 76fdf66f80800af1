/*
 * libnuvwms: the SMS client API, and the command transport to the three services.
 *
 * The conventions of every family are listed in nuv_conventions.h. This header is
 * C99.
 */
#ifndef NUV_SMS_H
#define NUV_SMS_H

#include <stddef.h>
#include <stdint.h>

#include "nuv_api.h"
#include "nuv_conventions.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------
 * Results of the SMS client functions; each function says which it returns. The state
 * functions return an operation state (NUV_SMS_OP_*, below); the yes-or-no readers 1 or
 * 0; the counters and some conversions a count.
 * ------------------------------------------------------------------------------------ */

#define NUV_SMS_OK 0               /* done: sent, handed over, read or filled */
#define NUV_SMS_ERROR 1            /* failed: not sent, no command buffer, not built, not read */
#define NUV_SMS_NOT_READY 2        /* the settings functions: the WMS service is not ready */
#define NUV_SMS_INVALID_ARG 4      /* an invalid argument: a null address, a text too long */
#define NUV_SMS_TEXT_INVALID (-1)  /* the text conversions: an argument or input they refuse */
#define NUV_SMS_DONE 1             /* nuv_sms_change_string_to_ucs2(): converted */
#define NUV_SMS_NOT_DONE 0         /* nuv_sms_change_string_to_ucs2(): not converted */

/* ---------------------------------------------------------------------------------------
 * Command transport
 *
 * Each send function hands one command buffer to the service's Unix-domain socket
 * ("/media/nuv/nuv_socket/nuv_wms_sms", ".../nuv_pbm", ".../nuv_ussd") as one datagram.
 * Delivery is one way; results come back through the databases. The buffer stays the
 * caller's. Returns NUV_SMS_OK when the buffer was handed over, NUV_SMS_ERROR otherwise
 * (no service listening, or a service that does not read within about a second).
 * ------------------------------------------------------------------------------------ */

NUV_API uint32_t nuv_libwms_send_message_to_wms(const void *pBuf, int32_t nLen) NUV_NOEXCEPT;
NUV_API uint32_t nuv_libwms_send_message_to_pbm(const void *pBuf, int32_t nLen) NUV_NOEXCEPT;
NUV_API uint32_t nuv_libwms_send_message_to_ussd(const void *pBuf, int32_t nLen) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Text conversions
 *
 * UCS-2 buffers hold 16-bit units in the device's byte order; no function writes a byte
 * order mark or a terminating zero unless it says so. Only code points up to U+FFFF
 * exist here: one-, two- and three-byte UTF-8 sequences, converted by their bit rules
 * (overlong forms and surrogate values are not recognised as such). UTF-8 lengths and
 * capacities count bytes, UCS-2 lengths and capacities count units. No state; these
 * functions allocate nothing but nuv_sms_change_string_to_ucs2()'s work buffer.
 * ------------------------------------------------------------------------------------ */

/* Decodes nSrcLen bytes of UTF-8 at pSrc into at most nDstCap units at pDst. Stops at
 * the end of the input, when nDstCap units are written, or at the first sequence it
 * cannot decode (truncated sequence, stray or bad continuation byte, a lead byte of 0xF0
 * or above), writing nothing for it. A zero byte becomes a zero unit. Returns the number
 * of units written, or NUV_SMS_TEXT_INVALID for a null buffer or a length or capacity of
 * 0 or below. */
NUV_API int32_t UTF8ToUCS2(const char *pSrc, int32_t nSrcLen, uint16_t *pDst,
                           int32_t nDstCap) NUV_NOEXCEPT;

/* Encodes nSrcUnits units at pSrc as UTF-8 into at most nDstCap bytes at pDst: one byte
 * below 0x80, two below 0x800, three otherwise; a high surrogate followed by a low one
 * (a UTF-16 pair) becomes the one four-byte form of its character, while a lone or
 * reversed surrogate keeps its three-byte form. A unit (or pair) whose bytes do not all
 * fit stops the conversion (none of them is written). No terminating zero is added; a
 * zero unit becomes a zero byte. Returns the number of bytes written, never more than
 * three per unit, or NUV_SMS_TEXT_INVALID for a null buffer or a count or capacity of 0
 * or below. */
NUV_API int32_t UCS2ToUTF8(const uint16_t *pSrc, int32_t nSrcUnits, char *pDst,
                           int32_t nDstCap) NUV_NOEXCEPT;

/* Converts nLen characters of hexadecimal text, four digits per unit (the last group
 * may hold one to three), into UCS-2 units at pDst, and stores their number in *pCount.
 * Each group is parsed as strtol() does in base 16 (an invalid group gives the value of
 * its leading digits, 0 if none). At most 1000 units are produced (a longer text yields
 * its first 1000); pDst must hold two bytes per unit. Returns NUV_SMS_DONE, or
 * NUV_SMS_NOT_DONE (null argument, nLen 0, no memory for the work buffer), writing a line
 * to standard error. NOTE the reversed result: 1 is success. */
NUV_API int32_t nuv_sms_change_string_to_ucs2(const char *pText, uint32_t nLen, uint16_t *pDst,
                                              uint32_t *pCount) NUV_NOEXCEPT;

/* Parses pText as an unsigned number in base nBase (2 to 36; letters of either case are
 * digits 10 and up). Spaces are skipped. *pValue is updated after each digit (and at
 * each space), so after a failure it holds the value read before the failing character.
 * Returns NUV_SMS_OK (an empty text leaves *pValue untouched), or NUV_SMS_TEXT_INVALID
 * for a character that is no digit of the base, a value above 4294967295, a null argument
 * or a base outside 2..36. */
NUV_API int32_t nuv_sms_asc_util_atoi(uint32_t *pValue, const char *pText,
                                      uint32_t nBase) NUV_NOEXCEPT;

/* Produces nCount bytes at pDst from pairs of hexadecimal digits of pText (a last pair
 * of one digit is allowed). A bad pair still yields a byte (the value of its digits
 * before the bad character, or the previous byte when its first character is bad) and
 * the conversion goes on. Never reads past pText's terminating zero: the bytes for
 * which no digits remain repeat the previous byte. Returns NUV_SMS_OK (also for nCount 0
 * or below), or NUV_SMS_TEXT_INVALID when a pair was invalid, the text ran out, or a
 * buffer is null. */
NUV_API int32_t nuv_sms_util_asc_to_hex(const char *pText, uint8_t *pDst,
                                        int32_t nCount) NUV_NOEXCEPT;

/* Splits pText at cSep into rows of nWidth bytes at pDst (row r at byte r * nWidth): each
 * row holds at most nWidth - 1 characters (the rest of the field is dropped) and a
 * terminating zero. Empty fields count; a separator at the very end starts no row. Stops
 * after nMaxRows rows. Rows behind the last one filled are left as they were. Returns the
 * number of rows filled, or 0 (null argument, nWidth 0 or below, empty text, nMaxRows 0)
 * with the line "I:nuv_sms:NUV_SMS_split_str_by_separator param is null! ". */
NUV_API int32_t NUV_SMS_split_str_by_separator(const char *pText, char *pDst, int32_t nWidth,
                                               char cSep, uint8_t nMaxRows) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Command buffers to the WMS service
 *
 * Every command travels as one SmsCmdBuf: 4216 bytes, a 32-bit command code at offset 0
 * and the command's payload behind it. Integers are in the device's byte order
 * (little-endian); every byte a command does not set is zero; the buffer is always sent
 * whole. The command functions below allocate, fill, send and release their buffer
 * within the call.
 * ------------------------------------------------------------------------------------ */

#define NUV_SMS_CMD_BUF_SIZE 4216

#define NUV_SMS_CMD_TEST 0u               /* nuv_libwms_send_test_cmd(): one test byte */
#define NUV_SMS_CMD_INIT 1u               /* NUV_SMS_Init(): no payload */
#define NUV_SMS_CMD_SET_CFG_PARA 2u       /* NUV_SMS_SetCfgPara(): SmsCfgParaBlock */
#define NUV_SMS_CMD_SEND 100u             /* NUV_SMS_SendSms(): SmsMsgStruct */
#define NUV_SMS_CMD_WRITE 101u            /* NUV_SMS_WriteSms(): SmsMsgStruct */
#define NUV_SMS_CMD_DELETE 102u           /* NUV_SMS_DeleteSms(): SmsDeleteBlock */
#define NUV_SMS_CMD_MODIFY_TAG 103u       /* NUV_SMS_ModifyMsgTag(): one 32-bit id */
#define NUV_SMS_CMD_DELETE_FOR_VORN 105u  /* NUV_SMS_DeleteSms_For_Vorn(): SmsDeleteBlock */

#define NUV_SMS_MAX_RECEIVERS 5
#define NUV_SMS_RECEIVER_SIZE 41      /* at most 40 characters and a terminating zero */
#define NUV_SMS_MSG_CONTENT_SIZE 800  /* bytes of coded text */
#define NUV_SMS_EXTRA_SIZE 24
#define NUV_SMS_SCA_SIZE 32           /* service-centre address field of the settings */
#define NUV_SMS_DELETE_LIST_SIZE 4200

#define NUV_SMS_DCS_7BIT 1u  /* content holds the caller's bytes unchanged */
#define NUV_SMS_DCS_UCS2 2u  /* content holds UTF-16 units, most significant byte first */

/* One message to send (command 100) or save (command 101); 1048 bytes. */
typedef struct SmsMsgStruct {
  uint32_t id;              /* message id given by the caller, passed through unchanged */
  uint8_t receiver_count;   /* filled receiver slots, 0 to 5 */
  char receivers[NUV_SMS_MAX_RECEIVERS][NUV_SMS_RECEIVER_SIZE]; /* zero behind the last */
  uint8_t content[NUV_SMS_MSG_CONTENT_SIZE]; /* coded text; zero behind msg_len bytes */
  uint16_t msg_len;         /* used bytes of content, 0 to 800 */
  uint8_t reserved1[4];     /* zero */
  uint32_t dcs;             /* NUV_SMS_DCS_7BIT or NUV_SMS_DCS_UCS2 */
  uint8_t reserved2[4];     /* zero */
  uint8_t extra[NUV_SMS_EXTRA_SIZE]; /* command 100: the caller's block; 101: zero */
} SmsMsgStruct;

NUV_STATIC_ASSERT(sizeof(SmsMsgStruct) == 1048, SmsMsgStruct_size);
NUV_STATIC_ASSERT(offsetof(SmsMsgStruct, id) == 0, SmsMsgStruct_id);
NUV_STATIC_ASSERT(offsetof(SmsMsgStruct, receiver_count) == 4, SmsMsgStruct_receiver_count);
NUV_STATIC_ASSERT(offsetof(SmsMsgStruct, receivers) == 5, SmsMsgStruct_receivers);
NUV_STATIC_ASSERT(offsetof(SmsMsgStruct, content) == 210, SmsMsgStruct_content);
NUV_STATIC_ASSERT(offsetof(SmsMsgStruct, msg_len) == 1010, SmsMsgStruct_msg_len);
NUV_STATIC_ASSERT(offsetof(SmsMsgStruct, reserved1) == 1012, SmsMsgStruct_reserved1);
NUV_STATIC_ASSERT(offsetof(SmsMsgStruct, dcs) == 1016, SmsMsgStruct_dcs);
NUV_STATIC_ASSERT(offsetof(SmsMsgStruct, reserved2) == 1020, SmsMsgStruct_reserved2);
NUV_STATIC_ASSERT(offsetof(SmsMsgStruct, extra) == 1024, SmsMsgStruct_extra);

/* Settings block of command 2; 34 bytes. */
typedef struct SmsCfgParaBlock {
  char sca[NUV_SMS_SCA_SIZE]; /* service-centre address, the caller's 32 bytes unchanged */
  uint8_t valid;              /* validity value */
  uint8_t report_switch;      /* status-report switch */
} SmsCfgParaBlock;

NUV_STATIC_ASSERT(sizeof(SmsCfgParaBlock) == 34, SmsCfgParaBlock_size);
NUV_STATIC_ASSERT(offsetof(SmsCfgParaBlock, valid) == 32, SmsCfgParaBlock_valid);
NUV_STATIC_ASSERT(offsetof(SmsCfgParaBlock, report_switch) == 33, SmsCfgParaBlock_switch);

/* Delete block of commands 102 and 105; 4212 bytes (offset 4 of the buffer on). */
typedef struct SmsDeleteBlock {
  uint8_t reserved1[4];   /* zero */
  uint32_t delete_arg1;   /* 102: first argument of NUV_SMS_DeleteSms(); 105: zero */
  uint16_t delete_arg2;   /* low 16 bits of the second (102) or first (105) argument */
  uint8_t reserved2[2];   /* zero */
  uint8_t delete_list[NUV_SMS_DELETE_LIST_SIZE]; /* 102: the caller's list; 105: the
                                                    second argument in the first four
                                                    bytes, the rest zero */
} SmsDeleteBlock;

NUV_STATIC_ASSERT(sizeof(SmsDeleteBlock) == 4212, SmsDeleteBlock_size);
NUV_STATIC_ASSERT(offsetof(SmsDeleteBlock, delete_arg1) == 4, SmsDeleteBlock_arg1);
NUV_STATIC_ASSERT(offsetof(SmsDeleteBlock, delete_arg2) == 8, SmsDeleteBlock_arg2);
NUV_STATIC_ASSERT(offsetof(SmsDeleteBlock, reserved2) == 10, SmsDeleteBlock_reserved2);
NUV_STATIC_ASSERT(offsetof(SmsDeleteBlock, delete_list) == 12, SmsDeleteBlock_list);

typedef struct SmsCmdBuf {
  uint32_t cmd; /* NUV_SMS_CMD_* */
  union {
    uint8_t test_byte;      /* command 0 */
    SmsCfgParaBlock cfg;    /* command 2 */
    SmsMsgStruct msg;       /* commands 100, 101 */
    SmsDeleteBlock del;     /* commands 102, 105 */
    uint32_t id;            /* command 103 */
    uint8_t raw[NUV_SMS_CMD_BUF_SIZE - 4];
  } u;
} SmsCmdBuf;

NUV_STATIC_ASSERT(sizeof(SmsCmdBuf) == NUV_SMS_CMD_BUF_SIZE, SmsCmdBuf_size);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u) == 4, SmsCmdBuf_payload);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.cfg.valid) == 36, SmsCmdBuf_valid);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.cfg.report_switch) == 37, SmsCmdBuf_report_switch);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.msg.receivers) == 9, SmsCmdBuf_receivers);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.msg.content) == 214, SmsCmdBuf_content);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.msg.msg_len) == 1014, SmsCmdBuf_msg_len);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.msg.dcs) == 1020, SmsCmdBuf_dcs);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.msg.extra) == 1028, SmsCmdBuf_extra);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.del.delete_arg1) == 8, SmsCmdBuf_delete_arg1);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.del.delete_arg2) == 12, SmsCmdBuf_delete_arg2);
NUV_STATIC_ASSERT(offsetof(SmsCmdBuf, u.del.delete_list) == 16, SmsCmdBuf_delete_list);

/* A new command buffer, all 4216 bytes zero ("I:nuv_wms_sms:malloc " logged), or null
 * when no memory is left (nothing logged). Release it with NUV_SMS_FreeCmdBuf(). */
NUV_API SmsCmdBuf *NUV_SMS_GetCmdBuf(void) NUV_NOEXCEPT;

/* Releases *ppBuf ("I:nuv_wms_sms:free ") and sets *ppBuf to null. A null ppBuf or a null
 * *ppBuf is a harmless no-op (nothing logged), so a buffer is never released twice. */
NUV_API void NUV_SMS_FreeCmdBuf(SmsCmdBuf **ppBuf) NUV_NOEXCEPT;

/* Sends command 1 (start the SMS service); no flag. Readiness shows later in
 * sms_ready_flag. Returns NUV_SMS_OK sent, NUV_SMS_ERROR not sent. */
NUV_API int32_t NUV_SMS_Init(void) NUV_NOEXCEPT;

/* Sends command 0 with the byte at pByte; no flag. Returns NUV_SMS_OK sent, NUV_SMS_ERROR
 * not sent or a null pByte ("I:nuv_sms:nuv_libwms_send_test_cmd param is null ", nothing
 * sent). */
NUV_API int32_t nuv_libwms_send_test_cmd(const uint8_t *pByte) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Readiness, operation states, events, counters and settings
 *
 * The WMS service and its clients share state through the param table of sms.db.
 * Operation-state flags (sms_send_flag, sms_save_flag, sms_delete_flag,
 * sms_set_param_flag) hold NUV_SMS_OP_*: a command function sets its flag to 1 when it
 * starts and to 3 when it fails before handing the command over; the service stores 2
 * or 3 when it has finished; the matching state reader returns the value and sets it
 * back to 0 once it has returned 2 or 3. A command that was handed over but never
 * finished leaves its flag at 1: the caller decides how long to poll. The flags are
 * shared by every program of the device (see nuv_conventions.h, item 10): poll until
 * 2 or 3, and take a 0 as an end too, the outcome taken by another program. The state
 * readers wait up to five seconds for a database that another process holds locked and
 * clear a final value in the transaction of its read.
 *
 * The settings readers and NUV_SMS_SetCfgPara() first wait for the service: at most five
 * readiness tests, each failed one followed by a one-second sleep (so about five seconds
 * when the service never becomes ready). Their argument checks come after the wait.
 * ------------------------------------------------------------------------------------ */

#define NUV_SMS_OP_NONE 0         /* nothing pending, or the last result has been read */
#define NUV_SMS_OP_IN_PROGRESS 1  /* the command started; the service has not finished it */
#define NUV_SMS_OP_SUCCEEDED 2    /* the service carried the command out */
#define NUV_SMS_OP_FAILED 3       /* the command failed, in the library or in the service */

/* Readiness test: 1 when sms_ready_flag holds exactly "TRUE", else 0 (also when it cannot
 * be read). Logs "I:nuv_wms_sms:sms prepared value=<text> ". */
NUV_API int32_t nuv_sms_isSmsPrepared(void) NUV_NOEXCEPT;

/* 1 when new_msg_flag holds "TRUE" (it is then set to "FALSE", in the transaction of the
 * read), else 0 (also when it cannot be read). */
NUV_API int32_t NUV_SMS_GetNewMsgFlag(void) NUV_NOEXCEPT;

/* As NUV_SMS_GetNewMsgFlag() for status_report_flag; logs nothing. */
NUV_API int32_t NUV_SMS_GetStatusReportFlag(void) NUV_NOEXCEPT;

/* Reads sms_send_flag and returns it: 0, 1 or any other stored value is returned and
 * left stored; 2 and 3 are returned and the flag is set to 0. On 2 the success and
 * failure counts of the last send (success_num_flag, failure_num_flag, low 8 bits) are
 * stored in *pSuccess and *pFailure; otherwise these stay untouched. Returns
 * NUV_SMS_OP_FAILED (3) as well for a null argument (nothing read), a flag that cannot
 * be read (also a database still locked after five seconds), or a count that cannot be
 * read (the flag is then already 0). */
NUV_API int32_t NUV_SMS_GetSendSmsState(uint8_t *pSuccess, uint8_t *pFailure) NUV_NOEXCEPT;

/* As NUV_SMS_GetSendSmsState() for sms_save_flag (the last save). */
NUV_API int32_t NUV_SMS_GetSaveSmsState(uint8_t *pSuccess, uint8_t *pFailure) NUV_NOEXCEPT;

/* Reads sms_delete_flag and returns it, setting it to 0 when it is 2 or 3;
 * NUV_SMS_OP_FAILED when it cannot be read. */
NUV_API int32_t NUV_SMS_GetDeleteSmsState(void) NUV_NOEXCEPT;

/* As NUV_SMS_GetDeleteSmsState() for sms_set_param_flag. */
NUV_API int32_t NUV_SMS_GetCfgParaState(void) NUV_NOEXCEPT;

/* Store full: 1 when sim_full_flag (nMemStore 2) or nv_full_flag (3) holds "TRUE"; 0 for
 * any other text, a value that cannot be read, or another store. */
NUV_API int32_t NUV_SMS_GetMemStoreFullInfo(int32_t nMemStore) NUV_NOEXCEPT;

/* Unread messages of store 2 (sim_unread_num_flag) or 3 (nv_unread_num_flag), low 16
 * bits; 0 when not readable or for another store. */
NUV_API uint16_t NUV_SMS_GetSmsMemStoreUnreadNum(int32_t nMemStore) NUV_NOEXCEPT;

/* Capacity of store 2 (sim_cap_num_flag) or 3 (nv_cap_num_flag), low 16 bits; 0 when not
 * readable or for another store. */
NUV_API uint16_t NUV_SMS_GetSmsMemStoreCapacity(int32_t nMemStore) NUV_NOEXCEPT;

/* After the readiness wait: stores 1 in *pSwitch when report_switch is above 0, else 0.
 * Returns NUV_SMS_OK read, NUV_SMS_ERROR not readable, NUV_SMS_NOT_READY service not
 * ready, NUV_SMS_INVALID_ARG null pSwitch. */
NUV_API int32_t NUV_SMS_GetCfgPara_StatusReport(uint8_t *pSwitch) NUV_NOEXCEPT;

/* After the readiness wait: stores the low 8 bits of valid in *pValid. Results as
 * NUV_SMS_GetCfgPara_StatusReport(). */
NUV_API int32_t NUV_SMS_GetCfgPara_Valid(uint8_t *pValid) NUV_NOEXCEPT;

/* After the readiness wait: reads the text sca into zSca, which must hold 35 bytes (at
 * most 34 characters and a terminating zero are written; a missing entry leaves zSca as
 * it was). Results as NUV_SMS_GetCfgPara_StatusReport(). */
NUV_API int32_t NUV_SMS_GetCfgPara_Sca(char *zSca) NUV_NOEXCEPT;

/* Stores valid = 255 and report_switch = 0 (the stored values only; no command is sent).
 * Returns NUV_SMS_OK, or NUV_SMS_ERROR when a write failed (report_switch is not written
 * when valid failed). */
NUV_API int32_t NUV_UI_sms_Reset(void) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Sending and saving messages
 *
 * Text is UTF-8, zero-terminated; receivers are one text, separated by ";". A text whose
 * characters are all below 0x80 goes as 7-bit text (its bytes unchanged, at most 765);
 * any other text goes as UTF-16, most significant byte first: at most 1340 bytes of UTF-8
 * and at most 800 bytes coded (a character above U+FFFF takes a surrogate pair, four
 * bytes). Decoding ends at the first byte sequence that is not valid UTF-8; only what was
 * decoded before it counts. At most 5 receivers of at most 40 characters each are kept.
 * ------------------------------------------------------------------------------------ */

/* Fills *pMsg (all 1048 bytes) from the text, the receivers and the id; nSpare is
 * ignored. A null pText counts as an empty text and a null pReceivers as an empty list.
 * Returns NUV_SMS_OK; or NUV_SMS_INVALID_ARG for pText and pReceivers both null or a null
 * pMsg (*pMsg untouched, "I:nuv_sms:NUV_SMS_FillMsgStruct param is null "), or for a text
 * too long (*pMsg all zero, "I:nuv_sms:msg content is to long " for 7-bit text, with "!"
 * for UCS-2). */
NUV_API int32_t NUV_SMS_FillMsgStruct(const char *pText, const char *pReceivers, uint32_t nId,
                                      int32_t nSpare, SmsMsgStruct *pMsg) NUV_NOEXCEPT;

/* Sends a message (command 100) with the 24 bytes at pExtra for the service; nSpare is
 * ignored. Sets sms_send_flag to 1, and to 3 on a failure of its own. Returns NUV_SMS_OK
 * once the command was handed over (the outcome arrives in sms_send_flag, read with
 * NUV_SMS_GetSendSmsState()), or NUV_SMS_ERROR (null argument, no command buffer, message
 * not built: too long). */
NUV_API int32_t NUV_SMS_SendSms(const char *pText, const char *pReceivers, int32_t nSpare,
                                uint32_t nId, const void *pExtra) NUV_NOEXCEPT;

/* Saves a message (command 101); nSpare is ignored. Sets sms_save_flag to 1, and to 3 on a
 * failure of its own. Returns NUV_SMS_OK once handed over (outcome read with
 * NUV_SMS_GetSaveSmsState()), NUV_SMS_ERROR (no command buffer, message not built), or
 * NUV_SMS_INVALID_ARG (pText and pReceivers both null). */
NUV_API int32_t NUV_SMS_WriteSms(const char *pText, const char *pReceivers, uint32_t nId,
                                 int32_t nSpare) NUV_NOEXCEPT;

/* ---------------------------------------------------------------------------------------
 * Message management and settings commands
 *
 * Each returns once its command was handed to the transport; a transport failure is not
 * seen here (the flag then stays 1).
 * ------------------------------------------------------------------------------------ */

/* After the readiness wait, sends command 2 with the 32 bytes at pSca, the low 8 bits of
 * nValid and of nSwitch. Sets sms_set_param_flag to 1 once the service is ready, and to 3
 * on a failure of its own. Returns NUV_SMS_OK handed over, NUV_SMS_ERROR no command
 * buffer, NUV_SMS_NOT_READY service not ready (flag untouched), NUV_SMS_INVALID_ARG null
 * pSca. */
NUV_API int32_t NUV_SMS_SetCfgPara(const char *pSca, int32_t nValid, int32_t nSwitch) NUV_NOEXCEPT;

/* Changes the service-centre address (32 bytes at pSca) and sends the status-report
 * switch and validity read with NUV_SMS_GetCfgPara_StatusReport() and
 * NUV_SMS_GetCfgPara_Valid(). Returns NUV_SMS_OK, or the result of the first step that
 * failed. */
NUV_API int32_t NUV_SMS_SetCfgPara_Sca(const char *pSca) NUV_NOEXCEPT;

/* Sends command 103 with nId; no flag. Returns NUV_SMS_OK handed over, NUV_SMS_ERROR no
 * command buffer. */
NUV_API int32_t NUV_SMS_ModifyMsgTag(uint32_t nId) NUV_NOEXCEPT;

/* Sends command 102 with nArg1, the low 16 bits of nArg2 and the 4200 bytes at pList.
 * Sets sms_delete_flag to 1, and to 3 on a failure of its own. Returns NUV_SMS_OK handed
 * over, NUV_SMS_ERROR no command buffer or a null pList
 * ("I:nuv_sms:NUV_SMS_DeleteSms param is null ", nothing sent). */
NUV_API int32_t NUV_SMS_DeleteSms(uint32_t nArg1, int32_t nArg2, const void *pList) NUV_NOEXCEPT;

/* Sends command 105 with the low 16 bits of nFirst as delete_arg2 and nSecond in the
 * first four bytes of delete_list. Flag and results as NUV_SMS_DeleteSms(). */
NUV_API int32_t NUV_SMS_DeleteSms_For_Vorn(int32_t nFirst, uint32_t nSecond) NUV_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* NUV_SMS_H */
