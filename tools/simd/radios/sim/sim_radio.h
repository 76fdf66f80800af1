// The simulated network behind the services, as the other side of radio.h: which
// receivers accept a message, the service centre it keeps, the SIM's capacities and its
// own number from the settings, and the network's small scripted USSD menu:
//   *100#   balance, answered at once (the dialogue ends)
//   *#100#  the device's own number, answered at once
//   *123#   a menu that waits for an answer: 1 balance, 2 data bundles (a second menu:
//           1 or 2 buys a bundle), 3 own number; any other answer repeats the menu
//   cancel  ends an open dialogue
//
// It is always there (ready from the start, nothing to poll) and answers every call at
// once; the services put the network's latency (--latency-ms) between a command and its
// outcome. What it still delivers after a send (the message back to the own number, the
// status reports) and what `nuv-simd inject` hands in are kept by the WMS service in the
// simulator's network.db (wms_pending.cpp), so that a crash loses nothing acknowledged.
// Its SIM phonebook is the SIM store of pbm.db itself: the card holds nothing apart.
#ifndef NUV_TOOLS_SIMD_RADIOS_SIM_SIM_RADIO_H
#define NUV_TOOLS_SIMD_RADIOS_SIM_SIM_RADIO_H

#include <string>
#include <vector>

#include "tools/simd/plumbing/network.h"
#include "tools/simd/radios/radio.h"

namespace simd {

class SimRadio final : public Radio {
 public:
  explicit SimRadio(const Settings& settings) : settings_(settings) {}

  bool start(RadioEvents& events, std::string& error) override;
  void stop() override {}
  bool ready() const override { return true; }
  int poll_interval_ms() const override { return -1; }
  void poll(bool) override {}
  bool simulated() const override { return true; }
  int latency_ms() const override { return settings_.latency_ms; }

  // Accepted when the receiver is one the network delivers to (accepts()); no message
  // references (the simulated network's reports name their receiver).
  bool send(const std::string& to, const std::vector<uint16_t>& units, uint8_t validity,
            bool status_report, std::vector<int>& refs, std::string& why) override;
  // A message to the own number comes back after the latency, from the own number; a
  // status report follows after twice the latency.
  std::vector<RadioDelivery> deliveries_after(const std::string& to, bool status_report) override;

  // The service centre lives in the WMS parameters alone: the network tells none and
  // takes every one the service found sound.
  bool get_sca(std::string&) override { return false; }
  bool set_sca(const std::string&, std::string&) override { return true; }
  // The SIM's capacity is the settings' (--sim-sms-capacity), counted in sms.db.
  bool sim_sms_status(int&, int&) override { return false; }

  bool read_contacts(std::vector<RadioContact>& out, std::string& why) override;
  bool contacts_capacity(int& capacity) override;
  bool write_contact(const RadioContact&, std::string&) override { return true; }
  bool delete_contact(int, std::string&) override { return true; }
  bool own_number(std::string& number) override;

  RadioUssd ussd_dial(const std::string& code) override;
  RadioUssd ussd_answer(const std::string& text) override;
  RadioUssd ussd_cancel() override;

 private:
  enum class Menu { kNone, kMain, kData };
  RadioUssd menu_answer(const std::string& text);

  const Settings& settings_;
  RadioEvents* events_ = nullptr;
  Menu menu_ = Menu::kNone;
};

}  // namespace simd

#endif
