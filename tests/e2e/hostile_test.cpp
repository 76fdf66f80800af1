// End to end: the simulator against what a hostile or careless local program does. Bus
// clients that never say hello or never read beside a flow of messages; the modes of the
// files and sockets under any umask; links planted in the device root's places.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "nuv_ipc_client.h"
#include "tests/e2e/simulator_fixture.h"
#include "tests/support/test_root.h"

namespace {

using e2e::eventually;
using e2e::simd_path;

int connect_bus(const std::string& path) {
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void put32(uint8_t* frame, int off, int32_t v) { std::memcpy(frame + off, &v, sizeof v); }

// A process of its own that holds hostile connections until it is killed: `silent` that
// never say hello and `deaf` that say hello, send a burst of requests and never read
// the answers.
pid_t start_hostile(const std::string& path, int silent, int deaf) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t pid = ::fork();
  if (pid != 0) {
    ::close(ready[1]);
    char byte;
    (void)!::read(ready[0], &byte, 1);
    ::close(ready[0]);
    return pid;
  }
  std::vector<int> fds;
  for (int i = 0; i < silent; ++i) fds.push_back(connect_bus(path));
  for (int i = 0; i < deaf; ++i) {
    int fd = connect_bus(path);
    if (fd < 0) continue;
    uint8_t frame[NUV_IPC_MSG_SIZE] = {};
    put32(frame, NUV_IPC_OFF_MODULE, 17);
    put32(frame, NUV_IPC_OFF_KIND, NUV_IPC_KIND_HELLO);
    (void)!::send(fd, frame, sizeof frame, MSG_NOSIGNAL);
    // More requests than the answers its socket and its queue hold, each sent as the
    // server takes it (a server that stopped reading ends the burst after 2 s).
    timeval two_seconds{2, 0};
    (void)::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &two_seconds, sizeof two_seconds);
    put32(frame, NUV_IPC_OFF_KIND, NUV_IPC_KIND_REQUEST);
    for (int r = 0; r < 2000; ++r) {
      if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) < 0) break;
    }
    fds.push_back(fd);
  }
  char one = 1;
  (void)!::write(ready[1], &one, 1);
  for (;;) ::pause();
}

class Hostile : public e2e::SimulatorTest {
 protected:
  Hostile() { latency_ms_ = "0"; }
  std::string bus() { return root_.path("/media/nuv/nuv_socket/nuv_ipc_server"); }

  // Seconds for `n` injected messages, one after the other.
  double flow(int n, const std::string& tag) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) {
      e2e::Result r = inject({"sms", "--text", tag + std::to_string(i)});
      EXPECT_EQ(r.status, 0) << r.err;
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
};

// 100 connections that never say hello and 10 clients that never read, while messages
// flow: each message takes about the time it takes without them, the silent ones are
// closed after the hello time-out, the deaf ones disconnected once their queue is full,
// and a client of another program still gets its indication.
TEST_F(Hostile, BusClientsThatNeverGreetOrReadDoNotSlowTheMessages) {
  constexpr int kMessages = 30;
  const double alone = flow(kMessages, "alone ");
  pid_t silent = start_hostile(bus(), 100, 0);
  pid_t deaf = start_hostile(bus(), 0, 10);
  ASSERT_GT(silent, 0);
  ASSERT_GT(deaf, 0);
  const double beside = flow(kMessages, "beside ");
  std::printf("time per message: %.1f ms alone, %.1f ms beside 100 silent and 10 deaf clients\n",
              1000 * alone / kMessages, 1000 * beside / kMessages);
  // Half a second per indication per deaf client was 5 s per message: a bound that
  // catches that, not a speed goal.
  EXPECT_LT(beside, 3 * alone + 3.0);
  EXPECT_TRUE(simd_.says("no hello within"));
  EXPECT_TRUE(simd_.says("it reads nothing"));
  EXPECT_TRUE(simd_.says("connections of one process"));

  bool indicated = false;
  for (int attempt = 0; attempt < 10 && !indicated; ++attempt) {
    e2e::Child watcher(e2e::client_path(), {"watch", "1", "20"});
    if (!watcher.wait_for_output("watching", 10000)) {
      watcher.finish();
      continue;
    }
    EXPECT_EQ(inject({"sms", "--text", "seen"}).status, 0);
    indicated = watcher.finish().status == 0;
  }
  EXPECT_TRUE(indicated);
  for (pid_t p : {silent, deaf}) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
}

