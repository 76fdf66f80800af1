// The phonebook client: command buffers as the PBM service receives them, the flag
// protocol through pbm_param, and the service's reports.
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "common/paths.h"
#include "nuv_pbm.h"
#include "tests/support/capture.h"
#include "tests/support/service_peer.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;

class PbmClientTest : public nuvtest::RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(nuv_wms_pbm_db_create_all(), 0); }
  // v starts at -1 and the getter is expected to return 0 for a name without a row and leave v
  // alone, so -1 here means that the flag was never stored.
  int32_t flag(const char* name) {
    int32_t v = -1;
    EXPECT_EQ(nuv_wms_pbm_db_get_cfg_param_integer(name, &v), 0);
    return v;
  }
  void set(const char* name, int32_t v) { ASSERT_EQ(nuv_wms_pbm_db_set_cfg_param_integer(name, v), 0); }
  void set(const char* name, const char* v) { ASSERT_EQ(nuv_wms_pbm_db_set_cfg_param_string(name, v), 0); }
};

// The step of 13 is odd, so no value repeats within 256 bytes and a shifted or swapped byte shows.
// Seed 5 gives 5, 18, 31 and so on, wrapping at 256.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13);
  return v;
}

// Checks a received buffer whole: size, code, payload, zeros after it.
void expect_buffer(const std::vector<uint8_t>& got, uint32_t code, const std::vector<uint8_t>& payload) {
  // The size is the same for every command, whatever its payload. This check has to be fatal,
  // because the lines below index into got.
  ASSERT_EQ(got.size(), 13220u);
  EXPECT_EQ(nuvtest::le32(got, 0), static_cast<int32_t>(code));
  EXPECT_TRUE(std::equal(payload.begin(), payload.end(), got.begin() + 4));
  for (size_t i = 4 + payload.size(); i < got.size(); ++i) ASSERT_EQ(got[i], 0) << i;
}

// The two commands with a payload and a flag.
struct Command {
  const char* flag;
  uint32_t code;
  size_t payload;
  // Takes an untyped pointer so that commands with different record types fit one table; the
  // lambdas in kCommands cast it back.
  int (*send)(const void*);
  int (*state)();
  const char* sent_line;
  const char* state_line;
};

const Command kCommands[] = {
    {"pbm_write_flag", NUV_PBM_CMD_WRITE, sizeof(PbmRecord),
     [](const void* p) { return NUV_PBM_WriteRecord(static_cast<const PbmRecord*>(p)); },
     NUV_PBM_GetWriteRecordState, "I:nuv_pbm:put write msg cmd to task \n",
     "I:nuv_pbm:NUV_PBM_GetWriteRecordState="},
    {"pbm_delete_flag", NUV_PBM_CMD_DELETE, sizeof(PbmDeleteRequest),
     [](const void* p) { return NUV_PBM_DeleteRecord(static_cast<const PbmDeleteRequest*>(p)); },
     NUV_PBM_GetDeleteRecordState, "I:nuv_pbm:put delete msg cmd to task \n",
     "I:nuv_pbm:NUV_PBM_GetDeleteRecordState="},
};

TEST_F(PbmClientTest, CommandBuffersReachTheServiceWhole) {
  nuvtest::ServicePeer peer(nuv::paths::kPbmSocket);
  EXPECT_EQ(NUV_PBM_CmdInit(), 0u);
  auto init = peer.receive();
  ASSERT_TRUE(init.has_value());
  expect_buffer(*init, NUV_PBM_CMD_INIT, {});
  EXPECT_EQ(flag("pbm_write_flag"), -1);  // the start command touches no flag

  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.flag);
    std::vector<uint8_t> payload = pattern(c.payload, static_cast<uint8_t>(c.code));
    Capture err;
    EXPECT_EQ(c.send(payload.data()), 0);
    std::string log = err.text();
    EXPECT_EQ(count_of(log, "I:libnuv_pbm:malloc \n"), 1);
    EXPECT_EQ(count_of(log, "I:libnuv_pbm:free \n"), 1);
    EXPECT_EQ(count_of(log, c.sent_line), 1);
    auto got = peer.receive();
    ASSERT_TRUE(got.has_value());
    expect_buffer(*got, c.code, payload);
    EXPECT_EQ(flag(c.flag), 1);
  }
  EXPECT_FALSE(peer.pending());
}

