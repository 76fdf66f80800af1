// NUV_SMS_FillMsgStruct on any text and receivers: the structure is all that is written,
// its fields keep their limits, every byte it does not use is zero.
#include <cstring>

#include "fuzz/support/exact.h"
#include "fuzz/support/fuzz_db.h"
#include "nuv_sms.h"

// Builds one message structure from arbitrary text and receivers inside a guarded buffer, then
// checks each field against its limit. Result 4 ends the run early; after 0, the text must have
// been stored unchanged as 7-bit or as an even number of UCS2 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nuvfuzz::FuzzInput in(data, size);
  // Each null case needs one exact byte value, so most inputs go on to real strings.
  bool text_null = in.byte() == 0xFF;
  bool receivers_null = in.byte() == 0xFF;
  uint32_t id = in.integral<uint32_t>();
  std::string receivers = in.text(600);
  std::string text = in.rest();
  // Cut at the first zero, because the callee sees a C string and text.size() is compared with
  // msg_len below.
  text.resize(::strnlen(text.c_str(), text.size()));
  nuvfuzz::ExactText t(text), rcv(receivers);
  // The non-zero fill exposes any unused byte that the callee fails to clear.
  nuvfuzz::Guarded out(sizeof(SmsMsgStruct), 0xCC);
  auto* msg = static_cast<SmsMsgStruct*>(out.data());
  int32_t r = NUV_SMS_FillMsgStruct(text_null ? nullptr : t.c_str(), receivers_null ? nullptr : rcv.c_str(),
                                    id, 0, msg);
  out.check();
  NUVFUZZ_CHECK(r == 0 || r == 4);
  if (r == 4) return 0;
  NUVFUZZ_CHECK(msg->id == id);
  NUVFUZZ_CHECK(msg->receiver_count <= NUV_SMS_MAX_RECEIVERS);
  for (int i = 0; i < NUV_SMS_MAX_RECEIVERS; ++i) {
    nuvfuzz::check_terminated(msg->receivers[i], NUV_SMS_RECEIVER_SIZE, "receiver");
    if (i >= msg->receiver_count) NUVFUZZ_CHECK(msg->receivers[i][0] == '\0');
  }
  NUVFUZZ_CHECK(msg->msg_len <= NUV_SMS_MSG_CONTENT_SIZE);
  for (size_t i = msg->msg_len; i < NUV_SMS_MSG_CONTENT_SIZE; ++i) NUVFUZZ_CHECK(msg->content[i] == 0);
  NUVFUZZ_CHECK(msg->dcs == NUV_SMS_DCS_7BIT || msg->dcs == NUV_SMS_DCS_UCS2);
  for (uint8_t b : msg->reserved1) NUVFUZZ_CHECK(b == 0);
  for (uint8_t b : msg->reserved2) NUVFUZZ_CHECK(b == 0);
  if (msg->dcs == NUV_SMS_DCS_7BIT && !text_null) {
    NUVFUZZ_CHECK(msg->msg_len == text.size());
    NUVFUZZ_CHECK(std::memcmp(msg->content, text.data(), text.size()) == 0);
  }
  if (msg->dcs == NUV_SMS_DCS_UCS2) NUVFUZZ_CHECK(msg->msg_len % 2 == 0);
  return 0;
}
