// Fixture of the SMS client tests: a fresh root with sms.db created, the WMS service's
// socket bound by a test peer, the library's sleeps counted instead of slept, and
// helpers for parameters and expected command buffers.
#ifndef NUVWMS_TESTS_SUPPORT_SMS_CLIENT_H
#define NUVWMS_TESTS_SUPPORT_SMS_CLIENT_H

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/paths.h"
#include "tests/support/service_peer.h"
#include "tests/support/test_root.h"

namespace nuvtest {

class SmsClientTest : public RootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Parameters of sms.db, written and read as the service would.
  void set_int(const char* name, int32_t value);
  void set_text(const char* name, const char* value);
  int32_t get_int(const char* name, int32_t fallback = -12345);
  std::string get_text(const char* name);
  void set_ready(bool ready) { set_text("sms_ready_flag", ready ? "TRUE" : "FALSE"); }
  // Makes sms.db impossible to open (its folder is removed).
  void break_database();

  // The one command the service received, or an empty buffer; and that no other follows.
  std::vector<uint8_t> one_command();
  bool nothing_sent() { return !wms_.pending(); }

  // Allocations one operation-state flag write takes (fault injection counts them).
  unsigned long allocations_of_flag_write();

  static void count_sleep(nuv::Clock::Duration d) {
    sleeps_ += static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
  }
  static int sleeps_;  // seconds the library asked to sleep (the readiness wait's)
  // The library's clock while a test runs: its waits are counted, not spent.
  nuv::testing::ManualClock clock_{count_sleep};
  nuv::testing::ScopedClock clock_in_force_{clock_};
  ServicePeer wms_{nuv::paths::kWmsSocket};
};

// An expected command buffer: 4216 zero bytes and the fields a command sets.
struct Expected {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(4216, 0);
  Expected& u32(size_t off, uint32_t v) {
    std::memcpy(&bytes[off], &v, 4);
    return *this;
  }
  Expected& u16(size_t off, uint16_t v) {
    std::memcpy(&bytes[off], &v, 2);
    return *this;
  }
  Expected& u8(size_t off, uint8_t v) {
    bytes[off] = v;
    return *this;
  }
  Expected& raw(size_t off, const void* p, size_t n) {
    std::memcpy(&bytes[off], p, n);
    return *this;
  }
  Expected& text(size_t off, const std::string& s) { return raw(off, s.data(), s.size()); }
};

}  // namespace nuvtest

#endif
