/*
 * Decides from the settings whether a number is reachable and whether it is the device's own,
 * ignoring one leading "+" on either side of each comparison.
 */
#include "tools/simd/radios/sim/network_model.h"

#include <string>

#include "tools/simd/plumbing/text.h"

namespace simd {
namespace {

std::string without_plus(const std::string& n) { return !n.empty() && n[0] == '+' ? n.substr(1) : n; }

}  // namespace

bool accepts(const Settings& s, const std::string& number) {
  if (!dialable(number)) return false;
  std::string digits = without_plus(number);
  for (const std::string& prefix : s.fail_prefixes) {
    std::string p = without_plus(prefix);
    // An empty prefix, or a bare "+", would match every number and is skipped. Prefix "+4790"
    // refuses "4790123".
    if (!p.empty() && digits.compare(0, p.size(), p) == 0) return false;
  }
  return true;
}

bool is_own_number(const Settings& s, const std::string& number) {
  return !number.empty() && without_plus(number) == without_plus(s.own_number);
}

}  // namespace simd
