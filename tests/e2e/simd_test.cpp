// End to end: the simulator's own rules in a fresh root. Every character comes back as
// sent, the SIM's limits (names in its coding, full stores), inject's refusals, where the
// library's lines go, and a flood of IPC connections or a long WAP push that must not
// stop the services from answering.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tests/e2e/simulator_fixture.h"
#include "tests/support/test_root.h"

namespace {

using e2e::client_path;
using e2e::eventually;
using e2e::kOwnNumber;
using e2e::simd_path;
using nlohmann::json;

// The stored form of a text: four hexadecimal digits per UTF-16 unit, a character above
// U+FFFF as its surrogate pair.
std::string utf16_hex(const std::string& utf8) {
  std::string hex;
  auto unit = [&](uint32_t u) {
    static const char kDigits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) hex.push_back(kDigits[(u >> shift) & 0xF]);
  };
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t v;
    size_t n = p[i] < 0x80 ? 1 : p[i] < 0xE0 ? 2 : p[i] < 0xF0 ? 3 : 4;
    v = n == 1 ? p[i] : p[i] & (0x7F >> n);
    for (size_t k = 1; k < n; ++k) v = v << 6 | (p[i + k] & 0x3F);
    if (v > 0xFFFF) {
      unit(0xD800 | (v - 0x10000) >> 10);
      unit(0xDC00 | ((v - 0x10000) & 0x3FF));
    } else {
      unit(v);
    }
    i += n;
  }
  return hex;
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

class Simd : public e2e::SimulatorTest {
 protected:
  Simd() {
    latency_ms_ = "20";
    programs_.push_back(client_path());
  }

  // The stored text (hexadecimal) of the newest received message from `number`, read
  // once the simulator has told of `count` received messages in all.
  std::string received_hex(const std::string& number, size_t count) {
    eventually([&] {
      std::string out = simd_.out();
      size_t seen = 0;
      for (size_t at = out.find("wms: received from"); at != std::string::npos;
           at = out.find("wms: received from", at + 1)) {
        ++seen;
      }
      return seen >= count;
    });
    // A read that meets the simulator's write lock reads as empty: read again then.
    std::vector<SmsDataRecord> list(NUV_SMS_LIST_MAX);
    std::string got;
    eventually([&] {
      uint8_t n = NUV_SMS_GetSmsData(1, list.data());
      for (int i = n - 1; i >= 0 && got.empty(); --i) {
        if (number == list[i].number) got = list[i].content;
      }
      return !got.empty();
    });
    return got;
  }
};

struct TextCase {
  const char* name;
  std::string text;
};

std::vector<TextCase> texts() {
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  const std::string latin = "\xC3\xA9";          // U+00E9
  return {
      {"ascii", "Hello, me"},
      {"7-bit extension characters", "{[~]} | ^ \\ " + std::string(140, 'x') + "[]"},
      {"latin-1", "Gr\xC3\xBC\xC3\x9F" "e, \xC3\x87" "a va? \xC3\xB1"},
      {"cjk", "\xE4\xB8\xAD\xE6\x96\x87\xE7\x9F\xAD\xE4\xBF\xA1"},
      {"emoji alone", emoji},
      // A pair right after every place where a part of 67 units would end.
      {"emoji at every part boundary", repeat(latin, 66) + repeat(emoji + repeat(latin, 64), 3) + emoji},
      {"mixed", "Hi " + emoji + " \xE4\xB8\xAD " + latin + " {x}"},
      {"400 units of pairs over five parts", repeat(emoji, 200)},
  };
}

// Sent through the library to the own number, every text comes back unit for unit; what
// nuvctl and inject accept comes back the same way.
TEST_F(Simd, EveryTextComesBackAsSent) {
  const std::vector<TextCase> all = texts();
  uint8_t extra[24] = {};
  size_t received = 0;
  for (const TextCase& c : all) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(NUV_SMS_SendSms(c.text.c_str(), kOwnNumber, 0, 1, extra), 0);
    EXPECT_EQ(received_hex(kOwnNumber, ++received), utf16_hex(c.text));
  }
  for (const TextCase& c : all) {
    SCOPED_TRACE(c.name);
    std::string from = "+4917099999";
    ASSERT_EQ(inject({"sms", "--from", from, "--text", c.text}).status, 0);
    EXPECT_EQ(received_hex(from, ++received), utf16_hex(c.text));
  }
  // nuvctl, for texts of characters up to U+FFFF.
  for (size_t i : {1u, 2u, 3u}) {
    const TextCase& c = all[i];
    SCOPED_TRACE(c.name);
    ctl_json({"sms", "send", "--to", kOwnNumber, "--text", c.text});
    EXPECT_EQ(received_hex(kOwnNumber, ++received), utf16_hex(c.text));
    EXPECT_EQ(ctl_json({"sms", "read", "--last"})["text"], c.text);
  }
}

