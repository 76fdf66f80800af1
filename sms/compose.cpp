// Composing outgoing messages: the message structure, the send and save commands.
#include <cstdint>
#include <cstring>

#include "common/log.h"
#include "common/names.h"
#include "nuv_sms.h"
#include "sms/command.h"
#include "text/text_codec.h"

using nuv::log_err;

namespace {

constexpr size_t kMax7BitBytes = 765;   // longest 7-bit text
constexpr size_t kMaxUcs2Source = 1340; // longest UTF-8 source of a UCS-2 text
constexpr size_t kMaxUcs2Packed = NUV_SMS_MSG_CONTENT_SIZE;

// The decoded text: whether any character is 0x80 or above, and its UTF-16 units (kept
// only as far as the buffer holds; a text longer than kMaxUcs2Source bytes is refused
// before they are needed). A character above U+FFFF becomes a surrogate pair, so a text
// with one is never cut short at it; decoding still ends at the first invalid sequence.
struct Decoded {
  bool wide = false;
  size_t units = 0;
  uint16_t unit[kMaxUcs2Source];
};

void decode(const char* text, size_t len, Decoded& d) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t left = len;
  while (left > 0) {
    nuv::text::Utf8Step step = nuv::text::decode_utf8(p, left, true);
    if (step.length == 0) break;
    if (step.value >= 0x80) d.wide = true;
    if (step.value > 0xFFFF) {
      if (d.units + 2 <= kMaxUcs2Source) {
        uint32_t v = step.value - 0x10000;
        d.unit[d.units] = static_cast<uint16_t>(0xD800 | (v >> 10));
        d.unit[d.units + 1] = static_cast<uint16_t>(0xDC00 | (v & 0x3FF));
      }
      d.units += 2;
    } else {
      if (d.units < kMaxUcs2Source) d.unit[d.units] = static_cast<uint16_t>(step.value);
      d.units += 1;
    }
    p += step.length;
    left -= step.length;
  }
}

// Whether any byte of the text is 0x80 or above, eight bytes at a time.
bool any_above_ascii(const char* text, size_t len) noexcept {
  size_t i = 0;
  for (; len - i >= 8; i += 8) {
    uint64_t word;
    std::memcpy(&word, text + i, 8);
    if ((word & 0x8080808080808080ull) != 0) return true;
  }
  for (; i < len; ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
  }
  return false;
}

// Fills `content`, `msg_len` and `dcs`; 0, or 4 for a text too long.
int32_t fill_content(const char* text, SmsMsgStruct* msg) noexcept {
  size_t len = std::strlen(text);
  Decoded d;
  // A text of ASCII alone is no wide text, and its units are not needed.
  if (any_above_ascii(text, len)) decode(text, len, d);
  if (!d.wide) {
    if (len > kMax7BitBytes) {
      log_err("I:nuv_sms:msg content is to long \n");
      return NUV_SMS_INVALID_ARG;
    }
    std::memcpy(msg->content, text, len);
    msg->dcs = NUV_SMS_DCS_7BIT;
    msg->msg_len = static_cast<uint16_t>(len);
    return NUV_SMS_OK;
  }
  if (len > kMaxUcs2Source) {
    log_err("I:nuv_sms:msg content is to long! \n");
    return NUV_SMS_INVALID_ARG;
  }
  log_err("nuv_sms:msg content length = %d! \n", static_cast<int>(d.units));
  size_t packed = 2 * d.units;
  if (packed > kMaxUcs2Packed) {
    log_err("I:nuv_sms:msg content is to long! \n");
    return NUV_SMS_INVALID_ARG;
  }
  log_err("the msg content length is = %d\n", static_cast<int>(packed));
  for (size_t i = 0; i < d.units; ++i) {
    msg->content[2 * i] = static_cast<uint8_t>(d.unit[i] >> 8);
    msg->content[2 * i + 1] = static_cast<uint8_t>(d.unit[i] & 0xFF);
  }
  msg->dcs = NUV_SMS_DCS_UCS2;
  msg->msg_len = static_cast<uint16_t>(packed);
  return NUV_SMS_OK;
}

}  // namespace

