// nuv_sms_util_asc_to_hex on any text and count: writes exactly its count of bytes and
// never reads past the text's terminating zero.
#include "fuzz/support/exact.h"
#include "fuzz/support/fuzz_db.h"
#include "nuv_sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nuvfuzz::FuzzInput in(data, size);
  int32_t count = static_cast<int32_t>(in.range(0, 3000)) - 2;
  std::string s = in.flag() ? nuvfuzz::any_text(in, 5000) : in.rest();
  s.resize(::strnlen(s.c_str(), s.size()));
  nuvfuzz::ExactText text(s);
  nuvfuzz::Guarded out(count > 0 ? static_cast<size_t>(count) : 1);
  int32_t r = nuv_sms_util_asc_to_hex(text.c_str(), static_cast<uint8_t*>(out.data()), count);
  out.check();
  NUVFUZZ_CHECK(r == 0 || r == -1);
  if (count <= 0) NUVFUZZ_CHECK(r == 0);
  if (count > 0 && s.size() < static_cast<size_t>(count) * 2 - 1) NUVFUZZ_CHECK(r == -1);
  return 0;
}
