// The simulated WMS service: acts on every SMS command buffer as the device's service
// does, stores what it produces through the library's store functions and moves the
// operation-state flags to 2 or 3. It also takes the network's inbound traffic (a message
// sent to the device's own number, and what `nuv-simd inject` hands in).
#ifndef NUV_TOOLS_SIMD_WMS_SERVICE_H
#define NUV_TOOLS_SIMD_WMS_SERVICE_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/simd/indications.h"
#include "tools/simd/network.h"
#include "tools/simd/pending_store.h"
#include "tools/simd/scheduler.h"
#include "tools/simd/sms_store.h"
#include "tools/simd/sockets.h"
#include "tools/simd/wire.h"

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
  // A WAP push of `bytes` from `from` under reference `ref`, in segments.
  size_t deliver_wap(const std::string& from, uint16_t ref, const std::vector<uint8_t>& bytes,
                     size_t segment_bytes);

 private:
  void dispatch(uint32_t code, const wire::Bytes& b);
  void send(const wire::OutgoingMessage& m);
  void save(const wire::OutgoingMessage& m);
  void settings(const wire::SettingsCommand& s);
  void erase(const wire::DeleteCommand& d);
  void erase_for_vorn(const wire::VornDeleteCommand& d);
  void mark_read(uint32_t id);
  void set_ready(bool ready);
  void announce(nuvsim::IndEvent event);

  // What the network still has to deliver, kept across a crash (wms_pending.cpp).
  void open_state();
  void recover();
  // Carries out `work` after the network's latency, the command kept until then.
  void later(const wire::Bytes& b, std::function<void()> work);
  // Keeps what a send still delivers (the message back to the own number, the status
  // reports) and its outcome, in place of the command, before the outcome is stored.
  // Returns the outcome's entry, to remove once the outcome is stored.
  int64_t keep_deliveries(const std::vector<uint16_t>& units, bool seven_bit,
                          const std::vector<std::string>& delivered, int ok, int failed);
  // Gives the deliveries that wait for room another attempt now.
  void retry_waiting();
  void schedule(int64_t id, int64_t delay_ms);
  void attempt(int64_t id, unsigned generation);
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
  const PendingEntry* replaying_ = nullptr;  // a command kept from before a restart
  bool replay_taken_ = false;
};

// The flag a command code moves, or null for commands without one.
const char* sms_flag_of(uint32_t code);

}  // namespace simd

#endif
