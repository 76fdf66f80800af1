// nuv-simd on a phone reached through libgammu (--gammurc), for the end-to-end tests of
// its modem mode: a dummy phone of libgammu (a folder that its "dummy" model keeps as a
// phone's memory) filled and read with the gammu command, and the service program
// started, killed and restarted on it, driven by nuvctl.
#ifndef NUVWMS_TESTS_E2E_GAMMU_PHONE_H
#define NUVWMS_TESTS_E2E_GAMMU_PHONE_H

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_process.h"
#include "tests/e2e/simulator_fixture.h"
#include "tests/support/test_root.h"

namespace e2e {

// Whether nuv-simd was built with libgammu (its modem mode).
bool simd_has_gammu();

// Polls `done` every 20 ms; false when it still does not hold after `limit_ms`, a limit
// that only catches a hang.
bool eventually(const std::function<bool()>& done, int limit_ms = 60000);

// One part that the phone handed to the network, as libgammu's debug log tells it (the
// dummy phone keeps nothing of what it sends).
struct SentPart {
  std::string number;
  // The part's text as libgammu logs it, in the service's locale ("C"): every character
  // beyond ASCII a "?" (a character cut between two parts would be two).
  std::string text;
  bool unicode = false;    // UCS-2, else the GSM 7-bit alphabet
  std::string ucs2_text;   // UCS-2 parts: the text exactly, from the log's dump of its units
  int ref = -1;            // the concatenation header (-1, 1 of 1: none)
  int seq = 1, total = 1;
  int validity = -1;       // the relative validity byte
};

// `text` as libgammu logs it in the "C" locale: every character beyond ASCII a "?".
std::string console_text(const std::string& text);

// A dummy phone in `dir`: the folder the driver keeps (sms/1 to sms/5, the SIM inbox and
// outbox, the phone's inbox and outbox, templates; pbk/SM the SIM phonebook) and a gammurc
// beside it that names it and turns libgammu's debug log on (the only trace of a send).
class DummyPhone {
 public:
  explicit DummyPhone(const std::string& dir);

  const std::string& gammurc() const { return rc_; }
  const std::string& folder() const { return folder_; }

  // `gammu -c GAMMURC ARGS...`: its output and exit status.
  Result gammu(const std::vector<std::string>& args) const;

  // A message that arrives: `gammu savesms TEXT -folder F -unread -sender FROM -textutf8 TEXT
  // OPTIONS...` (OPTIONS such as -len 400, -unicode). savesms keeps what it saves as a
  // message to send (a submit PDU); each new part then becomes a received (deliver) one,
  // as a network hands it to a phone. Fails the test when gammu fails; the parts stored.
  int receive(const std::string& from, const std::string& text,
              const std::vector<std::string>& options = {}, int folder = 1) const;

  // A part as a network hands it, written in the file format the dummy driver reads, for
  // what savesms cannot make: 8-bit data, a user data header of one's own (ports), an
  // empty text.
  struct RawPart {
    std::string coding = "8bit";  // or "Default_No_Compression", "Unicode_No_Compression"
    std::string udh_hex;          // the user data header with its length byte; "" none
    std::string text_hex;         // 8-bit: the bytes; else the UCS-2 units
    int length = 0;               // bytes (8-bit) or characters
    int msg_class = -1;
  };
  void receive_raw(const std::string& from, const RawPart& part, int folder = 1) const;

  // Parts waiting in the inbox folders (1, the SIM's, and 3, the phone's).
  int inbox_parts() const;
  // The inbox folders' files (path and content), and putting them back as they were: what a
  // phone whose delete did not take, or a service killed between storing a part and deleting
  // it, leaves on the phone.
  std::vector<std::pair<std::string, std::string>> inbox_files() const;
  void put_back(const std::vector<std::pair<std::string, std::string>>& files) const;

  // Every part sent since the phone was made (read from the debug log).
  std::vector<SentPart> sent() const;
  // Whether the service wrote libgammu's debug log that the gammurc names.
  bool debug_log_written() const { return file_exists(log_); }

  // `gammu getallmemory SM`, parsed: location, name and number of each entry.
  struct Contact {
    int location = 0;
    std::string name, number;
  };
  std::vector<Contact> sim_contacts() const;
  // An entry written with `gammu addnew` (a vCard) into the SIM phonebook.
  void add_sim_contact(const std::string& name, const std::string& number) const;

 private:
  std::string dir_, folder_, rc_, log_;
};

// nuv-simd in a device root of its own, on a gammurc: started, stopped and killed as the
// test needs, its output read all along (so that it never waits for the test).
class ModemService {
 public:
  ModemService(std::string root, std::string gammurc, std::vector<std::string> options = {});
  ~ModemService();
  ModemService(const ModemService&) = delete;
  ModemService& operator=(const ModemService&) = delete;

  // Starts it and waits until its sockets listen.
  void start();
  // Ends it with `sig`; its exit status (-1 when it did not run).
  int stop(int sig);
  bool running() const { return child_ != nullptr; }
  // Whether its output holds `needle` (waiting for it up to `limit_ms`).
  bool logged(const std::string& needle, int limit_ms = 60000);
  std::string output();

 private:
  std::string root_, rc_;
  std::vector<std::string> options_;
  std::unique_ptr<Child> child_;
  std::thread reader_;
  std::atomic<bool> reading_{false};
  std::mutex mutex_;
};

// A test with a dummy phone and nuv-simd on it; skipped when nuv-simd has no modem mode.
class DummyPhoneTest : public nuvtest::RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts nuv-simd on the phone (the bounded poll small: the tests stay fast).
  void start_service();
  // Waits until nuv-simd says that the modem is ready (sms_ready_flag "TRUE").
  bool services_ready(bool ready = true);

  Result ctl(std::vector<std::string> args) const;
  // nuvctl --json ...: the parsed result; the exit status must be `status`.
  nlohmann::json ctl_json(std::vector<std::string> args, int status = 0) const;
  // The stored messages (nuvctl --json sms list).
  nlohmann::json messages() const;

  std::unique_ptr<DummyPhone> phone_;  // in root_/phone, beside the device's folders
  std::unique_ptr<ModemService> service_;
};

}  // namespace e2e

#endif
