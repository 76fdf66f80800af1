// nuv-simd --gammurc on gammu's dummy phone, as a user runs it: messages put into the
// phone's inbox with the gammu command (before the start and while it runs) are stored
// once and leave the phone, also across a SIGKILL; a send goes out through the phone.
// Skipped when nuv-simd is built without modem support or the gammu command is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_process.h"
#include "tests/e2e/simulator_fixture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using e2e::Child;
using e2e::Result;

bool have_gammu() { return e2e::run("gammu", {"--version"}).status == 0; }

class ModemDummyTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    if (!e2e::tools_built()) GTEST_SKIP() << "the tools are not built";
    if (!have_gammu()) GTEST_SKIP() << "no gammu command";
    phone_ = root_.dir() + "/phone";
    rc_ = root_.dir() + "/gammurc";
    ::mkdir(phone_.c_str(), 0770);
    std::ofstream(rc_) << "[gammu]\nmodel = dummy\nconnection = none\ndevice = " << phone_ << "\n";
    Result probe = e2e::run(e2e::simd_path(), {"--root", root_.dir() + "/probe", "--gammurc", "/nonexistent/file"});
    if (probe.status != 2) GTEST_SKIP() << "nuv-simd takes no --gammurc";
  }
  void TearDown() override { stop(); }

  void start() {
    simd_ = std::make_unique<Child>(e2e::simd_path(), std::vector<std::string>{
        "--root", root_.dir(), "--gammurc", rc_, "--modem-poll-ms", "50", "--library-log", "off"});
    ASSERT_TRUE(simd_->wait_for_output("wms: ready (the modem answers)", 30000)) << simd_->result().out;
  }
  void stop(int sig = SIGTERM) {
    if (!simd_) return;
    simd_->signal(sig);
    simd_->finish();
    simd_.reset();
  }
  void save(const std::string& from, const std::string& text) {
    Result r = e2e::run("gammu", {"-c", rc_, "savesms", "TEXT", "-folder", "1", "-unread", "-sender", from,
                                  "-len", "400", "-textutf8", text});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
  }
  long long rows(const std::string& where) {
    return nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM sms WHERE " + where);
  }
  // Waits (pumping the program's output) until `where` counts `n` rows.
  bool wait_rows(const std::string& where, long long n) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (e2e::file_exists(root_.sms_db()) && rows(where) == n) return true;
      simd_->pump(20);
    }
    return false;
  }
  size_t on_phone() {
    Result r = e2e::run("gammu", {"-c", rc_, "getallsms"});
    size_t n = 0;
    for (size_t at = r.out.find("Location "); at != std::string::npos; at = r.out.find("Location ", at + 1)) ++n;
    return n;
  }

  std::string phone_, rc_;
  std::unique_ptr<Child> simd_;
};

TEST_F(ModemDummyTest, MessagesOfThePhoneAreStoredOnceAndLeaveIt) {
  save("+4917011", "before the start");
  save("+4917022", std::string(200, 'L'));  // two parts
  start();
  ASSERT_TRUE(wait_rows("Number = '+4917022' AND Cc_Total = 2 AND Content1 IS NOT NULL AND Content2 IS NOT NULL", 1))
      << simd_->result().out;
  EXPECT_EQ(rows("Tag = 1"), 2);
  save("+4917033", "while it runs");
  ASSERT_TRUE(wait_rows("Tag = 1", 3)) << simd_->result().out;
  // Deleted from the phone once stored.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (on_phone() != 0 && std::chrono::steady_clock::now() < end) simd_->pump(50);
  EXPECT_EQ(on_phone(), 0u);

  // Killed and started again: what it stored stays stored once.
  stop(SIGKILL);
  save("+4917044", "after the kill");
  start();
  ASSERT_TRUE(wait_rows("Tag = 1", 4)) << simd_->result().out;
  EXPECT_EQ(rows("Number = '+4917044'"), 1);

  Result sent = e2e::run(e2e::nuvctl_path(), {"--root", root_.dir(), "--timeout", "30", "sms", "send",
                                              "--to", "+4917099", "--text", "out through the phone"});
  EXPECT_EQ(sent.status, 0) << sent.out << sent.err;
  EXPECT_EQ(rows("Tag = 2 AND Number = '+4917099'"), 1);
}

}  // namespace
