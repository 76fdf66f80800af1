// How nuvctl waits for an outcome: it polls the outcome flag and, while it waits for the
// SMS service, listens to the service's indications, which only make it look at the
// flag sooner. So a wait ends at the outcome the flag holds whether the indications
// never come (an IPC server that stays silent) or come all the time without an outcome
// behind them (one that floods its clients); the other end-to-end tests wait with the
// simulator's own indications.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nuv_ipc_server.h"
#include "tests/e2e/e2e_process.h"
#include "tests/support/test_root.h"

namespace {

const char kOwnNumber[] = "+15550100";

std::string simd_path() { return e2e::build_path("tools/nuv-simd"); }
std::string nuvctl_path() { return e2e::build_path("tools/nuvctl"); }

struct Case {
  std::vector<std::string> args;
  int status;
  const char* out;  // in standard output (status 0) or standard error
};

// The commands whose waits listen to the indications, with the outcome each must end at.
std::vector<Case> waits() {
  return {
      {{"sms", "send", "--to", kOwnNumber, "--text", "back to me"}, 0, "sent: 1 receiver reached, 0 failed"},
      {{"sms", "send", "--to", "000555", "--text", "refused"}, 1, "the message was not sent"},
      {{"sms", "save", "--to", kOwnNumber, "--text", "a draft"}, 0, "saved: 1 copy, 0 failed"},
      {{"sms", "delete", "--all"}, 0, "deleted"},
      {{"--timeout", "0.3", "sms", "reports", "--wait"}, 1, "no status report within 0.3 s"},
  };
}

class NuvctlWait : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    if (!e2e::file_exists(simd_path()) || !e2e::file_exists(nuvctl_path())) {
      GTEST_SKIP() << "the tools are not built";
    }
    // Long enough that every command below waits, polling, for its outcome.
    simd_ = std::make_unique<e2e::Child>(simd_path(),
                                         std::vector<std::string>{"--root", root_.dir(), "--latency-ms", "300"});
    ASSERT_TRUE(simd_->wait_for_output("listening on", 60000)) << simd_->result().err;
  }

  void TearDown() override {
    if (!simd_) return;
    simd_->signal(SIGTERM);
    const e2e::Result& r = simd_->finish();
    EXPECT_EQ(r.status, 0) << r.out;
  }

  std::vector<std::string> ctl_args(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root_.dir(), "--timeout", "60"});
    return args;
  }

  // Runs each case while `server` is the IPC server nuvctl reaches: nuvctl registers
  // with it during the wait, and the wait still ends at the flag's outcome.
  void run_cases(nuv::ipc::Server& server, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string command;
      for (const std::string& a : c.args) command += " " + a;
      SCOPED_TRACE("nuvctl" + command);
      e2e::Child ctl(nuvctl_path(), ctl_args(c.args));
      EXPECT_TRUE(server.wait_for_clients(1, 20000)) << "nuvctl did not listen while it waited";
      const e2e::Result& r = ctl.finish();
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.out), std::string::npos) << r.out << r.err;
      // Its client is gone once nuvctl has ended.
      EXPECT_TRUE(server.wait_for_clients(0, 20000));
    }
  }

  std::unique_ptr<e2e::Child> simd_;
};

// An IPC server that welcomes nuvctl and never sends an indication: every wait ends by
// polling, at the same outcomes and with the same time-outs.
TEST_F(NuvctlWait, LostIndicationsEndByPolling) {
  nuv::ipc::Server silent;  // takes the IPC socket's path over from the simulator's
  ASSERT_TRUE(silent.ok());
  run_cases(silent, waits());
}

// An IPC server that sends "send finished" all the time: nuvctl looks at the flag each
// time and goes on waiting until the flag holds the outcome.
TEST_F(NuvctlWait, IndicationsAreOnlyAHint) {
  nuv::ipc::Server flood;
  ASSERT_TRUE(flood.ok());
  std::atomic<bool> stop{false};
  std::thread pusher([&] {
    while (!stop) {
      flood.push_all(0, nuv::ipc::make_payload({1, 3, 0}));
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  run_cases(flood, waits());
  stop = true;
  pusher.join();
}

// Ctrl-C ends a wait that listens to the indications, as any other wait.
TEST_F(NuvctlWait, InterruptedWhileListening) {
  nuv::ipc::Server silent;
  ASSERT_TRUE(silent.ok());
  e2e::Child ctl(nuvctl_path(), ctl_args({"sms", "new", "--wait"}));
  ASSERT_TRUE(silent.wait_for_clients(1, 20000));
  ctl.signal(SIGINT);
  const e2e::Result& r = ctl.finish();
  EXPECT_EQ(r.status, 130) << r.err;
  EXPECT_NE(r.err.find("interrupted while waiting for a new message"), std::string::npos) << r.err;
}

}  // namespace
