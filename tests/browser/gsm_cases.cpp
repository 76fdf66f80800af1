// The tools' GSM 03.38 table on the cases of gsm_cases.json, for the page's counter test:
// each input line is a text as UTF-16 units in hexadecimal ("0048 0065"; empty: the empty
// text); each output line is "coding size parts from-to,from-to".
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/common/gsm_alphabet.h"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<uint16_t> units;
    std::istringstream in(line);
    std::string hex;
    while (in >> hex) units.push_back(static_cast<uint16_t>(std::stoul(hex, nullptr, 16)));
    nuvtools::gsm::Size s = nuvtools::gsm::measure(units);
    std::printf("%s %zu %zu ", s.seven_bit ? "gsm7" : "ucs2", s.size, s.parts);
    const char* sep = "";
    for (const auto& [from, to] : nuvtools::gsm::cut(units, s.seven_bit)) {
      std::printf("%s%zu-%zu", sep, from, to);
      sep = ",";
    }
    std::printf("\n");
  }
  return 0;
}
