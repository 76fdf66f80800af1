#include "tools/simd/radios/gammu/gammu_radio.h"

#include <gammu.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/plumbing/modem_status_file.h"

namespace simd {
namespace {

using Clock = std::chrono::steady_clock;

// Reconnection pauses: 1 s, doubling up to 30 s.
constexpr int kFirstRetryMs = 1000;
constexpr int kLongestRetryMs = 30000;
// How often the device is read for indications between two scans.
constexpr int kReadEveryMs = 200;
// Every call into libgammu is bounded by a deadline of our own. libgammu counts its reply
// time-outs in passes of about a second, and they differ by command (40 passes for
// AT+CPIN?, 200 for AT+CPMS, which GSM_GetNextSMS sends twice, 500 for AT+CMGL): left to
// itself, a modem that falls silent would hold a call for 44 s to over 8 minutes. Past
// the deadline a watchdog thread aborts the call (GSM_AbortOperation: the reply loop of
// libgammu looks at it every few milliseconds), the call returns, and the link is taken as
// lost: terminated and made again, on a fresh state machine, with the usual back-off. A
// silent modem is so noticed within 15 s, whatever command waits.
constexpr auto kCallBound = std::chrono::seconds(10);     // one command and its answer
constexpr auto kConnectBound = std::chrono::seconds(15);  // the connection's handshake
// The network's answer to one part sent (a send on a real network takes seconds): past
// it the modem is taken as gone too, as it cannot be asked anything while it waits.
constexpr auto kSendWait = std::chrono::seconds(15);
constexpr auto kUssdWait = std::chrono::seconds(30);
// How often the network's name, registration and signal are read again while connected.
constexpr auto kInfoEvery = std::chrono::seconds(30);
// How often the SIM phonebook's reading progress is written while it is read.
constexpr int kProgressEvery = 50;
// Messages passed over in one round because they cannot be read.
constexpr int kMostUnreadable = 5;

// libgammu's texts are UCS-2, big-endian, ended by two zero bytes.
std::vector<uint16_t> gammu_units(const unsigned char* s, size_t max_units) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i < max_units; ++i) {
    uint16_t u = static_cast<uint16_t>(s[2 * i] << 8 | s[2 * i + 1]);
    if (u == 0) break;
    units.push_back(u);
  }
  return units;
}

void put_gammu(unsigned char* out, size_t out_bytes, const std::vector<uint16_t>& units) {
  size_t n = std::min(units.size(), out_bytes / 2 - 1);
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = static_cast<unsigned char>(units[i] >> 8);
    out[2 * i + 1] = static_cast<unsigned char>(units[i] & 0xFF);
  }
  out[2 * n] = out[2 * n + 1] = 0;
}

std::string gammu_text(const unsigned char* s, size_t bytes) {
  return units_to_utf8(gammu_units(s, bytes / 2));
}

TimeStamp stamp_of(const GSM_DateTime& t) {
  if (t.Year == 0) return now_stamp();
  auto two = [](int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", std::clamp(v, 0, 99));
    return std::string(b);
  };
  TimeStamp s;
  s.year = std::to_string(std::clamp(t.Year, 0, 9999));
  s.month = two(t.Month);
  s.day = two(t.Day);
  s.hour = two(t.Hour);
  s.minute = two(t.Minute);
  s.second = two(t.Second);
  int quarters = t.Timezone / 900;
  s.zone.assign(1, quarters < 0 ? '-' : '+');
  s.zone.append(two(quarters < 0 ? -quarters : quarters));
  return s;
}

uint64_t fnv1a(const std::vector<uint16_t>& units) {
  uint64_t h = 1469598103934665603ull;
  for (uint16_t u : units) {
    h = (h ^ (u & 0xFF)) * 1099511628211ull;
    h = (h ^ (u >> 8)) * 1099511628211ull;
  }
  return h;
}

// Errors after which the modem is taken as gone: the link is reconnected.
bool link_lost(GSM_Error e) {
  switch (e) {
    case ERR_DEVICEREADERROR:
    case ERR_DEVICEWRITEERROR:
    case ERR_DEVICENOTEXIST:
    case ERR_DEVICEOPENERROR:
    case ERR_DEVICENOTWORK:
    case ERR_NOTCONNECTED:
    case ERR_TIMEOUT:
    case ERR_PHONEOFF:
      return true;
    default:
      return false;
  }
}

bool unsupported(GSM_Error e) { return e == ERR_NOTSUPPORTED || e == ERR_NOTIMPLEMENTED; }

RadioUssd ussd_of(const GSM_USSDMessage& m) {
  RadioUssd a;
  a.text = gammu_text(m.Text, sizeof m.Text);
  switch (m.Status) {
    case USSD_NoActionNeeded:
    case USSD_Terminated:
      a.result = nuvsim::kUssdEnded;
      break;
    case USSD_ActionNeeded:
      a.result = nuvsim::kUssdWaiting;
      break;
    case USSD_NotSupported:
      a.result = nuvsim::kUssdFailed;
      a.error = nuvsim::kUssdErrUnknownCode;
      break;
    case USSD_Timeout:
      a.result = nuvsim::kUssdFailed;
      a.error = nuvsim::kUssdErrNoDialogue;
      break;
    default:
      a.result = nuvsim::kUssdFailed;
      a.error = nuvsim::kUssdErrBadRequest;
      break;
  }
  if (a.text.empty() && a.result == nuvsim::kUssdFailed) a.text = "The network did not carry out the request";
  return a;
}

class GammuRadio final : public Radio {
 public:
  explicit GammuRadio(const ModemOptions& options) : options_(options), status_file_(options.status_file) {}
  ~GammuRadio() override {
    stop();
    if (cfg_ != nullptr) INI_Free(cfg_);
  }

  bool start(RadioEvents& events, std::string& error) override {
    events_ = &events;
    if (::access(options_.gammurc.c_str(), R_OK) != 0) {
      error = "cannot read the gammu configuration " + options_.gammurc + ": " + std::strerror(errno);
      return false;
    }
    if (cfg_ != nullptr) INI_Free(cfg_);
    cfg_ = nullptr;
    GSM_Error e = GSM_FindGammuRC(&cfg_, options_.gammurc.c_str());
    if (e != ERR_NONE || cfg_ == nullptr) {
      error = "cannot read the gammu configuration " + options_.gammurc + ": " + GSM_ErrorString(e);
      return false;
    }
    if (!make_state_machine(error)) return false;
    interrupted_ = false;
    GSM_Config* c = GSM_GetConfig(sm_, 0);
    say("modem: %s, connection %s, model %s", c->Device != nullptr ? c->Device : "",
        c->Connection != nullptr ? c->Connection : "", c->Model);
    {
      std::lock_guard<std::mutex> lock(wd_mu_);
      wd_quit_ = false;
    }
    if (!watchdog_.joinable()) watchdog_ = std::thread([this] { watch(); });
    publish();
    connect();
    return true;
  }