TEST_F(PbmClientTest, FlagProtocolThroughPbmParam) {
  nuvtest::ServicePeer peer(nuv::paths::kPbmSocket);
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.flag);
    EXPECT_EQ(c.state(), 0);  // no row yet
    std::vector<uint8_t> payload(c.payload);
    ASSERT_EQ(c.send(payload.data()), 0);
    EXPECT_EQ(c.state(), 1);
    EXPECT_EQ(c.state(), 1);
    for (int32_t outcome : {2, 3}) {
      set(c.flag, outcome);  // the service's outcome
      Capture err;
      EXPECT_EQ(c.state(), outcome);
      EXPECT_EQ(count_of(err.text(), std::string(c.state_line) + std::to_string(outcome) + " \n"), 1);
      // Reading an outcome consumes it: 2 or 3 is returned once and the flag goes back to 0, while
      // 1 above can be read again and again.
      EXPECT_EQ(c.state(), 0);
    }
    set(c.flag, 7);  // outside the protocol: returned, never cleared
    EXPECT_EQ(c.state(), 7);
    EXPECT_EQ(c.state(), 7);
    // Sends, outcomes and resets all wrote to the same row; a setter that added rows would make
    // this count larger.
    EXPECT_EQ(nuvtest::sql_int(root_.pbm_db(), std::string("SELECT COUNT(*) FROM pbm_param WHERE Param_Name='") +
                                                   c.flag + "'"),
              1);
  }
}

TEST_F(PbmClientTest, LocalFailuresSetTheFlagToFailed) {
  std::optional<nuvtest::ServicePeer> peer;
  peer.emplace(nuv::paths::kPbmSocket);
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.flag);
    Capture quiet;
    // A null record returns 4 and marks the flag 3 without a command going out; the missing "put"
    // line and the pending check after the loop show that.
    EXPECT_EQ(c.send(nullptr), 4);
    EXPECT_EQ(quiet.text().find("put "), std::string::npos);
    EXPECT_EQ(flag(c.flag), 3);

    // No command buffer: the allocation after the flag's own statement buffer fails.
    nuv::testing::fail_allocation(0);
    set(c.flag, 0);
    // Counts what one flag write allocates. The send writes the flag first, so if that takes 1
    // allocation, number 2 is the command buffer, and that one is made to fail.
    unsigned long per_set = nuv::testing::allocation_count();
    nuv::testing::fail_allocation(per_set + 1);
    std::vector<uint8_t> payload(c.payload);
    Capture err;
    int rc = c.send(payload.data());
    nuv::testing::fail_allocation(0);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(count_of(err.text(), "I:nuv_pbm:get cmd buf failure \n"), 1);
    EXPECT_EQ(flag(c.flag), 3);
  }
  EXPECT_FALSE(peer->pending());

  // No service listening: only the start command reports it.
  peer.reset();
  EXPECT_EQ(NUV_PBM_CmdInit(), 1u);
  std::vector<uint8_t> payload(sizeof(PbmRecord));
  EXPECT_EQ(NUV_PBM_WriteRecord(reinterpret_cast<const PbmRecord*>(payload.data())), 0);
  EXPECT_EQ(flag("pbm_write_flag"), 1);

  // An unreadable flag reads as still in progress.
  ::setenv("NUVWMS_ROOT", (root_.dir() + "/missing").c_str(), 1);
  // The root now names a directory that does not exist, so pbm.db cannot be opened. This comes
  // last because later library calls would look there too.
  EXPECT_EQ(NUV_PBM_GetWriteRecordState(), 1);
  EXPECT_EQ(NUV_PBM_GetDeleteRecordState(), 1);
}

TEST_F(PbmClientTest, SimParamIsCutToItsFieldWidths) {
  PbmSimParam p;
  // The fill tells a field set to 0 from one left alone; reserved must keep it.
  std::memset(&p, 0xee, sizeof p);
  EXPECT_EQ(NUV_PBM_GetSimParam(&p), 2);  // nothing stored: zeros
  EXPECT_EQ(p.max_records, 0);
  EXPECT_EQ(p.max_number_len, 0);
  EXPECT_EQ(p.max_name_len, 0);
  EXPECT_EQ(p.reserved, 0xeeee);

  set("pbm_sim_cap", 300);
  set("sim_num_max_len", 300);
  set("sim_name_max_len", 20);
  Capture err;
  EXPECT_EQ(NUV_PBM_GetSimParam(&p), 2);
  EXPECT_EQ(p.max_records, 300);
  // The field is one byte wide, so 300 becomes 300 - 256 = 44, while max_records has room for 300.
  // The log line shows the cut value as well.
  EXPECT_EQ(p.max_number_len, 44);
  EXPECT_EQ(p.max_name_len, 20);
  EXPECT_EQ(count_of(err.text(), "I:nuv_pbm:sim param maxRecords=300, maxNamelen=20, maxNumlen=44 \n"), 1);

  EXPECT_EQ(NUV_PBM_GetSimParam(nullptr), 3);
  ::setenv("NUVWMS_ROOT", (root_.dir() + "/missing").c_str(), 1);
  EXPECT_EQ(NUV_PBM_GetSimParam(&p), 3);

  uint16_t nv = 0;
  Capture err2;
  // The root still names the missing directory here, so the 500 does not come from pbm_param.
  EXPECT_EQ(NUV_PBM_GetNvParam(&nv), 2);
  EXPECT_EQ(nv, 500);
  EXPECT_EQ(err2.text(), "I:nuv_pbm:nv param maxRecords=500 \n");
  EXPECT_EQ(NUV_PBM_GetNvParam(nullptr), 2);
}