// inject refuses what is no UTF-8 with one line and status 2; a control request of the
// wrong shape is answered, and the simulator goes on.
// A client of the service's group that runs as another user gets its answers: the
// sockets' folder hands its group to what is made in it, and inject's reply socket is
// open to that group whatever the client's umask.
TEST_F(Simd, SocketFolderGivesItsGroupToWhatClientsMakeThere) {
  struct stat st {};
  ASSERT_EQ(::stat(root_.path("/media/nuv/nuv_socket").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_ISGID, 0u) << std::oct << st.st_mode;
}

TEST(InjectClient, ReplySocketIsOpenToTheServicesGroup) {
  nuvtest::TempRoot root;
  const std::string dir = root.path("/media/nuv/nuv_socket");
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  ASSERT_EQ(::chmod(dir.c_str(), 02770), 0);
  struct stat folder {};
  ASSERT_EQ(::stat(dir.c_str(), &folder), 0);
  // A stand-in for the service: its control socket, and an answer to the request.
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string control = dir + "/nuv_simd_ctl";
  std::strncpy(addr.sun_path, control.c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // A umask that would leave the service's group out.
  const mode_t mask = ::umask(077);
  e2e::Child inject(simd_path(), {"--root", root.dir(), "inject", "--timeout-ms", "20000", "sms", "--text", "x"});
  ::umask(mask);
  pollfd p{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 20000), 1);
  char buf[4096];
  sockaddr_un from{};
  socklen_t from_length = sizeof from;
  ASSERT_GT(::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &from_length), 0);
  struct stat reply {};
  ASSERT_EQ(::stat(from.sun_path, &reply), 0) << from.sun_path;
  EXPECT_TRUE(S_ISSOCK(reply.st_mode));
  EXPECT_EQ(reply.st_mode & 0777, 0660u) << std::oct << reply.st_mode;
  EXPECT_EQ(reply.st_gid, folder.st_gid);
  const std::string answer = R"({"ok":true,"detail":"taken by the stand-in"})";
  ASSERT_EQ(::sendto(fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length),
            static_cast<ssize_t>(answer.size()));
  const e2e::Result& r = inject.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("taken by the stand-in"), std::string::npos) << r.out;
  ::close(fd);
}

