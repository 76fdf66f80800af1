// End to end: what the simulator must not lose. A delivery acknowledged before a SIGKILL
// arrives once after the restart; a full disk leaves every parameter in place and every
// delete working; a message that arrives while another process locks sms.db is stored
// once the lock is gone.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/simulator_fixture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using e2e::eventually;
using e2e::kOwnNumber;
using e2e::nuvctl_path;

// The simulator under a root folder of its own (a sub-folder of the test's root, or a
// file system mounted there), started and killed as the test needs.
class Durability : public e2e::SimulatorTest {
 protected:
  Durability() : SimulatorTest("/device") { start_in_set_up_ = false; }

  void prepare() override { ASSERT_EQ(::mkdir(dir().c_str(), 0755), 0); }
  void TearDown() override { stop(SIGKILL); }

  // Starts the simulator with `options`; ends it with `sig`, giving its exit status.
  void start(const std::vector<std::string>& options) { simd_.start(options); }
  int stop(int sig) { return simd_.stop(sig); }

  void kill_simulator() { EXPECT_EQ(stop(SIGKILL), 128 + SIGKILL); }

  // Whether the simulator's log holds `needle` (waiting for it up to a minute).
  bool logged(const std::string& needle) { return simd_.says(needle); }

  e2e::Result inject(const std::string& from, const std::string& text) {
    return SimulatorTest::inject({"sms", "--from", from, "--text", text});
  }

  const std::string& dir() const { return simd_.root(); }
  std::string sms_db() const { return dir() + "/nuv/nuvconf/sms/sms_db/sms.db"; }
  std::string network_db() const { return dir() + "/var/lib/nuv-simd/network.db"; }
  std::string commands_db() const { return dir() + "/var/lib/nuv-simd/commands.db"; }
  std::string reserve_file() const { return dir() + "/var/lib/nuv-simd/reserve"; }

  long long count(const std::string& db, const std::string& sql) { return nuvtest::sql_int(db, sql); }
  // What the network still delivers and the commands not carried out yet.
  long long pending() {
    return count(network_db(), "SELECT count(*) FROM pending") +
           count(commands_db(), "SELECT count(*) FROM pending");
  }
  long long received_from(const std::string& number) {
    return count(sms_db(), "SELECT count(*) FROM sms WHERE Tag IN (1, 3) AND Number = '" + number + "'");
  }
  std::string param(const std::string& name) {
    auto rows = nuvtest::sql_rows(sms_db(),
                                  "SELECT coalesce(Param_String_Value, Param_Integer_Value) FROM "
                                  "param WHERE Param_Name = '" + name + "' ORDER BY Id");
    return rows.empty() || !rows.back()[0] ? "<missing>" : *rows.back()[0];
  }
};

// ---- A SIGKILL between the acknowledgement and the delivery -------------------------

struct CrashCase {
  const char* name;
  bool after_outcome;  // killed once the send's flag read 2, else while it is still 1
};

void PrintTo(const CrashCase& c, std::ostream* os) { *os << c.name; }

class CrashBeforeDelivery : public Durability, public ::testing::WithParamInterface<CrashCase> {};

