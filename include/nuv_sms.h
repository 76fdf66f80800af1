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
 * of units written, or -1 for a null buffer or a length or capacity of 0 or below. */
NUV_API int32_t UTF8ToUCS2(const char *pSrc, int32_t nSrcLen, uint16_t *pDst,
                           int32_t nDstCap) NUV_NOEXCEPT;

/* Encodes nSrcUnits units at pSrc as UTF-8 into at most nDstCap bytes at pDst: one byte
 * below 0x80, two below 0x800, three otherwise. A unit whose bytes do not all fit stops
 * the conversion (none of them is written). No terminating zero is added; a zero unit
 * becomes a zero byte. Returns the number of bytes written, or -1 for a null buffer or a
 * count or capacity of 0 or below. */
NUV_API int32_t UCS2ToUTF8(const uint16_t *pSrc, int32_t nSrcUnits, char *pDst,
                           int32_t nDstCap) NUV_NOEXCEPT;

/* Converts nLen characters of hexadecimal text, four digits per unit (the last group
 * may hold one to three), into UCS-2 units at pDst, and stores their number in *pCount.
 * Each group is parsed as strtol() does in base 16 (an invalid group gives the value of
 * its leading digits, 0 if none). At most 1000 units are produced (a longer text yields
 * its first 1000); pDst must hold two bytes per unit. Returns 1, or 0 (null argument,
 * nLen 0, no memory for the work buffer), writing a line to standard output. */
NUV_API int32_t nuv_sms_change_string_to_ucs2(const char *pText, uint32_t nLen, uint16_t *pDst,
                                              uint32_t *pCount) NUV_NOEXCEPT;

/* Parses pText as an unsigned number in base nBase (2 to 36; letters of either case are
 * digits 10 and up). Spaces are skipped. *pValue is updated after each digit (and at
 * each space), so after a failure it holds the value read before the failing character.
 * Returns 0 (an empty text leaves *pValue untouched), or -1 for a character that is no
 * digit of the base, a value above 4294967295, a null argument or a base outside 2..36. */
NUV_API int32_t nuv_sms_asc_util_atoi(uint32_t *pValue, const char *pText,
                                      uint32_t nBase) NUV_NOEXCEPT;

/* Produces nCount bytes at pDst from pairs of hexadecimal digits of pText (a last pair
 * of one digit is allowed). A bad pair still yields a byte (the value of its digits
 * before the bad character, or the previous byte when its first character is bad) and
 * the conversion goes on. Never reads past pText's terminating zero: the bytes for
 * which no digits remain repeat the previous byte. Returns 0 (also for nCount 0 or
 * below), or -1 when a pair was invalid, the text ran out, or a buffer is null. */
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

/* @@SMS_API@@ */

#ifdef __cplusplus
}
#endif

#endif /* NUV_SMS_H */
