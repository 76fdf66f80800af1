// UCS2ToUTF8 on any units and any capacity: never writes past the capacity, writes only
// whole characters (a surrogate pair as its one four-byte form, any other surrogate as
// its three-byte form), never more than three bytes per unit, and what it wrote decodes
// back to the units it took.
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_db.h"
#include "nuv_sms.h"
#include "text/text_codec.h"

namespace {
bool is_high(uint16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool is_low(uint16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
// The units and the bytes of the character that begins at units[i].
struct Step {
  int32_t units, bytes;
};
Step step_at(const std::vector<uint16_t>& units, size_t i) {
  uint16_t u = units[i];
  if (is_high(u) && i + 1 < units.size() && is_low(units[i + 1])) return {2, 4};
  return {1, u < 0x80 ? 1 : u < 0x800 ? 2 : 3};
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nuvfuzz::FuzzInput in(data, size);
  int32_t cap = static_cast<int32_t>(in.range(0, 3000)) - 2;
  std::string raw = in.rest();
  std::vector<uint16_t> units(raw.size() / 2);
  if (!units.empty()) std::memcpy(units.data(), raw.data(), units.size() * 2);
  nuvfuzz::Guarded src(units.size() * 2);
  if (!units.empty()) std::memcpy(src.data(), units.data(), units.size() * 2);
  nuvfuzz::Guarded out(cap > 0 ? static_cast<size_t>(cap) : 1);
  int32_t n = UCS2ToUTF8(units.empty() ? nullptr : static_cast<const uint16_t*>(src.data()),
                         static_cast<int32_t>(units.size()), out.chars(), cap);
  out.check();
  src.check();
  if (units.empty() || cap <= 0) {
    NUVFUZZ_CHECK(n == -1);
    return 0;
  }
  NUVFUZZ_CHECK(n >= 0 && n <= cap);
  // The units taken: as many whole characters as fit.
  int32_t taken = 0, bytes = 0;
  while (static_cast<size_t>(taken) < units.size()) {
    Step s = step_at(units, static_cast<size_t>(taken));
    if (bytes + s.bytes > cap) break;
    bytes += s.bytes;
    taken += s.units;
  }
  NUVFUZZ_CHECK(n == bytes);
  NUVFUZZ_CHECK(n <= 3 * taken);
  if (n > 0) {
    // Decoded with four-byte forms as pairs, the bytes give back the units taken.
    std::vector<uint16_t> back(static_cast<size_t>(taken) + 1);
    int32_t m = nuv::text::utf8_to_ucs2(out.chars(), n, back.data(),
                                        static_cast<int32_t>(back.size()), true);
    NUVFUZZ_CHECK(m == taken);
    for (int32_t i = 0; i < m; ++i) NUVFUZZ_CHECK(back[static_cast<size_t>(i)] == units[static_cast<size_t>(i)]);
  }
  return 0;
}
