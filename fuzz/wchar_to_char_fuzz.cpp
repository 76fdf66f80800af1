// nuv_sms_change_wchar_to_char on any text and length: writes at most (nChar + 1) / 2
// bytes, at most 1000, and never reads past the text's terminating zero.
#include "fuzz/support/exact.h"
#include "fuzz/support/fuzz_db.h"
#include "nuv_wms_db.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nuvfuzz::FuzzInput in(data, size);
  uint16_t n_char = in.integral<uint16_t>();
  if (in.flag()) n_char %= 64;
  std::string s = in.flag() ? nuvfuzz::any_text(in, 4000) : in.rest();
  s.resize(::strnlen(s.c_str(), s.size()));
  nuvfuzz::ExactText text(s);
  size_t room = (static_cast<size_t>(n_char) + 1) / 2;
  if (room > NUV_WAPPUSH_SEGMENT_MAX_BYTES) room = NUV_WAPPUSH_SEGMENT_MAX_BYTES;
  nuvfuzz::Guarded out(room > 0 ? room : 1);
  uint32_t n = 0xDEADBEEF;
  int r = nuv_sms_change_wchar_to_char(text.c_str(), n_char, static_cast<uint8_t*>(out.data()), &n);
  out.check();
  NUVFUZZ_CHECK(r == 0 || r == 1);
  if (n_char == 0) NUVFUZZ_CHECK(r == 0);
  if (r == 1) NUVFUZZ_CHECK(n <= room);
  return 0;
}
