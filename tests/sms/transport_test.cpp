// The command transport to the three service sockets.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "common/paths.h"
#include "nuv_sms.h"
#include "tests/support/capture.h"
#include "tests/support/service_peer.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;

class TransportTest : public nuvtest::RootTest {};

// One service: its send function, its socket, the buffer size to send, the line logged for each
// send and the line added when the send fails.
struct Case {
  uint32_t (*send)(const void*, int32_t);
  const char* socket;
  size_t size;
  const char* line;
  const char* failure;
};

const Case kCases[] = {
    {nuv_libwms_send_message_to_wms, nuv::paths::kWmsSocket, 4216,
     "I:nuv_libwms_send_message_to_wms: libnuv_wms:send msg to wms \n",
     "I:nuv_libwms_send_message_to_wms: libnuv_wms:send msg to wms failure \n"},
    {nuv_libwms_send_message_to_pbm, nuv::paths::kPbmSocket, 13220,
     "I:nuv_libwms_send_message_to_pbm: libnuv_wms_pbm:send msg to pbm \n",
     "I:nuv_libwms_send_message_to_pbm: libnuv_wms_pbm:send msg to pbm failure \n"},
    {nuv_libwms_send_message_to_ussd, nuv::paths::kUssdSocket, 2220,
     "I:nuv_libwms_send_message_to_ussd: libnuv_voice_ussd:send msg to ussd \n",
     "I:nuv_libwms_send_message_to_ussd: libnuv_voice_ussd:send msg to ussd failure \n"},
};

TEST_F(TransportTest, DeliversTheWholeBufferAsOneDatagram) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.socket);
    nuvtest::ServicePeer peer(c.socket);
    std::vector<uint8_t> buf(c.size);
    // The pattern runs through 256 different values before it repeats (i = 37 gives 259, stored as
    // 3), so shifted or missing bytes show in the comparison.
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uint8_t>(i * 7);
    Capture err;
    EXPECT_EQ(c.send(buf.data(), static_cast<int32_t>(buf.size())), 0u);
    EXPECT_EQ(err.text(), c.line);
    auto got = peer.receive();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, buf);
    // Nothing may follow the first datagram: the buffer is neither split nor sent twice.
    EXPECT_FALSE(peer.pending());
  }
}

TEST_F(TransportTest, NoServiceFailsAtOnce) {
  for (const Case& c : kCases) {
    std::vector<uint8_t> buf(c.size);
    Capture err;
    EXPECT_EQ(c.send(buf.data(), static_cast<int32_t>(buf.size())), 1u);
    // The first line is logged before the outcome is known, so a failure shows both lines in this
    // order.
    EXPECT_EQ(err.text(), std::string(c.line) + c.failure);
  }
}

TEST_F(TransportTest, StaleSocketFileFailsAtOnce) {
  std::string path = root_.path(nuv::paths::kWmsSocket);
  { nuvtest::ServicePeer gone(nuv::paths::kWmsSocket); }  // unlinks its path on closing
  // A socket file nobody is bound to any more.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The extra byte copies the terminating zero.
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // The bind creates the socket file, and closing the descriptor does not remove it. The path then
  // exists with no receiver behind it, unlike in the test above, where there is no file at all.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  std::vector<uint8_t> buf(4216);
  Capture err;
  EXPECT_EQ(nuv_libwms_send_message_to_wms(buf.data(), static_cast<int32_t>(buf.size())), 1u);
  ::unlink(path.c_str());
}

TEST_F(TransportTest, NullBufferIsNotSent) {
  nuvtest::ServicePeer peer(nuv::paths::kWmsSocket);
  Capture err;
  // A positive size with a null pointer must be refused before anything reaches the bound peer.
  EXPECT_EQ(nuv_libwms_send_message_to_wms(nullptr, 4216), 1u);
  EXPECT_FALSE(peer.pending());
}

TEST_F(TransportTest, ServiceThatDoesNotReadGivesUpWithinSeconds) {
  nuvtest::ServicePeer peer(nuv::paths::kWmsSocket);  // bound, never read
  std::vector<uint8_t> buf(4216);
  uint32_t rc = 0;
  // Ends at the first failed send. If all 2000 sends succeeded, rc would still be 0 and the check
  // below would fail.
  for (int i = 0; i < 2000 && rc == 0; ++i) {
    // A new capture in each round takes up the log lines of that one send.
    Capture err;
    rc = nuv_libwms_send_message_to_wms(buf.data(), static_cast<int32_t>(buf.size()));
  }
  EXPECT_EQ(rc, 1u);  // the queue filled up and the send gave up instead of hanging
}

}  // namespace
