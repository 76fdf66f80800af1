// nuv_sms_asc_util_atoi on any text and base, against a plain reference.
#include <cctype>

#include "fuzz/support/exact.h"
#include "fuzz/support/fuzz_db.h"
#include "nuv_sms.h"

namespace {

// Parses each text twice, with nuv_sms_asc_util_atoi and with a plain 64-bit loop, and fails when
// they disagree on success or value. digit_of serves the loop; its 99 for a non-digit exceeds
// every valid base, so one comparison rejects both foreign characters and digits too large.
int digit_of(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nuvfuzz::FuzzInput in(data, size);
  uint32_t base = in.range(0, 40);
  std::string s = in.flag() ? nuvfuzz::tricky_number(in) : in.text(200);
  nuvfuzz::ExactText text(s);
  uint32_t value = 0x5A5A5A5A;
  int32_t r = nuv_sms_asc_util_atoi(&value, text.c_str(), base);
  NUVFUZZ_CHECK(r == 0 || r == -1);
  if (base < 2 || base > 36) {
    NUVFUZZ_CHECK(r == -1);
    return 0;
  }
  // The reference: spaces skipped, digits of the base, no more than 32 bits.
  uint64_t v = 0;
  bool ok = true;
  for (char c : s) {
    if (c == ' ') continue;
    int d = digit_of(c);
    if (d >= static_cast<int>(base)) { ok = false; break; }
    v = v * base + static_cast<uint64_t>(d);
    // Checking after each digit keeps v below 2^32 before the next step, so v * base + d cannot
    // overflow 64 bits.
    if (v > 0xFFFFFFFFu) { ok = false; break; }
  }
  NUVFUZZ_CHECK((r == 0) == ok);
  bool only_spaces = s.find_first_not_of(' ') == std::string::npos;
  if (ok && !only_spaces) NUVFUZZ_CHECK(value == static_cast<uint32_t>(v));
  // An empty text must leave the preset pattern untouched.
  if (s.empty()) NUVFUZZ_CHECK(value == 0x5A5A5A5A);
  return 0;
}
