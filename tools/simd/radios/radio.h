// The one seam between the services and the network behind them. The services (their
// stores, flags, counters and indications) call a Radio for what only the network can
// do, and hear from it through RadioEvents. Two networks stand behind it: the simulated
// one (sim_radio.h), which a service runs on unless another is attached, and a real
// phone or modem (gammu_radio.h).
//
// Every call is made from the service program's one thread and returns when the network
// has answered it (or given up); the events come from Radio::poll() and from inside the
// calls, on the same thread.
#ifndef NUV_TOOLS_SIMD_RADIOS_RADIO_H
#define NUV_TOOLS_SIMD_RADIOS_RADIO_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/simd/plumbing/network.h"

namespace simd {

// One part of a received message as the network gave it: the sender, the text as UTF-16
// units (or the bytes of 8-bit data), and the concatenation header (total 1, sequence 1
// for a message of one part).
struct RadioPart {
  enum class Coding { kGsm7, kUcs2, kData8 };
  std::string sender;
  std::vector<uint16_t> units;
  bool seven_bit = true;
  Coding coding = Coding::kGsm7;  // how the user data travelled
  std::vector<uint8_t> data;      // 8-bit data: the user data without its header
  int msg_class = -1;             // message class 0..3 from the data coding scheme; -1 none
  int dst_port = -1;              // application port addressing of the user data header
  int src_port = -1;              //   (8- or 16-bit), -1 when absent
  bool port16 = false;
  uint16_t ref = 0;      // concatenation reference, 8 or 16 bits
  bool ref16 = false;
  int total = 1;         // as the header says (checked by the service)
  int seq = 1;
  uint8_t msg_ref = 0;
  TimeStamp time{};      // the service centre's time stamp
  bool text_ok = true;   // false: the text could not be converted (it holds what could)
  // What makes this part this part (sender, time, reference, sequence, text), so that a
  // part read again after a restart is recognised.
  std::string key;
};

// A delivery status report: the message reference of the part it concerns, the receiver
// and the status byte of GSM 03.40 (0 delivered).
struct RadioReport {
  std::string number;
  int msg_ref = -1;
  int status = 0;
  TimeStamp time{};
};

// What the network delivers back to the device after it accepted a message: the message
// itself (sent to the own number; `number` is its sender) or a status report for the
// receiver `number`, `delay_ms` after the send.
struct RadioDelivery {
  bool report = false;
  std::string number;
  int delay_ms = 0;
};

// A SIM phonebook entry (MEM_SM location, name, number).
struct RadioContact {
  int index = 0;
  std::string name;
  std::string number;
};

// The network's answer to a USSD request: the codes of the ussd row.
struct RadioUssd {
  int32_t result = 0;  // nuvsim::kUssdEnded, kUssdWaiting, kUssdFailed ...
  int32_t error = 0;
  std::string text;    // UTF-8
};

// What comes up from the network. The services implement it.
class RadioEvents {
 public:
  virtual ~RadioEvents() = default;
  // A received part, read from the modem. Returns true once it is stored (or dropped for
  // good, with a log line): only then may the modem delete it.
  virtual bool on_part(const RadioPart& part) = 0;
  // A status report; true once stored.
  virtual bool on_report(const RadioReport& report) = 0;
  // Every part found in one round has been handed over: the indication may go out.
  virtual void on_parts_done(size_t stored) = 0;
  // The network answered a USSD request (an answer that comes after dial() returned).
  virtual void on_ussd(const RadioUssd& answer) = 0;
  // The modem came or went (it answers, and its SIM is ready).
  virtual void on_ready(bool ready) = 0;
};

class Radio {
 public:
  virtual ~Radio() = default;

  // Connects (and keeps reconnecting in the background of poll()). `events` gets what
  // comes up. False with the reason when nothing can be tried at all (a gammurc that
  // cannot be read).
  virtual bool start(RadioEvents& events, std::string& error) = 0;
  virtual void stop() = 0;
  virtual bool ready() const = 0;

  // Milliseconds until poll() wants to run again; below 0 when there is nothing to poll.
  virtual int poll_interval_ms() const = 0;
  // The simulated network: it holds no messages of its own, so the WMS service keeps a
  // send's outcome and what the network still delivers (network.db) before the outcome
  // is told, and its SIM phonebook is pbm.db's SIM store. Also names the network in the
  // services' log lines.
  virtual bool simulated() const { return false; }
  // Milliseconds the services wait between a command and its outcome: the simulated
  // network's latency (--latency-ms); a modem answers within its calls (0).
  virtual int latency_ms() const { return 0; }
  // What the simulated network will deliver back after accepting a message to `to`, for
  // the WMS service to keep until stored; a modem hands up what comes back through
  // poll() instead (none here).
  virtual std::vector<RadioDelivery> deliveries_after(const std::string& to, bool status_report) {
    (void)to;
    (void)status_report;
    return {};
  }
  // Reads what the modem has (new messages, reports, indications), reconnects a modem that
  // went away. `scan` asks for a full read of the modem's messages now.
  virtual void poll(bool scan) = 0;

  // Sends one text to one receiver, cut into parts by the network's encoder; true when
  // every part was accepted. `refs` gets the message reference of each part.
  virtual bool send(const std::string& to, const std::vector<uint16_t>& units, uint8_t validity,
                    bool status_report, std::vector<int>& refs, std::string& why) = 0;

  virtual bool get_sca(std::string& sca) = 0;
  virtual bool set_sca(const std::string& sca, std::string& why) = 0;
  // Messages on the SIM and its capacity; false when the modem does not tell.
  virtual bool sim_sms_status(int& used, int& size) = 0;

  // The SIM phonebook: every entry, its capacity (false when unknown), one write or delete.
  virtual bool read_contacts(std::vector<RadioContact>& out, std::string& why) = 0;
  virtual bool contacts_capacity(int& capacity) = 0;
  virtual bool write_contact(const RadioContact& contact, std::string& why) = 0;
  virtual bool delete_contact(int index, std::string& why) = 0;
  // The SIM's own number; false when it has none.
  virtual bool own_number(std::string& number) = 0;

  // USSD: the answer when it came at once (result 0: it comes later, through on_ussd).
  virtual RadioUssd ussd_dial(const std::string& code) = 0;
  virtual RadioUssd ussd_answer(const std::string& text) = 0;
  virtual RadioUssd ussd_cancel() = 0;
};

}  // namespace simd

#endif
