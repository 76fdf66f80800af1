// The simulated network behind the services, as the other side of radio.h: which
// receivers accept a message, the service centre it keeps, the SIM's capacities and its
// own number from the settings, and the network's small scripted USSD menu:
//   *100#   balance, answered at once (the dialogue ends)
//   *#100#  the device's own number, answered at once
//   *123#   a menu that waits for an answer: 1 balance, 2 data bundles (a second menu:
//           1 or 2 buys a bundle), 3 own number; any other answer repeats the menu
//   cancel  ends an open dialogue
//
// It is always there (ready from the start). What it delivers to the device (a message
// sent to the own number, the status reports after a send, what `nuv-simd inject` hands
// in) it cuts into parts and hands up through RadioEvents::on_part / on_report, as a
// modem hands up what it read, in the order the parts arrive. Until the device said
// "stored" it keeps each delivery in network.db under the program's state folder (as a
// modem keeps a message until it is deleted), synced before send() or inject returns,
// so that a crash loses nothing the network accepted; a delivery the device did not take
// is handed up again after a growing pause (up to 30 s), or at once when room_made().
// Like every radio it is called on the radio's thread alone.
// Its SIM phonebook is the SIM store of pbm.db itself: the card holds nothing apart.
#ifndef NUV_TOOLS_SIMD_RADIOS_SIM_SIM_RADIO_H
#define NUV_TOOLS_SIMD_RADIOS_SIM_SIM_RADIO_H

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/radios/sim/network_model.h"
#include "tools/simd/plumbing/clock.h"
#include "tools/simd/plumbing/pending_store.h"
#include "tools/simd/radios/radio.h"

namespace simd {

class SimRadio final : public Radio {
 public:
  // network.db is kept under the settings' root (none: in memory only).
  explicit SimRadio(const Settings& settings, const Clock& clock = Clock::system())
      : settings_(settings), clock_(clock) {}

  // Opens network.db and hands up what it kept from before a restart.
  bool start(RadioEvents& events, std::string& error) override;
  void stop() override { events_ = nullptr; }
  bool ready() const override { return true; }
  // Until the next delivery is due; -1 when none waits.
  int poll_interval_ms() const override;
  // Hands up every delivery that is due.
  void poll(bool scan) override;
  int latency_ms() const override { return settings_.latency_ms; }
  void room_made() override;
  bool keeps_sim_contacts() const override { return false; }
  std::string ussd_hint() const override {
    return "try *100# (balance), *#100# (own number), *123# (menu)";
  }

  // Accepted when the receiver is one the network delivers to (accepts()); no message
  // references (the simulated network's reports name their receiver). A message to the
  // own number comes back after the latency, from the own number; a status report follows
  // after twice the latency. Both are kept before the send returns: when they cannot be,
  // the message is refused with the reason.
  bool send(const std::string& to, const std::vector<uint16_t>& units, uint8_t validity,
            bool status_report, std::vector<int>& refs, std::string& why) override;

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

  // What `nuv-simd inject` hands in, kept and handed up at once.
  struct Injected {
    bool kept = false;    // in network.db (or in memory without a root) until taken
    bool stored = false;  // every part (the report) taken by the device
    size_t parts = 0;     // parts the message travels in
    size_t taken = 0;     // parts taken by the device so far
    int64_t id = 0;       // the delivery, for withdraw()
    std::string why;      // when nothing was kept
  };
  Injected inject_message(const std::string& from, const std::vector<uint16_t>& units,
                          bool seven_bit, bool sim_store);
  Injected inject_report(const std::string& number);
  // Forgets a delivery the device refused for good (its sender is told instead).
  void withdraw(int64_t id);

  // Deliveries still kept (not all taken by the device yet).
  size_t deliveries_kept() const;

 private:
  enum class Menu { kNone, kMain, kData };
  RadioUssd menu_answer(const std::string& text);

  // Keeps `entries` synced; false (nothing kept) when the file did not take them.
  bool keep(std::vector<PendingEntry>& entries, std::string& why);
  PendingEntry message_entry(const std::string& from, const std::vector<uint16_t>& units,
                             bool seven_bit, bool sim_store, int64_t due_ms);
  uint16_t choose_ref(const std::string& from);
  void schedule(int64_t id, int64_t delay_ms);
  void attempt(int64_t id);
  // Hands up what `entry` still holds; true when the device took all of it (the entry
  // is then removed).
  bool hand_up(PendingEntry& entry);
  void wait_and_retry(PendingEntry& entry);

  const Settings& settings_;
  const Clock& clock_;
  RadioEvents* events_ = nullptr;
  bool started_ = false;  // network.db opened
  Menu menu_ = Menu::kNone;
  PendingStore queue_;
  bool need_file_ = false;  // a root is given: what is promised must be in the file
  uint16_t next_ref_ = 0;
  uint8_t next_msg_ref_ = 0;
};

}  // namespace simd

#endif
