// UTF8ToUCS2 on any bytes and any capacity: never writes past the capacity, never reads
// past the length, and converts plain ASCII unit for unit.
#include "fuzz/support/exact.h"
#include "fuzz/support/fuzz_db.h"
#include "nuv_sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nuvfuzz::FuzzInput in(data, size);
  int32_t cap = static_cast<int32_t>(in.range(0, 1500)) - 2;
  std::string src = in.rest();
  nuvfuzz::ExactText text(src, false);
  nuvfuzz::Guarded out(cap > 0 ? static_cast<size_t>(cap) * 2 : 2);
  int32_t n = UTF8ToUCS2(text.c_str(), static_cast<int32_t>(src.size()),
                         static_cast<uint16_t*>(out.data()), cap);
  out.check();
  if (src.empty() || cap <= 0) {
    NUVFUZZ_CHECK(n == -1);
    return 0;
  }
  NUVFUZZ_CHECK(n >= 0 && n <= cap);
  bool ascii = true;
  for (unsigned char c : src) ascii = ascii && c < 0x80;
  if (ascii) {
    NUVFUZZ_CHECK(n == std::min<int32_t>(cap, static_cast<int32_t>(src.size())));
    const uint16_t* u = static_cast<const uint16_t*>(out.data());
    for (int32_t i = 0; i < n; ++i) NUVFUZZ_CHECK(u[i] == static_cast<unsigned char>(src[static_cast<size_t>(i)]));
  }
  return 0;
}
