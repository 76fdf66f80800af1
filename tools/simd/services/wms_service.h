// The WMS service: acts on every SMS command buffer as the device's service does, on the
// network behind it (radio.h: the simulated network or a modem, attached by the
// program), stores what it produces through the library's store functions and moves the
// operation-state flags to 2 or 3. What the network hands up (received parts, status
// reports) takes one road whatever the network: stored part by part as the network
// numbered them, each recognised when it is handed up again (modem_state.h), and
// "stored" told to the network only once it is in sms.db.
//
// A command is kept in commands.db (pending_store.h) from its arrival until its outcome
// is stored, and a send's outcome from the moment the send is done: a restart carries
// out what was not (a send only while its flag still tells the client it is under way).
#ifndef NUV_TOOLS_SIMD_SERVICES_WMS_SERVICE_H
#define NUV_TOOLS_SIMD_SERVICES_WMS_SERVICE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tools/simd/plumbing/indications.h"
#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/plumbing/pending_store.h"
#include "tools/simd/services/received_kinds.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/plumbing/sockets.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/services/modem_state.h"
#include "tools/simd/services/sms_store.h"
#include "tools/simd/services/wire.h"

namespace simd {

class WmsService {
 public:
  WmsService(const Settings& settings, Scheduler& scheduler, Indications& indications);

  // Runs on `radio` (called before start()): the service is ready while the radio is,
  // once started (`started`: at once, else after the start command).
  void attach(RadioPort* radio, bool started);

  // Creates the tables, writes the settings that are not stored yet, the capacities and
  // counts, and readiness (unless it waits for the start command or the radio). False
  // when sms.db cannot be made.
  bool start();
  // Marks the service not ready (the program is going away).
  void stop();

  void on_datagram(const Datagram& datagram);

  // A WAP push of `bytes` from `from` under reference `ref`, in segments, stored a slice
  // at a time between the other work, so that a long push never stops the services from
  // answering. `progress` is called about once a second with the segments stored so far
  // and their number, `done` once at the end with the number stored (0: not stored).
  // A push is not kept: one cut short by a restart keeps only the segments stored
  // before it.
  void deliver_wap(const std::string& from, uint16_t ref, std::vector<uint8_t> bytes,
                   size_t segment_bytes, std::function<void(size_t, size_t)> progress,
                   std::function<void(size_t)> done);

  // What the radio hands up: a received part (true once stored, or dropped for good
  // with a log line), a status report (true once stored), the end of a round of parts,
  // a change of readiness.
  bool receive_part(const RadioPart& part);
  bool receive_report(const RadioReport& report);
  void parts_done(size_t stored);
  void radio_ready(bool ready);

  // Why the last part not stored was not: "" when it was, else its reason; `for_good`
  // when only a delete makes room (the store or the disk is full).
  const std::string& refusal(bool* for_good = nullptr) const {
    if (for_good != nullptr) *for_good = refused_for_good_;
    return refusal_;
  }

 private:
  struct WapJob;
  void store_wap_slice(const std::shared_ptr<WapJob>& job);
  void handle(const Datagram& datagram);
  void dispatch(uint32_t code, const wire::Bytes& b);
  void send(const wire::OutgoingMessage& m);
  template <typename SentList>
  void finish_send(const wire::OutgoingMessage& m, bool seven_bit, const SentList& sent,
                   int64_t command);
  void save(const wire::OutgoingMessage& m);
  void settings(const wire::SettingsCommand& s);
  void erase(const wire::DeleteCommand& d);
  void erase_for_vorn(const wire::VornDeleteCommand& d);
  void mark_read(uint32_t id);
  void set_ready(bool ready);
  void announce(nuvsim::IndEvent event);
  // A command while the radio is away: true when it took the datagram.
  bool on_radio_datagram(const Datagram& d);
  void refresh_from_radio();
  void room_made();
  // A segment of a WAP push from the network (received_kinds.cpp).
  bool receive_wap_part(const RadioPart& part);

  // The commands kept across a restart.
  void open_state();
  void recover();
  // Carries out `work` after the network's latency, the command kept until then. An
  // exception in it is logged and, for a command with a flag, answered with 3.
  void later(const wire::Bytes& b, std::function<void()> work);
  void recover_command(PendingEntry& entry);
  void recover_outcome(PendingEntry& entry);

  const Settings& settings_;
  Scheduler& scheduler_;
  Indications& indications_;
  SmsStore store_;
  bool ready_ = false;
  PendingStore commands_;
  int64_t current_command_ = 0;              // the command being carried out
  const PendingEntry* replaying_ = nullptr;  // a command kept from before a restart
  bool replay_taken_ = false;
  RadioPort* port_ = nullptr;
  bool radio_up_ = false;          // the radio is ready
  bool started_ = true;            // started: ready as soon as the radio is
  ModemState notes_;
  std::set<std::string> logged_keys_;  // parts whose failure to store was logged
  // The parts stored of the messages being assembled (sender, reference, total), for
  // the log line that tells a message received.
  struct Assembly {
    std::vector<int> order;
    size_t units = 0;
  };
  std::map<std::string, Assembly> assembling_;
  std::string refusal_;
  bool refused_for_good_ = false;
  WapPushAssembly wap_from_network_;
  size_t stored_in_round_ = 0;         // messages stored since the last round of parts ended
};

// The flag a command code moves, or null for commands without one.
const char* sms_flag_of(uint32_t code);

}  // namespace simd

#endif