// A million random datagrams made real clients read a refusal: a datagram that is no
// command of the service changes no outcome flag, and its lines are counted, not one each.
TEST_F(Hostile, DatagramsThatAreNoCommandChangeNoOutcome) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  const std::string path = root_.path("/media/nuv/nuv_socket/nuv_wms_sms");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  std::vector<uint8_t> junk(300);
  for (int i = 0; i < 2000; ++i) {
    for (size_t k = 0; k < junk.size(); ++k) junk[k] = static_cast<uint8_t>((i * 131 + k * 7) & 0xFF);
    // A known command code (send, 1) in a buffer of the wrong size, then no code at all.
    uint32_t code = i % 2 == 0 ? 1 : 0x7fff0000u + static_cast<uint32_t>(i);
    std::memcpy(junk.data(), &code, sizeof code);
    (void)::sendto(fd, junk.data(), 1 + static_cast<size_t>(i % 299), 0,
                   reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  }
  ::close(fd);
  // A real send behind them (the same socket: they were all read before it) is told
  // its own outcome.
  e2e::Result sent = ctl({"sms", "send", "--to", "+4917011111", "--text", "after the junk"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_NE(sent.out.find("1 receiver reached"), std::string::npos) << sent.out;
  const std::string out = simd_.out();
  size_t lines = 0;
  for (size_t at = out.find("wms: "); at != std::string::npos; at = out.find("wms: ", at + 1)) ++lines;
  EXPECT_LT(lines, 50u) << out.substr(0, 4000);
  EXPECT_EQ(out.find("sms_send_flag = 3"), std::string::npos);
}

// ---- Modes ------------------------------------------------------------------------------

std::string mode_of(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

class Modes : public e2e::SimulatorTest, public ::testing::WithParamInterface<mode_t> {
 protected:
  Modes() { start_in_set_up_ = false; }
};

// The sockets, the lock file, the databases and the logs: owner and group, the same
// under every umask.
TEST_P(Modes, AreTheSameUnderEveryUmask) {
  const mode_t saved = ::umask(GetParam());
  simd_.start({"--latency-ms", "5"});
  ::umask(saved);
  ASSERT_EQ(inject({"sms", "--text", "a line for the log"}).status, 0);
  ASSERT_EQ(ctl({"pbm", "add", "--name", "Mode", "--number", "1"}).status, 0);
  for (const char* f :
       {"/media/nuv/nuv_socket/nuv_wms_sms", "/media/nuv/nuv_socket/nuv_pbm", "/media/nuv/nuv_socket/nuv_ussd",
        "/media/nuv/nuv_socket/nuv_simd_ctl", "/media/nuv/nuv_socket/nuv_ipc_server", "/nuv-simd.lock",
        "/nuv/nuvconf/sms/sms_db/sms.db", "/nuv/nuvconf/sms/pbm_db/pbm.db", "/var/lib/nuv-simd/network.db",
        "/var/lib/nuv-simd/reserve", "/var/log/nuv/library.log"}) {
    EXPECT_EQ(mode_of(root_.path(f)), "0660") << f;
  }
  EXPECT_EQ(simd_.stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(Umask, Modes, ::testing::Values(mode_t{022}, mode_t{077}),
                         [](const ::testing::TestParamInfo<mode_t>& i) {
                           return "Umask0" + std::to_string(i.param == 022 ? 22 : 77);
                         });

// ---- Links ------------------------------------------------------------------------------

class Links : public e2e::SimulatorTest {
 protected:
  Links() { start_in_set_up_ = false; }
  void make(const std::string& device_dir) {
    std::string path = root_.dir();
    for (size_t at = 1; at <= device_dir.size(); ++at) {
      if (at != device_dir.size() && device_dir[at] != '/') continue;
      ::mkdir((root_.dir() + device_dir.substr(0, at)).c_str(), 0770);
    }
  }
  e2e::Result start_fails() { return e2e::run(simd_path(), {"--root", root_.dir(), "--quiet"}); }
};

// A linked database folder, or a linked network.db: the service does not start, and says
// why; nothing is written where the links point.
TEST_F(Links, ALinkInADatabasePlaceKeepsTheServiceFromStarting) {
  const std::string outside = root_.dir() + "/outside";
  ASSERT_EQ(::mkdir(outside.c_str(), 0770), 0);
  make("/nuv/nuvconf/sms");
  ::rmdir(root_.path("/nuv/nuvconf/sms/sms_db").c_str());
  ASSERT_EQ(::symlink(outside.c_str(), root_.path("/nuv/nuvconf/sms/sms_db").c_str()), 0);
  e2e::Result r = start_fails();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("sms_db is a symbolic link"), std::string::npos) << r.err;
  EXPECT_EQ(mode_of(outside + "/sms.db"), "absent");
  ASSERT_EQ(::unlink(root_.path("/nuv/nuvconf/sms/sms_db").c_str()), 0);

  make("/var/lib/nuv-simd");
  const std::string target = outside + "/network.db";
  e2e::write_file(target, "");
  ASSERT_EQ(::symlink(target.c_str(), root_.path("/var/lib/nuv-simd/network.db").c_str()), 0);
  r = start_fails();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("network.db: it is a symbolic link"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("does not start without its crash-safe files"), std::string::npos) << r.err;
  EXPECT_EQ(e2e::read_file(target), "");

  // A network.db that is no database: the same.
  ASSERT_EQ(::unlink(root_.path("/var/lib/nuv-simd/network.db").c_str()), 0);
  e2e::write_file(root_.path("/var/lib/nuv-simd/network.db"), std::string(4096, 'g'));
  r = start_fails();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("network.db"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("does not start without its crash-safe files"), std::string::npos) << r.err;
}

// An sms.db that is a link to an outside file, and a --library-log that is a link: the
// outside files are neither turned into a database nor written.
TEST_F(Links, LinkedFilesAreNotWrittenThrough) {
  make("/nuv/nuvconf/sms/sms_db");
  make("/var/log/nuv");
  const std::string outside_db = root_.dir() + "/outside.db";
  const std::string outside_log = root_.dir() + "/outside.log";
  e2e::write_file(outside_db, "");
  e2e::write_file(outside_log, "");
  ASSERT_EQ(::symlink(outside_db.c_str(), root_.path("/nuv/nuvconf/sms/sms_db/sms.db").c_str()), 0);
  const std::string log_link = root_.dir() + "/var/log/nuv/linked.log";
  ASSERT_EQ(::symlink(outside_log.c_str(), log_link.c_str()), 0);
  e2e::Child simd(simd_path(), {"--root", root_.dir(), "--library-log", log_link});
  EXPECT_TRUE(simd.wait_for_output("listening on", 30000));
  (void)e2e::nuvctl(root_.dir(), {"sms", "list"}, "5");
  simd.signal(SIGTERM);
  simd.finish();
  EXPECT_EQ(e2e::read_file(outside_db), "");
  EXPECT_EQ(e2e::read_file(outside_log), "");
}

}  // namespace
