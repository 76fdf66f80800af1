// The one seam between the services and the network behind them. The services (their
// stores, flags, counters and indications) call a Radio for what only the network can
// do, and hear from it through RadioEvents. Two networks stand behind it: the simulated
// one (sim/sim_radio.h) and a real phone or modem (gammu/gammu_radio.h); the program
// picks one and attaches it to every service. Both hand up what they receive the same
// way (on_part, on_report) and keep it until the services said it is stored, so the
// services have one road for a received message whatever the network.
//
// Every call but interrupt() is made on the radio's one thread (radio_thread.h) and
// returns when the network has answered it (or given up); the events come from
// Radio::poll() and from inside the calls, on the same thread, and reach the services
// on theirs.
#ifndef NUV_TOOLS_SIMD_RADIOS_RADIO_H
#define NUV_TOOLS_SIMD_RADIOS_RADIO_H

#include <cstdint>
#include <string>
#include <vector>

#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"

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
  bool sim_store = false;  // kept in the SIM's store of sms.db (else the device's)
  bool text_ok = true;   // false: the text could not be converted (it holds what could)
  // What makes this part this part, the same when the radio hands it up again after a
  // restart and different for any other part (a modem: sender, time, reference, total,
  // sequence and the text; the simulated network: its delivery's identity and the part's
  // number), so that a part read again is recognised and never taken for another.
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

// A SIM phonebook entry (MEM_SM location, name, number).
struct RadioContact {
  int index = 0;
  std::string name;
  std::string number;
};

// What the modem tells of itself and its network, for a person to check (empty or -1
// where it does not tell).
struct RadioInfo {
  std::string manufacturer, model, firmware, imei;
  std::string operator_name;
  std::string registration = "unknown";  // home, roaming, searching, denied, not registered, unknown
  int signal_percent = -1;
  std::string sim = "unknown";           // ready, SIM PIN required, PUK required, ... PIN refused
  std::string own_number;                // empty: the SIM does not tell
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
  // Whether it answers and its SIM is ready. Called on the radio's thread.
  virtual bool ready() const = 0;
  // Makes the call in progress (on the radio's thread) return soon, from any thread, so
  // that the program stops within two seconds: no call reaches the network after it until
  // the radio is started again.
  virtual void interrupt() {}
  // What the modem last told of itself (nothing for the simulated network).
  virtual RadioInfo info() const { return {}; }

  // Milliseconds until poll() wants to run again; below 0 when there is nothing to poll.
  virtual int poll_interval_ms() const = 0;
  // Milliseconds the services wait between a command and its outcome: the simulated
  // network's latency (--latency-ms); a modem answers within its calls (0).
  virtual int latency_ms() const { return 0; }
  // The device made room (messages were deleted): what waits for it may be handed up
  // again now rather than at the next attempt.
  virtual void room_made() {}
  // Whether the SIM phonebook lives on a card of its own (false: pbm.db's SIM store is
  // the card, nothing to write or delete apart).
  virtual bool keeps_sim_contacts() const { return true; }
  // A line for the USSD service's log on what this network answers.
  virtual std::string ussd_hint() const { return "requests go to the network through the modem"; }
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
