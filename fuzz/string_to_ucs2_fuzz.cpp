// nuv_sms_change_string_to_ucs2 on any text and length: reads no further than the text,
// produces at most 1000 units, one per group of four characters, into an output of
// exactly that size.
#include <cstdlib>
#include <cstring>

#include "fuzz/support/exact.h"
#include "fuzz/support/fuzz_db.h"
#include "nuv_sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nuvfuzz::FuzzInput in(data, size);
  bool hex = in.flag();
  uint32_t len_cut = in.integral<uint16_t>();
  std::string s = hex ? nuvfuzz::any_text(in, 6000) : in.rest();
  s.resize(::strnlen(s.c_str(), s.size()));
  uint32_t n_len = static_cast<uint32_t>(s.size());
  if (len_cut != 0 && len_cut < n_len) n_len = len_cut;
  nuvfuzz::ExactText text(s);
  uint32_t units = (n_len + 3) / 4;
  if (units > 1000) units = 1000;
  nuvfuzz::Guarded out(units > 0 ? units * 2 : 2);
  uint32_t count = 0xDEAD;
  int32_t r = nuv_sms_change_string_to_ucs2(text.c_str(), n_len, static_cast<uint16_t*>(out.data()), &count);
  out.check();
  if (n_len == 0) {
    NUVFUZZ_CHECK(r == 0);
    return 0;
  }
  NUVFUZZ_CHECK(r == 1 || r == 0);
  if (r == 1) {
    NUVFUZZ_CHECK(count == units);
    // Each group as strtol reads it in base 16.
    const uint16_t* u = static_cast<const uint16_t*>(out.data());
    for (uint32_t k = 0; k < units; ++k) {
      char group[5] = {};
      uint32_t off = k * 4, take = n_len - off < 4 ? n_len - off : 4;
      std::memcpy(group, s.data() + off, take);
      NUVFUZZ_CHECK(u[k] == static_cast<uint16_t>(std::strtol(group, nullptr, 16)));
    }
  }
  return 0;
}