TEST_F(PbmClientTest, ReadyOnlyOnExactlyTrue) {
  EXPECT_EQ(nuv_pbm_isPbmPrepared(), 0);  // no row
  struct Case {
    const char* value;
    int ready;
  } cases[] = {{"TRUE", 1}, {"true", 0}, {"TRUE ", 0}, {" TRUE", 0}, {"", 0}};
  for (const Case& c : cases) {
    set("pbm_ready_flag", c.value);
    Capture err;
    // Case and surrounding spaces count, so "true" and "TRUE " both read as not ready.
    EXPECT_EQ(nuv_pbm_isPbmPrepared(), c.ready) << c.value;
    EXPECT_EQ(count_of(err.text(), std::string("I:libnuv_pbm:pbm prepared value=") + c.value + " \n"), 1);
  }
}

TEST_F(PbmClientTest, MsisdnOnlyWhenTheServiceMarkedIt) {
  // Five bytes longer than the 35 the call may fill, so that a write past them hits a '#' and
  // shows.
  char buf[40];
  std::memset(buf, '#', sizeof buf);
  Capture err;
  EXPECT_EQ(NUV_PBM_GetMSISDN(nullptr), 0);
  EXPECT_EQ(NUV_PBM_GetMSISDN(buf), 0);  // no flag
  EXPECT_EQ(buf[0], '#');
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:libnuv_pbm:input param invalid \n"), 1);
  // One line for two calls: the null buffer is turned down before the flag is read.
  EXPECT_EQ(count_of(log, "I:libnuv_pbm:get phone num flag=0 \n"), 1);

  set("msisdn_num", "+491701234567");
  set("get_msisdn_flag", 2);
  EXPECT_EQ(NUV_PBM_GetMSISDN(buf), 0);
  EXPECT_EQ(buf[0], '#');

  set("get_msisdn_flag", 3);
  for (int i = 0; i < 2; ++i) {  // the flag is not cleared
    EXPECT_EQ(NUV_PBM_GetMSISDN(buf), 1);
    EXPECT_STREQ(buf, "+491701234567");
  }
  set("msisdn_num", "");
  EXPECT_EQ(NUV_PBM_GetMSISDN(buf), 1);
  EXPECT_STREQ(buf, "");

  // A longer number stored by another writer never passes 35 bytes.
  nuvtest::sql_exec(root_.pbm_db(), "UPDATE pbm_param SET Param_String_Value = '" + std::string(60, '9') +
                                        "' WHERE Param_Name = 'msisdn_num'");
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(NUV_PBM_GetMSISDN(buf), 1);
  // Of the 60 digits 34 are kept, and the zero byte at index 34 is the 35th; indexes 35 to 39 must
  // still hold '#'.
  EXPECT_EQ(std::string(buf), std::string(34, '9'));
  for (size_t i = 35; i < sizeof buf; ++i) EXPECT_EQ(buf[i], '#') << i;
}

TEST_F(PbmClientTest, RecordListsForwardToTheStore) {
  PbmRecord r;
  std::memset(&r, 0, sizeof r);
  r.mem_store = NUV_PBM_STORE_NV;
  std::strcpy(r.name, "nv");
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&r), 0);
  r.mem_store = 2;
  std::strcpy(r.name, "sim");
  ASSERT_EQ(nuv_wms_pbm_db_write_data(&r), 0);
  set("pbm_sim_cap", 1);
  // The list calls take no buffer size, so the caller sizes by capacity: NUV_PBM_NV_CAPACITY
  // records for one store and pbm_sim_cap, set to 1 above, for the other.
  std::vector<PbmRecord> nv(NUV_PBM_NV_CAPACITY);
  PbmSimRecord sim[1];
  // Two records are stored, yet each list returns 1, so each is picked by mem_store.
  EXPECT_EQ(NUV_PBM_GetNvRecordList(nv.data()), 1);
  EXPECT_STREQ(nv[0].name, "nv");
  EXPECT_EQ(NUV_PBM_GetSimRecordList(sim), 1);
  EXPECT_STREQ(sim[0].name, "sim");
  EXPECT_EQ(NUV_PBM_GetSimRecordList(nullptr), 0);
}

}  // namespace