TEST_F(Simd, InjectRefusesBadTextAndTheSimulatorGoesOn) {
  for (std::vector<std::string> args : {std::vector<std::string>{"sms", "--text", "\xFF"},
                                        {"sms", "--from", "+1\xC3", "--text", "x"},
                                        {"report", "--number", "\xED\xA0\x80"}}) {
    e2e::Result r = inject(args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("not valid UTF-8"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = root_.path("/media/nuv/nuv_socket/nuv_simd_ctl");
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  for (const char* bad : {R"({"op":"wap","ref":"seven","hex":"00"})", R"({"op":"sms","text":5})",
                          "{\"op\":\"sms\",\"text\":\"\xFF\"}", "[]"}) {
    EXPECT_EQ(::sendto(fd, bad, std::strlen(bad), 0, reinterpret_cast<sockaddr*>(&addr), sizeof addr),
              static_cast<ssize_t>(std::strlen(bad)));
  }
  ::close(fd);
  EXPECT_EQ(inject({"sms", "--text", "still here"}).status, 0);
  EXPECT_EQ(ctl({"status"}).status, 0);
}

// The simulator tells where the library's lines go; where the library honours that, they
// are not on the simulator's standard error.
TEST_F(Simd, LibraryLinesGoToTheFileUnderTheRoot) {
  std::string file = root_.dir() + "/var/log/nuv/library.log";
  EXPECT_NE(simd_.out().find("library log lines: " + file), std::string::npos) << simd_.out();
  ASSERT_EQ(inject({"sms", "--text", "a line or two"}).status, 0);
  if (e2e::file_exists(file)) {
    EXPECT_EQ(simd_.err().find("I:nuv_"), std::string::npos);
  }
}

// A flood of IPC connections beyond the server's bound: the services still answer, and
// once the flood ends, clients get indications again.
TEST_F(Simd, ConnectionFloodLeavesTheServicesAnswering) {
  std::string path = root_.path("/media/nuv/nuv_socket/nuv_ipc_server");
  std::vector<int> flood;
  for (int i = 0; i < 100; ++i) {
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
      flood.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  EXPECT_GT(flood.size(), 64u);
  EXPECT_TRUE(simd_.says("connection refused")) << simd_.out();
  json sent = ctl_json({"sms", "send", "--to", "+4917011111", "--text", "during the flood"});
  EXPECT_EQ(sent["success"], 1);
  EXPECT_EQ(ctl({"pbm", "add", "--name", "Flood", "--number", "1"}).status, 0);
  for (int fd : flood) ::close(fd);

  bool indicated = false;
  for (int attempt = 0; attempt < 20 && !indicated; ++attempt) {
    e2e::Child watcher(client_path(), {"watch", "1", "20"});
    if (!watcher.wait_for_output("watching", 10000)) {
      watcher.finish();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    EXPECT_EQ(inject({"sms", "--text", "after the flood"}).status, 0);
    indicated = watcher.finish().status == 0;
  }
  EXPECT_TRUE(indicated);
}

// A WAP push of many one-byte segments (as many as a concatenation header counts) is
// stored while a send is carried out; the injection's wait is kept alive by progress
// answers, however long the push takes.
TEST_F(Simd, LongWapPushLeavesTheServicesAnswering) {
  std::string hex;
  for (int i = 0; i < 255; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", i & 0xFF);
    hex += b;
  }
  e2e::Child push(simd_path(), {"--root", root_.dir(), "inject", "--timeout-ms", "2000", "wap",
                                "--ref", "9", "--hex", hex, "--segment", "1"});
  json sent = ctl_json({"sms", "send", "--to", "+4917011111", "--text", "beside the push"});
  EXPECT_EQ(sent["success"], 1);
  const e2e::Result& r = push.finish();
  ASSERT_EQ(r.status, 0) << r.err << simd_.out() << simd_.err().substr(simd_.err().size() > 20000 ? simd_.err().size() - 20000 : 0);
  EXPECT_NE(r.out.find("stored in 255 segment(s) under reference 9"), std::string::npos) << r.out;
  EXPECT_EQ(ctl_json({"wap", "show", "--ref", "9"})["hex"], hex);
}

// The SIM with small limits: names measured in the SIM's coding, full stores refused.
class SmallSim : public Simd {
 protected:
  SmallSim() { options_ = {"--pbm-sim-capacity", "2", "--sim-sms-capacity", "2"}; }

  int write_sim_entry(const std::string& name, int32_t index = 0) {
    PbmRecord r{};
    r.mem_store = 2;
    r.sim_index = index;
    std::snprintf(r.name, sizeof r.name, "%s", name.c_str());
    std::snprintf(r.number, sizeof r.number, "+4917012345");
    if (NUV_PBM_WriteRecord(&r) != 0) return -1;
    int state = 1;
    eventually([&] { return (state = NUV_PBM_GetWriteRecordState()) >= 2; });
    return state;
  }
};

TEST_F(SmallSim, SimNamesCountInTheSimsCodingAndFullStoresRefuse) {
  // 14 bytes is the limit: seven characters of a two-byte name fit, fourteen of the SIM's
  // 8-bit alphabet too, eight two-byte characters or four pairs do not.
  const std::string cjk = "\xE4\xB8\xAD";  // U+4E2D
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(write_sim_entry(repeat(cjk, 8)), 3);
  EXPECT_EQ(write_sim_entry(repeat(emoji, 4)), 3);
  EXPECT_EQ(write_sim_entry("Gr\xC3\xBC\xC3\x9F" "e M\xC3\xBCller"), 2);  // GSM letters: 12 bytes
  EXPECT_EQ(write_sim_entry(repeat(cjk, 7)), 2);
  EXPECT_EQ(write_sim_entry("Third"), 3);  // two entries: the SIM phonebook is full
  EXPECT_TRUE(simd_.says("SIM phonebook full"));
  EXPECT_EQ(write_sim_entry("Replaced", 1), 2);  // an entry in use may still change

  for (int i = 0; i < 2; ++i) ASSERT_EQ(inject({"sms", "--store", "sim", "--text", "on the SIM"}).status, 0);
  e2e::Result full = inject({"sms", "--store", "sim", "--text", "one too many"});
  EXPECT_EQ(full.status, 1);
  EXPECT_NE(full.err.find("full"), std::string::npos) << full.err;
  json status = ctl_json({"status"});
  EXPECT_EQ(status["sms"]["sim_store"]["stored"], 2) << status.dump();
  EXPECT_EQ(status["sms"]["sim_store"]["full"], true);
  ctl_json({"sms", "delete", "--store", "sim"});
  EXPECT_EQ(ctl_json({"status"})["sms"]["sim_store"]["full"], false);
}

}  // namespace