TEST_P(CrashBeforeDelivery, MessageToOwnNumberArrivesExactlyOnce) {
  // A long latency: the outcome comes 1.5 s after the command, the message 1.5 s later.
  const std::vector<std::string> options{"--latency-ms", "1500"};
  start(options);
  struct stat st{};
  ASSERT_EQ(::stat(network_db().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  std::unique_ptr<e2e::Child> sender;
  if (GetParam().after_outcome) {
    e2e::Result handed =
        ctl({"sms", "send", "--no-wait", "--to", kOwnNumber, "--text", "kept across a crash"});
    ASSERT_EQ(handed.status, 0) << handed.err;
    ASSERT_TRUE(eventually([&] { return param("sms_send_flag") == "2"; }));  // acknowledged
    kill_simulator();
    EXPECT_EQ(count(network_db(), "SELECT count(*) FROM pending WHERE kind = 'message'"), 1);
  } else {
    sender = std::make_unique<e2e::Child>(
        nuvctl_path(), std::vector<std::string>{"--root", dir(), "--timeout", "60", "sms", "send",
                                                "--to", kOwnNumber, "--text", "kept across a crash"});
    ASSERT_TRUE(eventually([&] {
      return count(commands_db(), "SELECT count(*) FROM pending WHERE kind = 'command'") == 1;
    }));
    kill_simulator();
    EXPECT_EQ(param("sms_send_flag"), "1");
  }
  EXPECT_EQ(received_from(kOwnNumber), 0);

  start(options);
  if (sender) {
    const e2e::Result& s = sender->finish();
    EXPECT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find("1 receiver reached"), std::string::npos) << s.out;
  }
  ASSERT_TRUE(eventually([&] { return received_from(kOwnNumber) > 0 && pending() == 0; }));
  EXPECT_EQ(received_from(kOwnNumber), 1);
  EXPECT_EQ(count(sms_db(), "SELECT count(*) FROM sms WHERE Tag = 2"), 1);  // one sent copy
  EXPECT_EQ(stop(SIGTERM), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Kill, CrashBeforeDelivery,
    ::testing::Values(CrashCase{"AfterTheFlagRead2", true}, CrashCase{"BeforeTheOutcome", false}),
    [](const ::testing::TestParamInfo<CrashCase>& i) { return std::string(i.param.name); });

// ---- A full disk ------------------------------------------------------------------------

// A tmpfs of 1 MB over the device root, unmounted at the end.
class TinyDisk : public Durability {
 protected:
  void prepare() override {
    Durability::prepare();
    if (HasFatalFailure()) return;
    if (::mount("tmpfs", dir().c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
  }
  void TearDown() override {
    stop(SIGKILL);  // before its file system goes
    if (mounted_) ::umount2(dir().c_str(), MNT_DETACH);
  }
  bool mounted_ = false;
};

TEST_F(TinyDisk, ReserveLetsDeletesRunAndTheDeviceRecovers) {
  start({"--latency-ms", "20"});
  struct stat st{};
  ASSERT_EQ(::stat(reserve_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 256 * 1024);
  EXPECT_GE(st.st_blocks * 512, 256 * 1024);  // real bytes, not a hole

  std::map<std::string, std::string> before;
  for (const auto& row : nuvtest::sql_rows(sms_db(), "SELECT DISTINCT Param_Name FROM param")) {
    before[*row[0]] = param(*row[0]);
  }

  // Messages of five parts until the disk takes no more.
  std::string text(750, 'x');
  e2e::Result last;
  int stored = 0;
  for (; stored < 400; ++stored) {
    last = inject("+4917099999", text + std::to_string(stored));
    if (last.status != 0) break;
  }
  ASSERT_LT(stored, 400) << "the disk never filled";
  EXPECT_NE(last.err.find("full"), std::string::npos) << last.err;
  EXPECT_TRUE(logged("disk full"));
  EXPECT_FALSE(e2e::file_exists(reserve_file()));
  EXPECT_EQ(nuvtest::integrity(sms_db()), "ok");
  EXPECT_EQ(param("nv_full_flag"), "TRUE");
  for (const auto& [name, value] : before) {
    EXPECT_NE(param(name), "<missing>") << name;
    if (name == "sca" || name == "valid" || name == "report_switch" || name == "sms_ready_flag") {
      EXPECT_EQ(param(name), value) << name;
    }
  }

  // A few by id, then all the rest at once (more than the reserve holds for a journal).
  auto ids = nuvtest::sql_rows(sms_db(), "SELECT Id FROM sms ORDER BY Id LIMIT 3");
  ASSERT_EQ(ids.size(), 3u);
  for (const std::vector<std::string>& del :
       {std::vector<std::string>{"sms", "delete", *ids[0][0], *ids[1][0], *ids[2][0]},
        std::vector<std::string>{"sms", "delete", "--tag", "1", "--store", "device"}}) {
    e2e::Result r = ctl(del);
    EXPECT_EQ(r.status, 0) << del.back() << ": " << r.err;
    EXPECT_EQ(nuvtest::integrity(sms_db()), "ok");
  }
  EXPECT_EQ(param("nv_full_flag"), "FALSE");

  // The device works again: a received message, and a send that comes back.
  e2e::Result in = inject("+4917088888", "room again");
  EXPECT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(received_from("+4917088888"), 1);
  e2e::Result sent = ctl({"sms", "send", "--to", kOwnNumber, "--text", "back"});
  EXPECT_EQ(sent.status, 0) << sent.err;
  EXPECT_TRUE(eventually([&] { return received_from(kOwnNumber) == 1; }));
  EXPECT_EQ(nuvtest::integrity(sms_db()), "ok");
}

// ---- A lock held longer than the library's one retry ----------------------------------

TEST_F(Durability, MessageArrivingWhileSmsDbIsLockedIsStoredOnce) {
  start({"--latency-ms", "20"});
  {
    nuvtest::LockHolder lock(sms_db(), 2500);
    e2e::Result in = inject("+4917012345", "while locked");
    EXPECT_EQ(in.status, 0) << in.err;
  }  // the lock is gone
  ASSERT_TRUE(eventually([&] { return received_from("+4917012345") > 0 && pending() == 0; }));
  EXPECT_EQ(received_from("+4917012345"), 1);
  EXPECT_EQ(nuvtest::integrity(sms_db()), "ok");
}

}  // namespace
