// The USSD client: command buffers as the USSD service receives them, and the Vorn read
// of the ussd row.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/alloc.h"
#include "common/paths.h"
#include "nuv_ussd.h"
#include "tests/support/capture.h"
#include "tests/support/service_peer.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;

class UssdClientTest : public nuvtest::RootTest {};

// Fills the request with a pattern that betrays shifted or cut data: seed 0 gives 1, 8, 15 and so
// on modulo 256. As 7 is odd, the values repeat only after 256 bytes.
UssdRequest request(uint8_t seed) {
  UssdRequest r;
  for (size_t i = 0; i < sizeof r.bytes; ++i) r.bytes[i] = static_cast<uint8_t>(seed + i * 7 + 1);
  return r;
}

// Gives the three commands one call signature, so that the tests can run through them in a loop.
struct Command {
  uint32_t code;
  int (*send)(const UssdRequest*);
  const char* sent_line;
};

const Command kCommands[] = {
    {NUV_USSD_CMD_ORIG, NUV_USSD_Orig_Ussd, "I:libnuv_voice_ussd:put orig msg cmd to task \n"},
    {NUV_USSD_CMD_ANSWER, NUV_USSD_Ans_Ussd, "I:libnuv_voice_ussd:put answer msg cmd to task \n"},
    {NUV_USSD_CMD_CANCEL, [](const UssdRequest*) { return NUV_USSD_Cancel_Ussd(); },
     "I:libnuv_voice_ussd:put cancel msg cmd to task \n"},
};

TEST_F(UssdClientTest, CommandBuffersReachTheServiceWhole) {
  nuvtest::ServicePeer peer(nuv::paths::kUssdSocket);
  for (const Command& c : kCommands) {
    SCOPED_TRACE(c.code);
    // Seeding with the command code gives each command its own payload, so a buffer left over from
    // the previous command would not match.
    const UssdRequest req = request(static_cast<uint8_t>(c.code));
    Capture err;
    EXPECT_EQ(c.send(&req), 0);
    std::string log = err.text();
    // One malloc and one free line per command show that the buffer is released again after
    // sending.
    EXPECT_EQ(count_of(log, "I:libnuv_voice_ussd:malloc \n"), 1);
    EXPECT_EQ(count_of(log, "I:libnuv_voice_ussd:free \n"), 1);
    EXPECT_EQ(count_of(log, c.sent_line), 1);
    auto got = peer.receive();
    ASSERT_TRUE(got.has_value());
    // The full buffer is sent whatever the command: the code in the first four bytes,
    // little-endian, then the payload, then zeros.
    ASSERT_EQ(got->size(), 2220u);
    EXPECT_EQ(nuvtest::le32(*got, 0), static_cast<int32_t>(c.code));
    // For cancel the length is 0, so the memcmp passes trivially and the loop after it requires
    // each byte from offset 4 on to be zero.
    const size_t payload = c.code == NUV_USSD_CMD_CANCEL ? 0 : sizeof req.bytes;
    EXPECT_EQ(std::memcmp(got->data() + 4, req.bytes, payload), 0);
    for (size_t i = 4 + payload; i < got->size(); ++i) ASSERT_EQ((*got)[i], 0) << i;
  }
}

TEST_F(UssdClientTest, LocalFailuresSendNothing) {
  nuvtest::ServicePeer peer(nuv::paths::kUssdSocket);
  Capture quiet;
  // A null request answers 4 and logs nothing, which sets it apart from the 1 of a failed
  // allocation below.
  EXPECT_EQ(NUV_USSD_Orig_Ussd(nullptr), 4);
  EXPECT_EQ(NUV_USSD_Ans_Ussd(nullptr), 4);
  EXPECT_EQ(quiet.text(), "");

  const UssdRequest req = request(0);
  for (const Command& c : kCommands) {
    nuv::testing::fail_allocation(1);
    Capture err;
    int rc = c.send(&req);
    // Switched off before the checks, so that the failure cannot hit an allocation made by the
    // test itself.
    nuv::testing::fail_allocation(0);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(err.text(), "I:libnuv_voice_ussd:get cmd buf failure \n");
  }
  // Covers both the null requests and the failed allocations above.
  EXPECT_FALSE(peer.pending());

  UssdCmdBuf* buf = NUV_USSD_GetCmdBuf();
  ASSERT_NE(buf, nullptr);
  // Takes the address of the pointer in order to clear it, which is why a second call finds
  // nothing to free.
  NUV_USSD_FreeCmdBuf(&buf);
  EXPECT_EQ(buf, nullptr);
  NUV_USSD_FreeCmdBuf(&buf);  // harmless
  NUV_USSD_FreeCmdBuf(nullptr);
}

