#include "tools/simd/radios/sim/sim_radio.h"

#include <string>
#include <utility>
#include <vector>

#include "tools/common/sim_model.h"

namespace simd {
namespace {

const char kMainMenu[] = "Main menu:\n1 Balance\n2 Data bundles\n3 My number";
const char kDataMenu[] = "Data bundles:\n1 1 GB, 7 days: 5.00 EUR\n2 5 GB, 30 days: 15.00 EUR";
const char kBalance[] = "Your balance is 12.34 EUR, valid until 31.12.";

RadioUssd ended(std::string text) { return {nuvsim::kUssdEnded, 0, std::move(text)}; }
RadioUssd waiting(std::string text) { return {nuvsim::kUssdWaiting, 0, std::move(text)}; }
RadioUssd failed(int32_t error, std::string text) {
  return {nuvsim::kUssdFailed, error, std::move(text)};
}

}  // namespace

bool SimRadio::start(RadioEvents& events, std::string&) {
  events_ = &events;
  return true;
}

bool SimRadio::send(const std::string& to, const std::vector<uint16_t>&, uint8_t, bool,
                    std::vector<int>& refs, std::string& why) {
  refs.clear();
  if (accepts(settings_, to)) return true;
  why = "refused by the network";
  return false;
}

std::vector<RadioDelivery> SimRadio::deliveries_after(const std::string& to, bool status_report) {
  std::vector<RadioDelivery> out;
  if (is_own_number(settings_, to)) out.push_back({false, settings_.own_number, settings_.latency_ms});
  if (status_report) out.push_back({true, to, 2 * settings_.latency_ms});
  return out;
}

bool SimRadio::read_contacts(std::vector<RadioContact>& out, std::string&) {
  out.clear();
  return true;
}

bool SimRadio::contacts_capacity(int& capacity) {
  capacity = settings_.pbm_sim_capacity;
  return true;
}

bool SimRadio::own_number(std::string& number) {
  number = settings_.own_number;
  return true;
}

RadioUssd SimRadio::ussd_dial(const std::string& code) {
  menu_ = Menu::kNone;
  if (code == "*100#") return ended(kBalance);
  if (code == "*#100#") return ended("Your number is " + settings_.own_number);
  if (code == "*123#") {
    menu_ = Menu::kMain;
    return waiting(kMainMenu);
  }
  return failed(nuvsim::kUssdErrUnknownCode, "Unknown service code " + code);
}

RadioUssd SimRadio::ussd_answer(const std::string& text) {
  try {
    return menu_answer(text);
  } catch (...) {
    // A dialogue whose answer could not be made is over.
    menu_ = Menu::kNone;
    throw;
  }
}

RadioUssd SimRadio::menu_answer(const std::string& text) {
  switch (menu_) {
    case Menu::kNone:
      return failed(nuvsim::kUssdErrNoDialogue, "No dialogue to answer");
    case Menu::kMain:
      if (text == "1") {
        menu_ = Menu::kNone;
        return ended(kBalance);
      }
      if (text == "2") {
        menu_ = Menu::kData;
        return waiting(kDataMenu);
      }
      if (text == "3") {
        menu_ = Menu::kNone;
        return ended("Your number is " + settings_.own_number);
      }
      return waiting(std::string("Invalid choice.\n") + kMainMenu);
    case Menu::kData:
      if (text == "1" || text == "2") {
        menu_ = Menu::kNone;
        return ended(text == "1" ? "1 GB bundle activated." : "5 GB bundle activated.");
      }
      return waiting(std::string("Invalid choice.\n") + kDataMenu);
  }
  return {};
}

RadioUssd SimRadio::ussd_cancel() {
  if (menu_ == Menu::kNone) return failed(nuvsim::kUssdErrNoDialogue, "No dialogue to cancel");
  menu_ = Menu::kNone;
  return {nuvsim::kUssdCancelled, 0, "Dialogue cancelled"};
}

}  // namespace simd