extern "C" {

int32_t NUV_SMS_FillMsgStruct(const char* pText, const char* pReceivers, uint32_t nId,
                              int32_t nSpare, SmsMsgStruct* pMsg) noexcept {
  (void)nSpare;
  if ((pText == nullptr && pReceivers == nullptr) || pMsg == nullptr) {
    log_err("I:nuv_sms:NUV_SMS_FillMsgStruct param is null \n");
    return NUV_SMS_INVALID_ARG;
  }
  std::memset(pMsg, 0, sizeof *pMsg);
  // An absent text is an empty one; an absent receiver list an empty list.
  if (fill_content(pText != nullptr ? pText : "", pMsg) != 0) return NUV_SMS_INVALID_ARG;

  char area[NUV_SMS_MAX_RECEIVERS * NUV_SMS_RECEIVER_SIZE] = {};
  int32_t rows = nuv::text::split_by_separator(pReceivers, area, NUV_SMS_RECEIVER_SIZE, ';',
                                               NUV_SMS_MAX_RECEIVERS);
  static_assert(sizeof area == sizeof pMsg->receivers);
  std::memcpy(pMsg->receivers, area, sizeof area);
  pMsg->receiver_count = static_cast<uint8_t>(rows);
  pMsg->id = nId;
  log_err("I:nuv_sms:NUV_SMS_FillMsgStruct,msg_len:%d,dcs:%d,receiver count%d \n",
          static_cast<int>(pMsg->msg_len), static_cast<int>(pMsg->dcs),
          static_cast<int>(pMsg->receiver_count));
  log_err("I:nuv_sms:NUV_SMS_FillMsgStruct,ID:%d \n", static_cast<int>(pMsg->id));
  return NUV_SMS_OK;
}

int32_t NUV_SMS_SendSms(const char* pText, const char* pReceivers, int32_t nSpare, uint32_t nId,
                        const void* pExtra) noexcept {
  SmsMsgStruct msg;
  std::memset(&msg, 0, sizeof msg);
  nuv::sms::FlaggedCommand command(nuv::sms::kSendFlag);
  if (pText == nullptr || pReceivers == nullptr || pExtra == nullptr) {
    return command.fail(NUV_SMS_ERROR, "I:nuv_sms:pointer is null \n");
  }
  return command.send<SmsCmdBuf>(
      "I:nuv_sms:get sms cmd buf failure \n", "I:nuv_sms:put send msg to sms \n",
      [&](SmsCmdBuf& buf) -> int32_t {
        buf.cmd = NUV_SMS_CMD_SEND;
        int32_t rc = NUV_SMS_FillMsgStruct(pText, pReceivers, nId, nSpare, &msg);
        log_err("I:nuv_sms:send msg ID=%d \n", static_cast<int>(msg.id));
        std::memcpy(msg.extra, pExtra, sizeof msg.extra);
        if (rc != 0) return NUV_SMS_ERROR;
        std::memcpy(&buf.u.msg, &msg, sizeof msg);
        return NUV_SMS_OK;
      });
}

int32_t NUV_SMS_WriteSms(const char* pText, const char* pReceivers, uint32_t nId,
                         int32_t nSpare) noexcept {
  SmsMsgStruct msg;
  std::memset(&msg, 0, sizeof msg);
  nuv::sms::FlaggedCommand command(nuv::sms::kSaveFlag);
  if (pText == nullptr && pReceivers == nullptr) return command.fail(NUV_SMS_INVALID_ARG);
  return command.send<SmsCmdBuf>(
      "I:nuv_sms:get cmd buf failure \n", "I:nuv_sms:put write msg cmd to task \n",
      [&](SmsCmdBuf& buf) -> int32_t {
        buf.cmd = NUV_SMS_CMD_WRITE;
        if (NUV_SMS_FillMsgStruct(pText, pReceivers, nId, nSpare, &msg) != 0) return NUV_SMS_ERROR;
        std::memcpy(&buf.u.msg, &msg, sizeof msg);  // extra stays zero
        return NUV_SMS_OK;
      });
}

}  // extern "C"