TEST_F(UssdClientTest, ContentReadWithoutARow) {
  UssdRecord r;
  // A known fill and a copy of it let memcmp show that no byte of the record was written.
  std::memset(&r, 0x11, sizeof r);
  const UssdRecord before = r;
  for (int step = 0; step < 2; ++step) {  // no table, then an empty table
    int32_t id = 99;
    Capture err;
    // Finding no row is not a failure: the call answers 1 and reports it through an id of 0. Real
    // failures answer 0.
    EXPECT_EQ(NUV_USSD_GetUssdContent_For_Vorn(&id, &r), 1);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
    EXPECT_EQ(count_of(err.text(), "I:NUV_USSD_GetUssdContent:end\n"), 1);
    // Creates the table for the second pass. After that pass it runs once more on the existing
    // table, which must succeed too.
    ASSERT_EQ(nuv_ussd_db_create_all(), 0);
  }
}

TEST_F(UssdClientTest, ContentReadTakesTheNewestRow) {
  ASSERT_EQ(nuv_ussd_db_create_all(), 0);
  ASSERT_EQ(nuv_ussd_db_init_data(), 0);
  UssdRecord r;
  std::memset(&r, 0, sizeof r);
  r.action = 42;  // the caller's, never read
  std::strcpy(r.data, "stale");
  int32_t id = 0;
  Capture err;
  EXPECT_EQ(NUV_USSD_GetUssdContent_For_Vorn(&id, &r), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "I:nuv_db_open: nuv_sqllite:nuv_db_open end \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:execl sql="), 1);
  EXPECT_EQ(id, nuvtest::sql_int(root_.ussd_db(), "SELECT Id FROM ussd"));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.error, 0);
  EXPECT_EQ(r.action, 42);
  EXPECT_STREQ(r.data, "");

  // Another writer leaves two rows, the newer with NULL Error and an overlong Data.
  UssdRecord service;
  std::memset(&service, 0, sizeof service);
  service.result = 5;
  service.error = 6;
  // Quotes and SQL inside the data must be stored and read back as plain text, without ending the
  // statement.
  std::strcpy(service.data, "Reply 'quoted' \"; DELETE FROM ussd; --");
  ASSERT_EQ(nuv_ussd_db_update_data(&service), 0);
  const int32_t old_id = id;
  int32_t id2 = 0;
  ASSERT_EQ(NUV_USSD_GetUssdContent_For_Vorn(&id2, &r), 1);
  EXPECT_EQ(id2, old_id);  // an update keeps the identity
  EXPECT_EQ(r.result, 5);
  EXPECT_EQ(r.error, 6);
  EXPECT_STREQ(r.data, service.data);

  // Written directly with SQL, because the update function rewrites the existing row and would not
  // add a second one.
  nuvtest::sql_exec(root_.ussd_db(), "INSERT INTO ussd (Result, Error, Data) VALUES (8, NULL, '" +
                                         std::string(1000, 'z') + "')");
  ASSERT_EQ(NUV_USSD_GetUssdContent_For_Vorn(&id2, &r), 1);
  EXPECT_GT(id2, old_id);
  EXPECT_EQ(r.result, 8);
  // The 6 is left from the previous read into the same record.
  EXPECT_EQ(r.error, 6);  // NULL column: the field stays
  // 727 characters plus the terminating zero are kept, and the rest of the 1000 is cut off.
  EXPECT_EQ(std::string(r.data), std::string(727, 'z'));
  EXPECT_EQ(r.action, 42);
}

TEST_F(UssdClientTest, ContentReadFailuresWriteNoOutput) {
  UssdRecord r;
  std::memset(&r, 0x22, sizeof r);
  const UssdRecord before = r;
  int32_t id = 99;
  Capture err;
  EXPECT_EQ(NUV_USSD_GetUssdContent_For_Vorn(nullptr, &r), 0);
  EXPECT_EQ(NUV_USSD_GetUssdContent_For_Vorn(&id, nullptr), 0);
  EXPECT_EQ(count_of(err.text(), "I:NUV_USSD_GetUssdContent:input param invalid \n"), 2);

  nuv::testing::fail_allocation(1);
  Capture err2;
  EXPECT_EQ(NUV_USSD_GetUssdContent_For_Vorn(&id, &r), 0);
  nuv::testing::fail_allocation(0);
  // The log is compared whole: no open line comes before the message, so the allocation fails
  // before the database is opened.
  EXPECT_EQ(err2.text(), "I:nuv_wms_db:malloc failed \n");

  ::setenv("NUVWMS_ROOT", (root_.dir() + "/missing").c_str(), 1);
  Capture err3;
  EXPECT_EQ(NUV_USSD_GetUssdContent_For_Vorn(&id, &r), 0);
  EXPECT_EQ(count_of(err3.text(), "I:nuv_wms_db:open db failure \n"), 1);
  // Still the caller's value, whereas a read that finds no row sets the id to 0.
  EXPECT_EQ(id, 99);
  EXPECT_EQ(std::memcmp(&r, &before, sizeof r), 0);
}

}  // namespace
