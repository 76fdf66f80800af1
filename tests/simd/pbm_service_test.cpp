// The PBM service on a radio (a scripted stand-in for a modem): the device phonebook goes
// on while the modem is away, the SIM's is refused; the own number is available only
// once somebody tells one.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nuv_pbm.h"
#include "tests/support/test_root.h"
#include "common/names.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/plumbing/settings.h"
#include "tools/simd/radios/radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/services/pbm_service.h"

namespace {

// A radio whose answers the test sets through its public fields: up for readiness, sim_number for
// the SIM's own number. It counts contact writes but keeps no contacts, so a test sees that a
// write reached the SIM from sim_writes and not by reading the phonebook back.
class Modem final : public simd::Radio {
 public:
  bool start(simd::RadioEvents&, std::string&) override { return true; }
  void stop() override {}
  bool ready() const override { return up; }
  int poll_interval_ms() const override { return -1; }
  void poll(bool) override {}
  bool send(const std::string&, const std::vector<uint16_t>&, uint8_t, bool, std::vector<int>&,
            std::string&) override {
    return false;
  }
  bool get_sca(std::string&) override { return false; }
  bool set_sca(const std::string&, std::string&) override { return false; }
  bool sim_sms_status(int&, int&) override { return false; }
  bool read_contacts(std::vector<simd::RadioContact>& out, std::string&) override {
    // An empty list with true is a phonebook that was read and has no entries, which differs from
    // a failed read.
    out.clear();
    return true;
  }
  bool contacts_capacity(int&) override { return false; }
  bool write_contact(const simd::RadioContact&, std::string&) override {
    ++sim_writes;
    return true;
  }
  bool delete_contact(int, std::string&) override { return true; }
  bool own_number(std::string& number) override {
    number = sim_number;
    return !number.empty();
  }
  simd::RadioUssd ussd_dial(const std::string&) override { return {}; }
  simd::RadioUssd ussd_answer(const std::string&) override { return {}; }
  simd::RadioUssd ussd_cancel() override { return {}; }

  bool up = true;
  std::string sim_number;  // empty: the SIM tells none
  int sim_writes = 0;
};

class PbmServiceTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    settings_.latency_ms = 0;
    settings_.root = root_.dir();
    // As the program runs it on a modem: not ready at the start, ready with the radio;
    // no own number unless the SIM or --own-number tells one.
    settings_.ready_at_start = false;
    settings_.own_number.clear();
    pbm_.attach(&port_, true);
    ASSERT_TRUE(pbm_.start());
    pbm_.radio_ready(true);
    // Runs the work already due, so that each test begins after the service has dealt with the
    // radio becoming ready.
    scheduler_.run_due();
  }

  // Builds the datagram as a client would send it: the record's bytes are copied to the start of
  // the payload, and the whole zeroed command buffer is sent, whatever the length of the name.
  simd::Datagram write(int32_t store, const char* name) {
    PbmCmdBuf buf{};
    buf.cmd = NUV_PBM_CMD_WRITE;
    PbmRecord r{};
    r.mem_store = store;
    std::snprintf(r.name, sizeof r.name, "%s", name);
    std::snprintf(r.number, sizeof r.number, "+4917012345");
    std::memcpy(buf.payload, &r, sizeof r);
    simd::Datagram d;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&buf);
    d.bytes.assign(bytes, bytes + sizeof buf);
    d.sent_length = sizeof buf;
    return d;
  }
  int32_t write_flag() {
    // Stays -1 if the read does not set it, which matches neither outcome the test expects (2
    // done, 3 refused).
    int32_t v = -1;
    nuv_wms_pbm_db_get_cfg_param_integer(nuv::names::kPbmWriteFlag, &v);
    return v;
  }
  std::string own_number() {
    char number[40] = {};
    return NUV_PBM_GetMSISDN(number) == 1 ? std::string(number) : std::string("(none)");
  }

  // The order of these members matters: port_ is built from radio_ and scheduler_, and pbm_ from
  // settings_ and scheduler_, so those come first and are destroyed last.
  simd::Settings settings_;
  simd::Scheduler scheduler_;
  Modem radio_;
  simd::SameThreadRadio port_{radio_, scheduler_};
  simd::PbmService pbm_{settings_, scheduler_};
};

TEST_F(PbmServiceTest, DeviceEntriesAreWrittenWhileTheModemIsAwayTheSimsAreNot) {
  EXPECT_EQ(nuv_pbm_isPbmPrepared(), 1);
  radio_.up = false;
  pbm_.radio_ready(false);
  // Checked without running the scheduler: readiness must drop within the radio_ready(false) call
  // itself.
  EXPECT_EQ(nuv_pbm_isPbmPrepared(), 0);

  pbm_.on_datagram(write(NUV_PBM_STORE_NV, "Device"));
  scheduler_.run_due();
  EXPECT_EQ(write_flag(), 2);
  // The call below gets only a pointer, so the buffer has room for the full device store.
  std::vector<PbmRecord> nv(NUV_PBM_NV_CAPACITY);
  ASSERT_EQ(nuv_wms_pbm_db_get_nv_pbm_data(nv.data()), 1);
  EXPECT_STREQ(nv[0].name, "Device");

  pbm_.on_datagram(write(nuvsim::kPbmStoreSim, "Sim"));
  scheduler_.run_due();
  EXPECT_EQ(write_flag(), 3);
  // The flag alone would not show that the radio was left untouched.
  EXPECT_EQ(radio_.sim_writes, 0);

  radio_.up = true;
  pbm_.radio_ready(true);
  scheduler_.run_due();
  pbm_.on_datagram(write(nuvsim::kPbmStoreSim, "Sim"));
  scheduler_.run_due();
  EXPECT_EQ(write_flag(), 2);
  // Exactly one write: the entry refused while the modem was away was not kept and carried out
  // later.
  EXPECT_EQ(radio_.sim_writes, 1);
}

TEST_F(PbmServiceTest, OwnNumberIsAvailableOnlyOnceTheSimTellsOne) {
  EXPECT_EQ(own_number(), "(none)");
  // SetUp has already made the service ready with an empty number, so the radio goes away and
  // comes back for the new one to be picked up.
  radio_.sim_number = "+4917011112222";
  pbm_.radio_ready(false);
  pbm_.radio_ready(true);
  scheduler_.run_due();
  EXPECT_EQ(own_number(), "+4917011112222");
}

}  // namespace
