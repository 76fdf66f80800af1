// The simulated WMS service: acts on every SMS command buffer as the device's service
// does, on the network behind it (radio.h: the simulated one unless another is attached),
// stores what it produces through the library's store functions and moves the
// operation-state flags to 2 or 3. It also takes the simulated network's inbound traffic
// (a message sent to the device's own number, and what `nuv-simd inject` hands in).
#ifndef NUV_TOOLS_SIMD_SERVICES_WMS_SERVICE_H
#define NUV_TOOLS_SIMD_SERVICES_WMS_SERVICE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/simd/plumbing/indications.h"
#include "tools/simd/services/modem_state.h"
#include "tools/simd/services/received_kinds.h"
#include "tools/simd/plumbing/network.h"
#include "tools/simd/radios/sim/pending_store.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/radios/sim/sim_radio.h"
#include "tools/simd/services/sms_store.h"
#include "tools/simd/plumbing/sockets.h"
#include "tools/simd/services/wire.h"

namespace simd {

class WmsService {
 public:
  WmsService(const Settings& settings, Scheduler& scheduler, Indications& indications);

  // Creates the tables, writes the settings that are not stored yet, the capacities and
  // counts, and readiness (unless it waits for the start command). False when sms.db
  // cannot be made.
  bool start();
  // Marks the service not ready (the simulator is going away).
  void stop();

  void on_datagram(const Datagram& datagram);

  // A message that the network delivers to the device from `from`. It is kept in the
  // pending store first and taken off once stored. Code 0 stored; 2 refused (its store
  // or the disk is full; nothing kept); 3 kept, not stored yet (sms.db busy or the disk
  // full), stored as soon as it can be; 1 neither stored nor kept.
  StoreResult deliver(const std::string& from, const std::vector<uint16_t>& units,
                      bool seven_bit, int32_t store);
  // A delivery status report for `number`: true when stored, or kept until it can be.
  bool deliver_report(const std::string& number);
  // A WAP push of `bytes` from `from` under reference `ref`, in segments, stored a slice
  // at a time between the other work, so that a long push never stops the services from
  // answering. `progress` is called about once a second with the segments stored so far
  // and their number, `done` once at the end with the number stored (0: not stored).
  // A push is not kept in the pending store: one cut short by a restart keeps only the
  // segments stored before it.
  void deliver_wap(const std::string& from, uint16_t ref, std::vector<uint8_t> bytes,
                   size_t segment_bytes, std::function<void(size_t, size_t)> progress,
                   std::function<void(size_t)> done);

  // Runs on `radio` instead of the simulated network (wms_modem.cpp; null: the simulated
  // network again). Called before start(), which then leaves the service not ready: it
  // is ready while the radio is, once started (`started`: at once, else after the start
  // command).
  void attach(Radio* radio, bool started);
  // What the radio brings up: a received part (true once stored, or dropped for good),
  // a status report, the end of a round of parts, a change of readiness.
  bool receive_part(const RadioPart& part);
  bool receive_report(const RadioReport& report);
  void parts_done(size_t stored);
  void radio_ready(bool ready);

 private:
  struct WapJob;
  void store_wap_slice(const std::shared_ptr<WapJob>& job);
  void handle(const Datagram& datagram);
  void dispatch(uint32_t code, const wire::Bytes& b);
  void send(const wire::OutgoingMessage& m);
  void save(const wire::OutgoingMessage& m);
  void settings(const wire::SettingsCommand& s);
  void erase(const wire::DeleteCommand& d);
  void erase_for_vorn(const wire::VornDeleteCommand& d);
  void mark_read(uint32_t id);
  void set_ready(bool ready);
  void announce(nuvsim::IndEvent event);
  // A command while the radio is away (wms_modem.cpp): true when it took the datagram.
  bool on_radio_datagram(const Datagram& d);
  void refresh_from_radio();
  // A segment of a WAP push from the network (received_kinds.cpp).
  bool receive_wap_part(const RadioPart& part);

  // What the network still has to deliver, kept across a crash (wms_pending.cpp).
  void open_state();
  void recover();
  // Carries out `work` after the network's latency, the command kept until then. An
  // exception in it is logged and, for a command with a flag, answered with 3.
  void later(const wire::Bytes& b, std::function<void()> work);
  // Keeps what the simulated network still delivers after a send (deliveries_after: the
  // message back to the own number, the status reports) and the send's outcome, in place
  // of the command, before the outcome is stored.
  // Returns the outcome's entry, to remove once the outcome is stored.
  int64_t keep_deliveries(const std::vector<uint16_t>& units, bool seven_bit,
                          const std::vector<std::string>& delivered, bool reports, int ok,
                          int failed);
  // Gives the deliveries that wait for room another attempt now.
  void retry_waiting();
  void schedule(int64_t id, int64_t delay_ms);
  void attempt(int64_t id, unsigned generation);
  void attempt_once(PendingEntry& entry);
  StoreResult attempt_message(PendingEntry& entry);
  bool attempt_report(PendingEntry& entry);
  void wait_and_retry(PendingEntry& entry, const char* why);
  void recover_command(PendingEntry& entry);
  void recover_outcome(PendingEntry& entry);

  const Settings& settings_;
  Scheduler& scheduler_;
  Indications& indications_;
  SmsStore store_;
  bool ready_ = false;
  PendingStore pending_;
  int64_t current_command_ = 0;              // the command being carried out
  int64_t current_outcome_ = 0;              // a send's outcome kept, not stored yet
  const PendingEntry* replaying_ = nullptr;  // a command kept from before a restart
  bool replay_taken_ = false;
  SimRadio simulated_;             // the network unless another is attached
  Radio* radio_ = &simulated_;
  bool radio_up_ = true;           // the radio is ready (the simulated network always is)
  bool started_ = true;            // started: ready as soon as the radio is
  ModemState modem_state_;
  std::set<std::string> logged_keys_;  // parts whose failure to store was logged
  WapPushAssembly wap_from_network_;
  size_t stored_in_round_ = 0;         // messages stored since the last round of parts ended
};

// The flag a command code moves, or null for commands without one.
const char* sms_flag_of(uint32_t code);

}  // namespace simd

#endif