  void stop() override {
    if (sm_ != nullptr) {
      // A silent modem cannot hold the end either: the termination is bounded too, and
      // after interrupt() the abort standing in the state machine makes it quick.
      if (connected_ && interrupted_) GSM_TerminateConnection(sm_);
      else if (connected_) bounded("ending the connection", kCallBound, [&] { return GSM_TerminateConnection(sm_); });
      connected_ = false;
      free_state_machine();
    }
    if (watchdog_.joinable()) {
      {
        std::lock_guard<std::mutex> lock(wd_mu_);
        wd_quit_ = true;
      }
      wd_cv_.notify_all();
      watchdog_.join();
    }
  }

  bool ready() const override { return connected_ && sim_ready_ && !lost_; }

  void interrupt() override {
    interrupted_ = true;
    std::lock_guard<std::mutex> lock(wd_mu_);
    if (sm_ != nullptr) GSM_AbortOperation(sm_);
  }

  RadioInfo info() const override {
    std::lock_guard<std::mutex> lock(info_mu_);
    return info_;
  }

  int poll_interval_ms() const override {
    if (!connected_) return std::max(50, retry_ms_ / 4);
    return std::min(options_.poll_ms, kReadEveryMs);
  }

  void poll(bool scan) override {
    if (sm_ == nullptr || interrupted_) return;
    if (lost_) drop_link();
    if (!connected_) {
      if (Clock::now() >= next_try_) connect();
      return;
    }
    read_device(false);
    if (lost_) {
      drop_link();
      return;
    }
    deliver_direct();
    deliver_ussd();
    if (!ussd_waiting_.empty() || ussd_open_) check_ussd_wait();
    if (scan || scan_wanted_ || Clock::now() >= next_scan_) {
      scan_wanted_ = false;
      next_scan_ = Clock::now() + std::chrono::milliseconds(options_.poll_ms);
      if (!check_alive()) return;
      if (Clock::now() >= next_info_) read_network_info();
      if (!lost_) read_messages();
    }
    if (lost_) drop_link();
  }

  bool send(const std::string& to, const std::vector<uint16_t>& units, uint8_t validity,
            bool status_report, std::vector<int>& refs, std::string& why) override {
    refs.clear();
    if (!dialable(to)) {
      why = "no number the network can dial";
      return false;
    }
    if (!ready()) {
      why = "the modem is not ready";
      return false;
    }
    std::vector<unsigned char> buffer((units.size() + 1) * 2);
    put_gammu(buffer.data(), buffer.size(), units);
    GSM_MultiPartSMSInfo info;
    GSM_ClearMultiPartSMSInfo(&info);
    info.EntriesNum = 1;
    info.UnicodeCoding = FALSE;
    info.Entries[0].ID = SMS_ConcatenatedAutoTextLong;
    info.Entries[0].Buffer = buffer.data();
    auto parts = std::make_unique<GSM_MultiSMSMessage>();
    std::memset(parts.get(), 0, sizeof *parts);
    // The buffer is ours (GSM_FreeMultiPartSMSInfo would free it): nothing else to free.
    // Encoding asks nothing of the modem: no bound needed.
    GSM_Error e = GSM_EncodeMultiPartSMS(GSM_GetDebug(sm_), &info, parts.get());
    if (e != ERR_NONE || parts->Number < 1) {
      why = std::string("the text cannot be encoded: ") + GSM_ErrorString(e);
      return false;
    }
    std::vector<uint16_t> number = utf8_to_units(to);
    for (int i = 0; i < parts->Number; ++i) {
      GSM_SMSMessage& part = parts->SMS[i];
      if (have_smsc_) {
        part.SMSC = smsc_;
        part.SMSC.Location = 0;
      } else {
        part.SMSC.Location = 1;  // the modem's own service centre
      }
      part.SMSC.Validity.Format = SMS_Validity_RelativeFormat;
      part.SMSC.Validity.Relative = static_cast<GSM_ValidityPeriod>(validity);
      put_gammu(part.Number, sizeof part.Number, number);
      // The status-report request travels in the submit's first byte (TP-SRR).
      part.PDU = status_report ? SMS_Status_Report : SMS_Submit;
      send_status_ = kWaiting;
      send_ref_ = -1;
      e = bounded("sending a message (AT+CMGS)", kCallBound, [&] { return GSM_SendSMS(sm_, &part); });
      if (e != ERR_NONE) {
        note_error(e);
        why = "part " + std::to_string(i + 1) + " of " + std::to_string(parts->Number) +
              " not taken: " + failure_text(e);
        return false;
      }
      // The answer comes through the send-status callback while the device is read.
      bounded("waiting for the network's answer to a part sent", kSendWait, [&] {
        while (send_status_ == kWaiting && !interrupted_) {
          if (GSM_ReadDevice(sm_, TRUE) < 0) break;  // no longer connected
          if (wd_fired_) break;
        }
        return ERR_NONE;
      });
      if (send_status_ != 0) {
        why = "part " + std::to_string(i + 1) + " of " + std::to_string(parts->Number) +
              (send_status_ == kWaiting ? (lost_ ? ": no answer from the modem within " + seconds(kSendWait)
                                                 : std::string(": no answer from the network"))
                                        : ": refused by the network (" + std::to_string(send_status_) + ")");
        return false;
      }
      refs.push_back(send_ref_);
    }
    return true;
  }

  bool get_sca(std::string& sca) override {
    if (!connected_) return false;
    GSM_SMSC smsc{};
    smsc.Location = 1;
    GSM_Error e = bounded("reading the service centre (AT+CSCA?)", kCallBound, [&] { return GSM_GetSMSC(sm_, &smsc); });
    if (e != ERR_NONE) {
      note_error(e);
      return false;
    }
    smsc_ = smsc;
    have_smsc_ = true;
    sca = gammu_text(smsc.Number, sizeof smsc.Number);
    return true;
  }

  bool set_sca(const std::string& sca, std::string& why) override {
    if (!ready()) {
      why = "the modem is not ready";
      return false;
    }
    GSM_SMSC smsc{};
    if (have_smsc_) {
      smsc = smsc_;
    } else {
      smsc.Format = SMS_FORMAT_Text;
      smsc.Validity.Format = SMS_Validity_RelativeFormat;
      smsc.Validity.Relative = SMS_VALID_Max_Time;
    }
    smsc.Location = 1;
    put_gammu(smsc.Number, sizeof smsc.Number, utf8_to_units(sca));
    GSM_Error e = bounded("setting the service centre (AT+CSCA=)", kCallBound, [&] { return GSM_SetSMSC(sm_, &smsc); });
    if (e != ERR_NONE) {
      note_error(e);
      why = failure_text(e);
      return false;
    }
    smsc_ = smsc;
    have_smsc_ = true;
    return true;
  }

