// NUV_SMS_split_str_by_separator on any text, width, separator and row count: writes
// only inside its rows, each row filled is terminated within its width.
#include "fuzz/support/exact.h"
#include "fuzz/support/fuzz_db.h"
#include "nuv_sms.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nuvfuzz::FuzzInput in(data, size);
  int32_t width = static_cast<int32_t>(in.range(0, 70)) - 1;
  uint8_t rows = in.byte() % 12;
  char sep = in.flag() ? ';' : static_cast<char>(in.byte());
  std::string s = in.text(4000);
  nuvfuzz::ExactText text(s);
  size_t bytes = width > 0 ? static_cast<size_t>(width) * rows : 0;
  nuvfuzz::Guarded out(bytes > 0 ? bytes : 1, 0xCC);
  int32_t n = NUV_SMS_split_str_by_separator(text.c_str(), out.chars(), width, sep, rows);
  out.check();
  NUVFUZZ_CHECK(n >= 0 && n <= rows);
  if (width <= 0 || rows == 0 || s.empty()) NUVFUZZ_CHECK(n == 0);
  for (int32_t r = 0; r < n; ++r) {
    nuvfuzz::check_terminated(out.chars() + static_cast<size_t>(r) * static_cast<size_t>(width),
                              static_cast<size_t>(width), "row");
  }
  return 0;
}