  bool sim_sms_status(int& used, int& size) override {
    if (!connected_) return false;
    GSM_SMSMemoryStatus status{};
    GSM_Error e = bounded("reading the SIM's message count (AT+CPMS)", kCallBound,
                          [&] { return GSM_GetSMSStatus(sm_, &status); });
    if (e != ERR_NONE) {
      note_error(e);
      return false;
    }
    used = status.SIMUsed;
    size = status.SIMSize;
    return size > 0;
  }

  bool read_contacts(std::vector<RadioContact>& out, std::string& why) override {
    out.clear();
    if (!ready()) {
      why = "the modem is not ready";
      return false;
    }
    // How far the reading is, for nuvctl meanwhile: the entries the SIM holds, where told.
    GSM_MemoryStatus status{};
    status.MemoryType = MEM_SM;
    GSM_Error se = bounded("reading the SIM phonebook's size (AT+CPBS?)", kCallBound,
                           [&] { return GSM_GetMemoryStatus(sm_, &status); });
    if (se != ERR_NONE) note_error(se);
    if (lost_) {
      why = failure_text(se);
      return false;
    }
    phonebook_progress("reading", 0, se == ERR_NONE ? status.MemoryUsed : -1);
    bool ok = read_contacts_next(out, why);
    phonebook_progress(ok ? "read" : "unknown", static_cast<int>(out.size()),
                       ok ? static_cast<int>(out.size()) : phonebook_.total);
    return ok;
  }

  bool contacts_capacity(int& capacity) override {
    if (!connected_) return false;
    GSM_MemoryStatus status{};
    status.MemoryType = MEM_SM;
    GSM_Error e = bounded("reading the SIM phonebook's size (AT+CPBS?)", kCallBound,
                          [&] { return GSM_GetMemoryStatus(sm_, &status); });
    if (e != ERR_NONE) {
      note_error(e);
      return false;
    }
    capacity = status.MemoryUsed + status.MemoryFree;
    return capacity > 0;
  }

  bool write_contact(const RadioContact& c, std::string& why) override {
    if (!ready()) {
      why = "the modem is not ready";
      return false;
    }
    auto entry = std::make_unique<GSM_MemoryEntry>();
    std::memset(entry.get(), 0, sizeof *entry);
    entry->MemoryType = MEM_SM;
    entry->Location = c.index;
    entry->EntriesNum = 2;
    entry->Entries[0].EntryType = PBK_Text_Name;
    put_gammu(entry->Entries[0].Text, sizeof entry->Entries[0].Text, utf8_to_units(c.name));
    entry->Entries[1].EntryType = PBK_Number_General;
    put_gammu(entry->Entries[1].Text, sizeof entry->Entries[1].Text, utf8_to_units(c.number));
    GSM_Error e = bounded("writing a SIM phonebook entry (AT+CPBW)", kCallBound,
                          [&] { return GSM_SetMemory(sm_, entry.get()); });
    if (e != ERR_NONE) {
      note_error(e);
      why = failure_text(e);
      return false;
    }
    return true;
  }

  bool delete_contact(int index, std::string& why) override {
    if (!ready()) {
      why = "the modem is not ready";
      return false;
    }
    auto entry = std::make_unique<GSM_MemoryEntry>();
    std::memset(entry.get(), 0, sizeof *entry);
    entry->MemoryType = MEM_SM;
    entry->Location = index;
    GSM_Error e = bounded("deleting a SIM phonebook entry (AT+CPBW)", kCallBound,
                          [&] { return GSM_DeleteMemory(sm_, entry.get()); });
    if (e != ERR_NONE && e != ERR_EMPTY) {
      note_error(e);
      why = failure_text(e);
      return false;
    }
    return true;
  }

  // The SIM's own number as read at the connection (MEM_ON: AT+CNUM on an AT modem).
  bool own_number(std::string& number) override {
    number = sim_number_;
    return !number.empty();
  }

  RadioUssd ussd_dial(const std::string& code) override { return ussd_send(code, false); }
  RadioUssd ussd_answer(const std::string& text) override { return ussd_send(text, true); }

  RadioUssd ussd_cancel() override {
    RadioUssd a;
    if (!ussd_open_) {
      a.result = nuvsim::kUssdFailed;
      a.error = nuvsim::kUssdErrNoDialogue;
      a.text = "No dialogue to cancel";
      return a;
    }
    // libgammu has no call that ends a USSD dialogue: the service stops waiting for it
    // and takes no further answer of it; the network closes it by its own time-out.
    ussd_open_ = false;
    ussd_waiting_.clear();
    ussd_answers_.clear();
    a.result = nuvsim::kUssdCancelled;
    a.text = "Dialogue cancelled";
    return a;
  }

  // Called by libgammu from inside its calls.
  static void on_sms(GSM_StateMachine*, GSM_SMSMessage* sms, void* self) {
    auto* r = static_cast<GammuRadio*>(self);
    // A message handed over whole (not kept on the modem) is stored from here; one kept
    // on the modem is read by the scan the indication asks for.
    if (sms != nullptr && sms->Location == 0 && (sms->PDU == SMS_Deliver || sms->PDU == SMS_Status_Report) &&
        (sms->Length > 0 || sms->PDU == SMS_Status_Report)) {
      r->direct_.push_back(*sms);
    } else {
      r->scan_wanted_ = true;
    }
  }
  static void on_ussd_cb(GSM_StateMachine*, GSM_USSDMessage* ussd, void* self) {
    auto* r = static_cast<GammuRadio*>(self);
    if (ussd != nullptr && !r->ussd_waiting_.empty()) r->ussd_answers_.push_back(ussd_of(*ussd));
  }
  static void on_send_status(GSM_StateMachine*, int status, int ref, void* self) {
    auto* r = static_cast<GammuRadio*>(self);
    r->send_status_ = status;
    r->send_ref_ = ref;
  }

 private:
  static constexpr int kWaiting = -1;

  static std::string seconds(Clock::duration d) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(d).count()) + " s";
  }

  std::string failure_text(GSM_Error e) const {
    if (interrupted_) return "the service is stopping";
    if (timed_out_) return "no answer from the modem within the bound of the call";
    return GSM_ErrorString(e);
  }

  // The watchdog's thread: aborts the call in progress past its deadline, or when the
  // program is asked to stop (SIGTERM or SIGINT waiting to be read), so that neither a
  // silent modem nor a slow call holds the end.
  void watch() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);  // signals stay for the program's own reading
    std::unique_lock<std::mutex> lock(wd_mu_);
    while (!wd_quit_) {
      if (!wd_armed_) {
        wd_cv_.wait(lock);
        continue;
      }
      Clock::time_point now = Clock::now();
      sigset_t pending;
      sigemptyset(&pending);
      bool stopping = sigpending(&pending) == 0 && (sigismember(&pending, SIGTERM) == 1 || sigismember(&pending, SIGINT) == 1);
      if (now >= wd_deadline_ || stopping) {
        if (stopping) interrupted_ = true;
        else wd_fired_ = true;
        if (sm_ != nullptr) GSM_AbortOperation(sm_);
        wd_armed_ = false;
        continue;
      }
      wd_cv_.wait_until(lock, std::min(wd_deadline_, now + std::chrono::milliseconds(100)));
    }
  }

  // Runs `call` (a libgammu call) under the watchdog: ERR_TIMEOUT, and the link taken as
  // lost, when it did not return within `bound`; ERR_ABORTED once interrupted.
  template <class Call>
  GSM_Error bounded(const char* what, Clock::duration bound, Call&& call) {
    if (interrupted_ || sm_ == nullptr) return ERR_ABORTED;
    {
      std::lock_guard<std::mutex> lock(wd_mu_);
      wd_armed_ = true;
      wd_fired_ = false;
      wd_deadline_ = Clock::now() + bound;
    }
    wd_cv_.notify_all();
    GSM_Error e = call();
    bool fired;
    {
      std::lock_guard<std::mutex> lock(wd_mu_);
      wd_armed_ = false;
      fired = wd_fired_.exchange(false);
    }
    if (interrupted_) return ERR_ABORTED;
    if (fired) {
      timed_out_ = true;
      if (connected_ && !lost_) {
        say("modem: no answer within %s (%s); the link is taken down and made again", seconds(bound).c_str(), what);
        lost_ = true;
      }
      return ERR_TIMEOUT;
    }
    return e;
  }

  // GSM_ReadDevice under the watchdog; below 0 when not connected or cut short.
  int read_device(bool wait) {
    int n = -1;
    GSM_Error e = bounded("reading from the modem", kCallBound, [&] {
      n = GSM_ReadDevice(sm_, wait ? TRUE : FALSE);
      return ERR_NONE;
    });
    return e == ERR_NONE ? n : -1;
  }

  // A state machine of the configuration: a fresh one for each connection, as an aborted
  // call may leave the old one's abort standing.
  bool make_state_machine(std::string& error) {
    GSM_StateMachine* sm = GSM_AllocStateMachine();
    if (sm == nullptr) {
      error = "no memory for the modem's state";
      return false;
    }
    GSM_Error e = GSM_ReadConfig(cfg_, GSM_GetConfig(sm, 0), options_.section);
    if (e != ERR_NONE) {
      error = "section " + std::string(options_.section == 0 ? "[gammu]" : "[gammu" + std::to_string(options_.section) + "]") +
              " of " + options_.gammurc + ": " + GSM_ErrorString(e);
      GSM_FreeStateMachine(sm);
      return false;
    }
    GSM_SetConfigNum(sm, 1);
    // The gammurc's logfile and logformat, as the gammu command honours them: libgammu
    // writes its own debug log only where the program does not use a global one.
    GSM_GetConfig(sm, 0)->UseGlobalDebugFile = FALSE;
    free_state_machine();
    std::lock_guard<std::mutex> lock(wd_mu_);
    sm_ = sm;
    return true;
  }

  void free_state_machine() {
    std::lock_guard<std::mutex> lock(wd_mu_);
    if (sm_ != nullptr) GSM_FreeStateMachine(sm_);
    sm_ = nullptr;
  }

  void note_error(GSM_Error e) {
    if (link_lost(e) && connected_ && !lost_ && !interrupted_) {
      say("modem: %s; the link is taken down and made again", GSM_ErrorString(e));
      lost_ = true;
    }
  }

  void connect() {
    timed_out_ = false;
    if (fresh_machine_wanted_) {
      std::string error;
      if (!make_state_machine(error)) {
        say("modem: %s", error.c_str());
        next_try_ = Clock::now() + std::chrono::milliseconds(retry_ms_);
        retry_ms_ = std::min(retry_ms_ * 2, kLongestRetryMs);
        return;
      }
      fresh_machine_wanted_ = false;
    }
    GSM_Error e = bounded("connecting", kConnectBound, [&] { return GSM_InitConnection(sm_, 1); });
    if (e != ERR_NONE) {
      if (interrupted_) return;
      if (!connect_failed_) say("modem: cannot connect: %s; trying again", failure_text(e).c_str());
      connect_failed_ = true;
      // Whatever the handshake left (an open device, an abort) goes with the machine.
      bounded("ending the connection", kCallBound, [&] { return GSM_TerminateConnection(sm_); });
      fresh_machine_wanted_ = true;
      lost_ = false;
      next_try_ = Clock::now() + std::chrono::milliseconds(retry_ms_);
      retry_ms_ = std::min(retry_ms_ * 2, kLongestRetryMs);
      return;
    }
    connected_ = true;
    lost_ = false;
    connect_failed_ = false;
    retry_ms_ = kFirstRetryMs;
    pin_entered_ = false;
    GSM_SetIncomingSMSCallback(sm_, &GammuRadio::on_sms, this);
    GSM_SetIncomingUSSDCallback(sm_, &GammuRadio::on_ussd_cb, this);
    GSM_SetSendSMSStatusCallback(sm_, &GammuRadio::on_send_status, this);
    e = bounded("asking for new-message indications (AT+CNMI)", kCallBound, [&] { return GSM_SetIncomingSMS(sm_, TRUE); });
    if (e != ERR_NONE && !lost_) {
      say("modem: no new-message indication (%s); polled every %d ms", GSM_ErrorString(e), options_.poll_ms);
    }
    if (!lost_) {
      e = bounded("asking for USSD indications (AT+CUSD=1)", kCallBound, [&] { return GSM_SetIncomingUSSD(sm_, TRUE); });
      if (e != ERR_NONE && !lost_) say("modem: no USSD indication (%s)", GSM_ErrorString(e));
    }
    if (!lost_) read_identity();
    std::string sca;
    if (!lost_) {
      if (get_sca(sca)) say("modem: connected; service centre %s", sca.c_str());
      else say("modem: connected; the service centre cannot be read");
    }
    next_scan_ = Clock::now();
    if (lost_) {
      drop_link();
      return;
    }
    check_alive();
  }

  void drop_link() {
    if (connected_) bounded("ending the connection", kCallBound, [&] { return GSM_TerminateConnection(sm_); });
    connected_ = false;
    lost_ = false;
    fresh_machine_wanted_ = true;
    if (!ussd_waiting_.empty() && events_ != nullptr) {
      // The answer waited for does not come: the request ends as failed.
      RadioUssd a;
      a.result = nuvsim::kUssdFailed;
      a.error = nuvsim::kUssdErrNoDialogue;
      a.text = "The modem went away";
      events_->on_ussd(a);
    }
    ussd_open_ = false;
    ussd_waiting_.clear();
    ussd_answers_.clear();
    next_try_ = Clock::now() + std::chrono::milliseconds(retry_ms_);
    retry_ms_ = std::min(retry_ms_ * 2, kLongestRetryMs);
    {
      std::lock_guard<std::mutex> lock(info_mu_);
      info_.registration = "unknown";
      info_.signal_percent = -1;
      info_.sim = "unknown";
    }
    set_sim_ready(false);
    publish();
  }

  void set_sim_ready(bool ready) {
    bool was = told_ready_;
    sim_ready_ = ready;
    told_ready_ = this->ready();
    if (told_ready_ != was && events_ != nullptr) events_->on_ready(told_ready_);
  }

  static const char* sim_text(GSM_SecurityCodeType code) {
    switch (code) {
      case SEC_None:
        return "ready";
      case SEC_Pin:
        return "SIM PIN required";
      case SEC_Puk:
        return "PUK required";
      case SEC_Pin2:
        return "SIM PIN2 required";
      case SEC_Puk2:
        return "PUK2 required";
      default:
        return "unknown";
    }
  }

  GSM_Error security_status(GSM_SecurityCodeType& code) {
    code = SEC_None;
    return bounded("reading the SIM's state (AT+CPIN?)", kCallBound, [&] { return GSM_GetSecurityStatus(sm_, &code); });
  }

  // The PIN of --pin-file, entered once when the SIM asks for it. A PIN the SIM refused is
  // never entered again by the service (the SIM locks after three): it waits for a person.
  void enter_pin(GSM_SecurityCodeType& code) {
    if (code != SEC_Pin || options_.pin.empty() || pin_refused_ || pin_entered_) return;
    pin_entered_ = true;
    GSM_SecurityCode sc;
    std::memset(&sc, 0, sizeof sc);
    sc.Type = SEC_Pin;
    std::snprintf(sc.Code, sizeof sc.Code, "%s", options_.pin.c_str());
    GSM_Error e = bounded("entering the PIN (AT+CPIN=)", kCallBound, [&] { return GSM_EnterSecurityCode(sm_, &sc); });
    std::memset(&sc, 0, sizeof sc);
    if (lost_ || interrupted_) return;
    if (e != ERR_NONE) {
      note_error(e);
      if (lost_) return;
      pin_refused_ = true;
      say("modem: the SIM refused the PIN of --pin-file (%s); it is not entered again: the SIM locks "
          "after three wrong PINs", GSM_ErrorString(e));
    } else {
      say("modem: PIN entered");
    }
    GSM_Error again = security_status(code);
    if (again != ERR_NONE) {
      note_error(again);
      code = SEC_Pin;
    }
  }

  // Whether the modem answers and its SIM is ready (no PIN or PUK asked for).
  bool check_alive() {
    GSM_SecurityCodeType code = SEC_None;
    GSM_Error e = security_status(code);
    bool ready = true;
    std::string sim;
    if (e == ERR_NONE) {
      enter_pin(code);
      ready = code == SEC_None;
      sim = code == SEC_Pin && pin_refused_ ? "PIN refused" : sim_text(code);
    } else if (unsupported(e)) {
      ready = true;  // the modem answered; it cannot tell more
      sim = "ready";
    } else if (e == ERR_NOSIM) {
      ready = false;
      sim = "no SIM";
    } else {
      note_error(e);
      ready = false;
      sim = "unknown";
      if (sim_ready_ && !lost_ && !interrupted_) say("modem: no SIM status: %s", GSM_ErrorString(e));
    }
    if (interrupted_) return false;
    if (lost_) {
      drop_link();
      return false;
    }
    bool changed;
    {
      std::lock_guard<std::mutex> lock(info_mu_);
      changed = info_.sim != sim;
      info_.sim = sim;
    }
    if (changed && sim != "ready") say("modem: SIM: %s", sim.c_str());
    set_sim_ready(ready);
    publish();
    return ready;
  }

  // Who the modem is, and the SIM's own number: read once a connection.
  void read_identity() {
    char value[GSM_MAX_INFO_LENGTH + 1];
    auto text = [&](const char* what, auto call) -> std::string {
      std::memset(value, 0, sizeof value);
      GSM_Error e = bounded(what, kCallBound, call);
      if (e != ERR_NONE) {
        note_error(e);
        return {};
      }
      value[GSM_MAX_INFO_LENGTH] = '\0';
      return value;
    };
    RadioInfo got;
    got.manufacturer = text("reading the manufacturer (AT+CGMI)", [&] { return GSM_GetManufacturer(sm_, value); });
    if (!lost_) got.model = text("reading the model (AT+CGMM)", [&] { return GSM_GetModel(sm_, value); });
    if (!lost_) {
      char date[GSM_MAX_INFO_LENGTH + 1] = {};
      double number = 0;
      got.firmware = text("reading the firmware (AT+CGMR)", [&] { return GSM_GetFirmware(sm_, value, date, &number); });
    }
    if (!lost_) got.imei = text("reading the IMEI (AT+CGSN)", [&] { return GSM_GetIMEI(sm_, value); });
    std::string number;
    if (!lost_) {
      auto entry = std::make_unique<GSM_MemoryEntry>();
      std::memset(entry.get(), 0, sizeof *entry);
      entry->MemoryType = MEM_ON;
      entry->Location = 1;
      GSM_Error e = bounded("reading the own number (AT+CNUM)", kCallBound, [&] { return GSM_GetMemory(sm_, entry.get()); });
      if (e == ERR_NONE) {
        number = contact_of(*entry).number;
        GSM_FreeMemoryEntry(entry.get());
      } else {
        note_error(e);
      }
    }
    if (number != sim_number_) {
      if (!number.empty()) say("modem: own number %s (from the SIM)", number.c_str());
      else if (!options_.own_number.empty()) say("modem: the SIM tells no own number; %s (--own-number)", options_.own_number.c_str());
      else say("modem: the SIM tells no own number");
    }
    sim_number_ = number;
    {
      std::lock_guard<std::mutex> lock(info_mu_);
      info_.manufacturer = got.manufacturer;
      info_.model = got.model;
      info_.firmware = got.firmware;
      info_.imei = got.imei;
      info_.own_number = number.empty() ? options_.own_number : number;
    }
    if (!lost_) read_network_info();
  }

  // The network's name, the registration and the signal: at the connection, then every
  // kInfoEvery.
  void read_network_info() {
    next_info_ = Clock::now() + kInfoEvery;
    GSM_NetworkInfo net;
    std::memset(&net, 0, sizeof net);
    GSM_Error e = bounded("reading the network (AT+CREG?, AT+COPS?)", kCallBound, [&] { return GSM_GetNetworkInfo(sm_, &net); });
    std::string registration = "unknown", name;
    if (e == ERR_NONE) {
      switch (net.State) {
        case GSM_HomeNetwork: registration = "home"; break;
        case GSM_RoamingNetwork: registration = "roaming"; break;
        case GSM_RequestingNetwork: registration = "searching"; break;
        case GSM_RegistrationDenied: registration = "denied"; break;
        case GSM_NoNetwork: registration = "not registered"; break;
        default: break;
      }
      name = gammu_text(net.NetworkName, sizeof net.NetworkName);
      if (name.empty() && net.NetworkCode[0] != '\0') {
        name = units_to_utf8(gammu_units(GSM_GetNetworkName(net.NetworkCode), 64));
        if (name.empty()) name = std::string(net.NetworkCode, strnlen(net.NetworkCode, sizeof net.NetworkCode));
      }
    } else {
      note_error(e);
    }
    int signal = -1;
    if (!lost_) {
      GSM_SignalQuality quality;
      std::memset(&quality, 0, sizeof quality);
      e = bounded("reading the signal (AT+CSQ)", kCallBound, [&] { return GSM_GetSignalQuality(sm_, &quality); });
      if (e == ERR_NONE && quality.SignalPercent >= 0 && quality.SignalPercent <= 100) signal = quality.SignalPercent;
      if (e != ERR_NONE) note_error(e);
    }
    {
      std::lock_guard<std::mutex> lock(info_mu_);
      info_.registration = registration;
      info_.operator_name = name;
      info_.signal_percent = signal;
    }
    publish();
  }

  // modem.json: rewritten when what it says changed.
  void publish() {
    if (status_file_.path().empty()) return;
    ModemStatus st;
    {
      std::lock_guard<std::mutex> lock(info_mu_);
      st.manufacturer = info_.manufacturer;
      st.model = info_.model;
      st.firmware = info_.firmware;
      st.imei = info_.imei;
      st.operator_name = info_.operator_name;
      st.registration = info_.registration;
      st.signal_percent = info_.signal_percent;
      st.sim = info_.sim;
      st.own_number = info_.own_number.empty() ? (options_.own_number.empty() ? "unknown" : options_.own_number)
                                               : info_.own_number;
    }
    st.phonebook_state = phonebook_.state;
    st.phonebook_read = phonebook_.read;
    st.phonebook_total = phonebook_.total;
    std::string error;
    if (!status_file_.write(st, error) && error != status_error_) say("modem: %s", error.c_str());
    status_error_ = error;
  }

  void phonebook_progress(const char* state, int read, int total) {
    phonebook_.state = state;
    phonebook_.read = read;
    phonebook_.total = total;
    publish();
  }

  bool read_contacts_next(std::vector<RadioContact>& out, std::string& why) {
    auto entry = std::make_unique<GSM_MemoryEntry>();
    int location = 0;
    // Bounded: a driver that gives the same entry again must not keep the service here.
    for (int round = 0; round < 10000; ++round) {
      std::memset(entry.get(), 0, sizeof *entry);
      entry->MemoryType = MEM_SM;
      entry->Location = location;  // the next one after this
      GSM_Error e = bounded("reading the SIM phonebook (AT+CPBR)", kCallBound,
                            [&] { return GSM_GetNextMemory(sm_, entry.get(), round == 0 ? TRUE : FALSE); });
      if (e == ERR_EMPTY) return true;
      if (unsupported(e)) return read_contacts_by_location(out, why);
      if (e != ERR_NONE) {
        note_error(e);
        why = failure_text(e);
        return false;
      }
      if (round > 0 && entry->Location <= location) return true;
      location = entry->Location;
      out.push_back(contact_of(*entry));
      GSM_FreeMemoryEntry(entry.get());
      if (out.size() % kProgressEvery == 0) phonebook_progress("reading", static_cast<int>(out.size()), phonebook_.total);
    }
    return true;
  }

  static RadioContact contact_of(const GSM_MemoryEntry& entry) {
    RadioContact c;
    c.index = entry.Location;
    int name = -1, number = -1, group = -1;
    GSM_PhonebookFindDefaultNameNumberGroup(&entry, &name, &number, &group);
    for (int i = 0; i < entry.EntriesNum && i < GSM_PHONEBOOK_ENTRIES; ++i) {
      const GSM_SubMemoryEntry& s = entry.Entries[i];
      if (name < 0 && s.EntryType == PBK_Text_Name) name = i;
      if (number < 0 && (s.EntryType == PBK_Number_General || s.EntryType == PBK_Number_Mobile)) number = i;
    }
    if (name >= 0) c.name = gammu_text(entry.Entries[name].Text, sizeof entry.Entries[name].Text);
    if (number >= 0) c.number = gammu_text(entry.Entries[number].Text, sizeof entry.Entries[number].Text);
    return c;
  }

  bool read_contacts_by_location(std::vector<RadioContact>& out, std::string& why) {
    int capacity = 0;
    if (!contacts_capacity(capacity)) {
      why = "the modem lists no SIM phonebook";
      return false;
    }
    auto entry = std::make_unique<GSM_MemoryEntry>();
    for (int i = 1; i <= capacity; ++i) {
      std::memset(entry.get(), 0, sizeof *entry);
      entry->MemoryType = MEM_SM;
      entry->Location = i;
      GSM_Error e = bounded("reading the SIM phonebook (AT+CPBR)", kCallBound, [&] { return GSM_GetMemory(sm_, entry.get()); });
      if (e == ERR_EMPTY) continue;
      if (e != ERR_NONE) {
        note_error(e);
        why = failure_text(e);
        return false;
      }
      out.push_back(contact_of(*entry));
      GSM_FreeMemoryEntry(entry.get());
      if (out.size() % kProgressEvery == 0) phonebook_progress("reading", static_cast<int>(out.size()), phonebook_.total);
    }
    return true;
  }

  // The information elements of a user data header that the services use: the
  // concatenation (8- or 16-bit reference) and the application ports (8- or 16-bit).
  // `udh` starts with the header's length byte. False when there is none of them.
  static bool read_udh(const unsigned char* udh, int length, RadioPart& p) {
    if (length < 1) return false;
    int end = std::min(length, 1 + static_cast<int>(udh[0]));
    bool concat = false;
    for (int at = 1; at + 1 < end;) {
      int id = udh[at];
      int len = udh[at + 1];
      const unsigned char* v = udh + at + 2;
      if (at + 2 + len > end) break;  // an element cut short ends the header
      if (id == 0x00 && len == 3) {
        p.ref = v[0];
        p.ref16 = false;
        p.total = v[1];
        p.seq = v[2];
        concat = true;
      } else if (id == 0x08 && len == 4) {
        p.ref = static_cast<uint16_t>(v[0] << 8 | v[1]);
        p.ref16 = true;
        p.total = v[2];
        p.seq = v[3];
        concat = true;
      } else if (id == 0x04 && len == 2) {
        p.dst_port = v[0];
        p.src_port = v[1];
        p.port16 = false;
      } else if (id == 0x05 && len == 4) {
        p.dst_port = v[0] << 8 | v[1];
        p.src_port = v[2] << 8 | v[3];
        p.port16 = true;
      }
      at += 2 + len;
    }
    return concat;
  }

  // One received part in the form the services take.
  static RadioPart part_of(const GSM_SMSMessage& sms) {
    RadioPart p;
    p.sender = gammu_text(sms.Number, sizeof sms.Number);
    p.time = stamp_of(sms.DateTime);
    p.msg_ref = sms.MessageReference;
    p.msg_class = sms.Class >= 0 && sms.Class <= 3 ? sms.Class : -1;
    size_t length = static_cast<size_t>(std::clamp(sms.Length, 0, GSM_MAX_SMS_LENGTH));
    switch (sms.Coding) {
      case SMS_Coding_Default_No_Compression:
        p.seven_bit = true;
        p.coding = RadioPart::Coding::kGsm7;
        break;
      case SMS_Coding_Unicode_No_Compression:
        p.seven_bit = false;
        p.coding = RadioPart::Coding::kUcs2;
        break;
      case SMS_Coding_8bit:
        // The user data's bytes as they came (its header apart).
        p.seven_bit = false;
        p.coding = RadioPart::Coding::kData8;
        p.data.assign(sms.Text, sms.Text + length);
        break;
      default:
        p.seven_bit = false;
        p.coding = sms.Coding == SMS_Coding_Unicode_Compression ? RadioPart::Coding::kUcs2
                                                                 : RadioPart::Coding::kGsm7;
        p.text_ok = false;  // compressed: no text
        break;
    }
    if (p.text_ok && p.coding != RadioPart::Coding::kData8) p.units = gammu_units(sms.Text, length);
    // 7-bit texts the alphabet maps beyond U+007F are kept as UCS-2.
    if (p.seven_bit && !all_seven_bit(p.units)) p.seven_bit = false;
    int udh_length = std::clamp(sms.UDH.Length, 0, static_cast<int>(sizeof sms.UDH.Text));
    bool concat = sms.UDH.Type != UDH_NoUDH && read_udh(sms.UDH.Text, udh_length, p);
    if (!concat &&
        (sms.UDH.Type == UDH_ConcatenatedMessages || sms.UDH.Type == UDH_ConcatenatedMessages16bit)) {
      p.ref16 = sms.UDH.Type == UDH_ConcatenatedMessages16bit;
      int id = p.ref16 ? sms.UDH.ID16bit : sms.UDH.ID8bit;
      p.ref = static_cast<uint16_t>(id < 0 ? 0 : id);
      p.total = sms.UDH.AllParts;
      p.seq = sms.UDH.PartNumber;
    }
    // The bytes of a data part count in its key as 16-bit units.
    std::vector<uint16_t> hashed = p.units;
    if (p.coding == RadioPart::Coding::kData8) hashed.assign(p.data.begin(), p.data.end());
    char key[112];
    std::snprintf(key, sizeof key, "|%s%s%s%s%s%s|%d%s|%d/%d|%016llx%s", p.time.year.c_str(), p.time.month.c_str(),
                  p.time.day.c_str(), p.time.hour.c_str(), p.time.minute.c_str(), p.time.second.c_str(),
                  p.ref, p.ref16 ? "w" : "", p.seq, p.total,
                  static_cast<unsigned long long>(fnv1a(hashed)),
                  p.coding == RadioPart::Coding::kData8 ? "|8" : "");
    p.key = p.sender + key;
    return p;
  }

  static RadioReport report_of(const GSM_SMSMessage& sms) {
    RadioReport r;
    r.number = gammu_text(sms.Number, sizeof sms.Number);
    r.msg_ref = sms.MessageReference;
    r.status = sms.DeliveryStatus;
    r.time = stamp_of(sms.DateTime);
    return r;
  }

  void deliver_direct() {
    if (direct_.empty()) return;
    std::deque<GSM_SMSMessage> taken;
    taken.swap(direct_);
    size_t stored = 0;
    for (const GSM_SMSMessage& sms : taken) {
      if (sms.PDU == SMS_Status_Report) {
        events_->on_report(report_of(sms));
      } else if (events_->on_part(part_of(sms))) {
        ++stored;
      }
    }
    events_->on_parts_done(stored);
  }

  // Reads every message the modem holds; each one stored is deleted from the modem.
  void read_messages() {
    struct Held {
      int folder = 0;
      int location = 0;
      GSM_MemoryType memory = MEM_SM;
      bool report = false;
      RadioPart part;
      RadioReport status;
    };
    std::vector<Held> found;
    auto sms = std::make_unique<GSM_MultiSMSMessage>();
    std::memset(sms.get(), 0, sizeof *sms);
    // Bounded: a driver that gives the same message again must not keep the service here.
    std::set<std::pair<int, int>> seen;
    int unreadable = 0;
    std::pair<int, int> furthest{0, 0};
    for (int round = 0; round < 10000; ++round) {
      bool first = round == 0;
      sms->Number = 0;
      GSM_Error e = bounded("reading the messages (AT+CPMS, AT+CMGL)", kCallBound,
                            [&] { return GSM_GetNextSMS(sm_, sms.get(), first ? TRUE : FALSE); });
      if (e == ERR_EMPTY) break;
      if (e != ERR_NONE) {
        note_error(e);
        if (unsupported(e) || lost_) break;
        // A message that cannot be read (a PDU that does not decode) is passed over: the
        // next one after its place is asked for, a few times at most.
        if (++unreadable > kMostUnreadable) {
          say("modem: reading the messages stopped: %s", GSM_ErrorString(e));
          break;
        }
        sms->SMS[0].Location += 1;
        continue;
      }
      // A location met before in this round: the driver went back (after a message it
      // could not read); the round goes on after the furthest place reached, a few
      // times at most.
      if (sms->Number > 0 && !seen.insert({sms->SMS[0].Folder, sms->SMS[0].Location}).second) {
        if (++unreadable > kMostUnreadable) break;
        sms->SMS[0].Folder = furthest.first;
        sms->SMS[0].Location = furthest.second + 1;
        continue;
      }
      if (sms->Number > 0) furthest = std::max(furthest, std::make_pair(sms->SMS[0].Folder, sms->SMS[0].Location));
      for (int i = 0; i < sms->Number && i < GSM_MAX_MULTI_SMS; ++i) {
        const GSM_SMSMessage& m = sms->SMS[i];
        // What an inbox holds is received (a message put there by hand may carry the
        // submit form); the outbox's messages are left alone.
        if (!m.InboxFolder) continue;
        Held h;
        h.folder = m.Folder;
        h.location = m.Location;
        h.memory = m.Memory;
        h.report = m.PDU == SMS_Status_Report;
        if (h.report) {
          h.status = report_of(m);
        } else {
          h.part = part_of(m);
        }
        found.push_back(std::move(h));
      }
      if (sms->Number < 1) {
        // Nothing read at a place that holds something the driver could not read.
        if (++unreadable > kMostUnreadable) break;
        if (furthest.second > 0) {
          sms->SMS[0].Folder = furthest.first;
          sms->SMS[0].Location = furthest.second + 1;
        }
        furthest.second += 1;
        continue;
      }
    }
    // Told when their number changes, not at every round.
    if (unreadable != unreadable_told_) {
      say("modem: %d message(s) the modem holds cannot be read; passed over, left on the modem", unreadable);
      unreadable_told_ = unreadable;
    }
    if (found.empty()) return;
    size_t stored = 0;
    for (Held& h : found) {
      bool taken = h.report ? events_->on_report(h.status) : events_->on_part(h.part);
      if (!taken) continue;  // stays on the modem: the next scan tries again
      if (!h.report) ++stored;
      GSM_SMSMessage del;
      std::memset(&del, 0, sizeof del);
      del.Folder = h.folder;
      del.Location = h.location;
      del.Memory = h.memory;
      if (lost_ || interrupted_) break;
      GSM_Error e = bounded("deleting a message (AT+CMGD)", kCallBound, [&] { return GSM_DeleteSMS(sm_, &del); });
      if (e != ERR_NONE) {
        say("modem: message %d of folder %d stored but not deleted: %s", h.location, h.folder,
            GSM_ErrorString(e));
        note_error(e);
        if (lost_) break;
      }
    }
    events_->on_parts_done(stored);
  }

  RadioUssd ussd_send(const std::string& text, bool answer) {
    RadioUssd a;
    if (!ready()) {
      a.result = nuvsim::kUssdFailed;
      a.error = nuvsim::kUssdErrBadRequest;
      a.text = "The modem is not ready";
      return a;
    }
    if (answer && !ussd_open_) {
      a.result = nuvsim::kUssdFailed;
      a.error = nuvsim::kUssdErrNoDialogue;
      a.text = "No dialogue to answer";
      return a;
    }
    ussd_answers_.clear();
    ussd_waiting_.assign(1, Clock::now() + kUssdWait);
    std::vector<char> code(text.begin(), text.end());
    code.push_back('\0');
    GSM_Error e = bounded("sending a USSD request (AT+CUSD)", kCallBound, [&] { return GSM_DialService(sm_, code.data()); });
    if (e != ERR_NONE) {
      note_error(e);
      ussd_waiting_.clear();
      ussd_open_ = false;
      a.result = nuvsim::kUssdFailed;
      a.error = nuvsim::kUssdErrUnknownCode;
      a.text = lost_ || interrupted_ ? "The modem did not answer"
                                     : std::string("The network refused the request: ") + GSM_ErrorString(e);
      return a;
    }
    read_device(false);
    if (!ussd_answers_.empty()) {
      a = ussd_answers_.front();
      ussd_answers_.clear();
      ussd_waiting_.clear();
      ussd_open_ = a.result == nuvsim::kUssdWaiting;
      return a;
    }
    ussd_open_ = true;
    return a;  // result 0: the answer follows
  }

  void deliver_ussd() {
    while (!ussd_answers_.empty()) {
      RadioUssd a = ussd_answers_.front();
      ussd_answers_.pop_front();
      ussd_waiting_.clear();
      ussd_open_ = a.result == nuvsim::kUssdWaiting;
      events_->on_ussd(a);
    }
  }

  void check_ussd_wait() {
    if (ussd_waiting_.empty() || Clock::now() < ussd_waiting_.front()) return;
    ussd_waiting_.clear();
    ussd_open_ = false;
    RadioUssd a;
    a.result = nuvsim::kUssdFailed;
    a.error = nuvsim::kUssdErrNoDialogue;
    a.text = "No answer from the network";
    events_->on_ussd(a);
  }

  struct PhonebookProgress {
    std::string state = "unknown";
    int read = 0;
    int total = -1;
  };

  ModemOptions options_;
  RadioEvents* events_ = nullptr;
  INI_Section* cfg_ = nullptr;
  // Written by the radio's thread under wd_mu_; the watchdog and interrupt() read it there.
  GSM_StateMachine* sm_ = nullptr;
  bool fresh_machine_wanted_ = false;
  // The watchdog.
  std::thread watchdog_;
  std::mutex wd_mu_;
  std::condition_variable wd_cv_;
  bool wd_quit_ = false;
  bool wd_armed_ = false;
  Clock::time_point wd_deadline_{};
  std::atomic<bool> wd_fired_{false};
  std::atomic<bool> interrupted_{false};
  bool timed_out_ = false;  // a call of this connection was cut short by the watchdog
  // What the modem tells, for info() from any thread and for modem.json.
  mutable std::mutex info_mu_;
  RadioInfo info_;
  std::string sim_number_;
  ModemStatusFile status_file_;
  std::string status_error_;
  PhonebookProgress phonebook_;
  Clock::time_point next_info_{};
  bool pin_entered_ = false;  // on this connection
  bool pin_refused_ = false;  // for good
  std::atomic<bool> connected_{false};
  std::atomic<bool> lost_{false};
  std::atomic<bool> sim_ready_{false};
  bool told_ready_ = false;
  bool connect_failed_ = false;
  int retry_ms_ = kFirstRetryMs;
  Clock::time_point next_try_{};
  Clock::time_point next_scan_{};
  bool scan_wanted_ = false;
  int unreadable_told_ = 0;
  std::deque<GSM_SMSMessage> direct_;
  GSM_SMSC smsc_{};
  bool have_smsc_ = false;
  int send_status_ = kWaiting;
  int send_ref_ = -1;
  bool ussd_open_ = false;
  std::vector<Clock::time_point> ussd_waiting_;  // the deadline of the answer waited for
  std::deque<RadioUssd> ussd_answers_;
};

}  // namespace

std::string units_to_utf8(const std::vector<uint16_t>& units) {
  std::string out;
  for (size_t i = 0; i < units.size(); ++i) {
    uint32_t v = units[i];
    if (v >= 0xD800 && v <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      v = 0x10000 + ((v - 0xD800) << 10) + (units[i + 1] - 0xDC00);
      ++i;
    } else if (v >= 0xD800 && v <= 0xDFFF) {
      v = 0xFFFD;
    }
    if (v < 0x80) {
      out.push_back(static_cast<char>(v));
    } else if (v < 0x800) {
      out.push_back(static_cast<char>(0xC0 | v >> 6));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else if (v < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | v >> 12));
      out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | v >> 18));
      out.push_back(static_cast<char>(0x80 | (v >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (v >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (v & 0x3F)));
    }
  }
  return out;
}

std::unique_ptr<Radio> make_gammu_radio(const ModemOptions& options) {
  return std::make_unique<GammuRadio>(options);
}

}  // namespace simd
