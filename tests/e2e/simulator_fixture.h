// A running nuv-simd in the test's own root, and nuvctl and `nuv-simd inject` against it,
// for the end-to-end tests: the simulator itself (Simulator, started and stopped as a
// test needs) and the fixture that starts one for each test (SimulatorTest).
#ifndef NUVWMS_TESTS_E2E_SIMULATOR_FIXTURE_H
#define NUVWMS_TESTS_E2E_SIMULATOR_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/e2e_process.h"
#include "tests/support/test_root.h"

namespace e2e {

// The simulated subscriber's own number: a message sent to it comes back as received.
inline constexpr char kOwnNumber[] = "+15550100";

inline std::string simd_path() { return build_path("tools/nuv-simd"); }
inline std::string nuvctl_path() { return build_path("tools/nuvctl"); }
inline std::string client_path() { return build_path("tests/e2e/nuv_e2e_client"); }
inline bool tools_built() { return file_exists(simd_path()) && file_exists(nuvctl_path()); }

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Waits (polling) until `done` holds; false when it still does not after `limit_ms`, a
// limit that only catches a hang.
template <class Done>
bool eventually(Done done, int limit_ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// nuvctl with `args` against the services under `root`, waiting at most `timeout` seconds.
inline Result nuvctl(const std::string& root, std::vector<std::string> args, const char* timeout = "60") {
  args.insert(args.begin(), {"--root", root, "--timeout", timeout});
  return run(nuvctl_path(), args);
}

// nuv-simd under a root folder, started (again) and stopped as a test needs. Its output
// is read all along: the simulator logs every command and the library it uses every
// call, and it would stop once its pipes were full.
class Simulator {
 public:
  explicit Simulator(std::string root) : root_(std::move(root)) {}
  ~Simulator() { stop(SIGKILL); }
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  const std::string& root() const { return root_; }
  bool running() const { return child_ != nullptr; }

  // Starts it with `options` and waits until it listens (a fatal failure when it does not).
  void start(const std::vector<std::string>& options) {
    std::vector<std::string> args{"--root", root_};
    args.insert(args.end(), options.begin(), options.end());
    {
      std::lock_guard<std::mutex> hold(mutex_);
      child_ = std::make_unique<Child>(simd_path(), args);
    }
    ASSERT_TRUE(child_->wait_for_output("listening on", 60000)) << child_->result().err;
    reading_ = true;
    reader_ = std::thread([this] {
      while (reading_) {
        {
          std::lock_guard<std::mutex> hold(mutex_);
          for (int k = 0; k < 16; ++k) child_->pump(0);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }

  // Ends it with `sig`: its exit status, -1 when it was not running. What it wrote stays
  // readable until it starts again.
  int stop(int sig) {
    if (!child_) return -1;
    reading_ = false;
    if (reader_.joinable()) reader_.join();
    child_->signal(sig);
    std::lock_guard<std::mutex> hold(mutex_);
    last_ = child_->finish();
    child_.reset();
    return last_.status;
  }

  // What it has written so far.
  std::string out() {
    std::lock_guard<std::mutex> hold(mutex_);
    return child_ ? child_->result().out : last_.out;
  }
  std::string err() {
    std::lock_guard<std::mutex> hold(mutex_);
    return child_ ? child_->result().err : last_.err;
  }
  // Whether its output holds `needle`, waiting for it up to `limit_ms`.
  bool says(const std::string& needle, int limit_ms = 60000) {
    return eventually([&] { return out().find(needle) != std::string::npos; }, limit_ms);
  }

  Result ctl(std::vector<std::string> args, const char* timeout = "60") const {
    return nuvctl(root_, std::move(args), timeout);
  }

  // nuvctl --json ...: the parsed result (an empty object when it is none); the exit
  // status must be `status`.
  nlohmann::json ctl_json(std::vector<std::string> args, int status = 0) const {
    args.insert(args.begin(), "--json");
    Result r = ctl(args);
    EXPECT_EQ(r.status, status) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j.is_discarded() ? nlohmann::json::object() : j;
  }

  Result inject(std::vector<std::string> args, const char* timeout_ms = "60000") const {
    args.insert(args.begin(), {"--root", root_, "inject", "--timeout-ms", timeout_ms});
    return run(simd_path(), args);
  }

 private:
  std::string root_;
  std::unique_ptr<Child> child_;
  Result last_;
  std::mutex mutex_;
  std::thread reader_;
  std::atomic<bool> reading_{false};
};

// Each test in its own root with the simulator started there, and stopped with SIGTERM
// afterwards, which it must end on with status 0. A derived fixture sets in its
// constructor what it needs otherwise.
class SimulatorTest : public nuvtest::RootTest {
 protected:
  // `sub`: the simulator's root below the test's root (empty: the test's root itself).
  explicit SimulatorTest(const std::string& sub = "") : simd_(root_.dir() + sub) {}

  void SetUp() override {
    for (const std::string& program : programs_) {
      if (!file_exists(program)) GTEST_SKIP() << "the tools are not built";
    }
    prepare();
    if (IsSkipped() || !start_in_set_up_) return;
    std::vector<std::string> options{"--latency-ms", latency_ms_};
    options.insert(options.end(), options_.begin(), options_.end());
    simd_.start(options);
  }

  void TearDown() override {
    if (!simd_.running()) return;
    int status = simd_.stop(SIGTERM);
    EXPECT_EQ(status, 0) << simd_.out();
  }

  // Runs before the simulator starts: for fixtures that change the root first.
  virtual void prepare() {}

  Result ctl(std::vector<std::string> args, const char* timeout = "60") {
    return simd_.ctl(std::move(args), timeout);
  }
  nlohmann::json ctl_json(std::vector<std::string> args, int status = 0) {
    return simd_.ctl_json(std::move(args), status);
  }
  Result inject(std::vector<std::string> args, const char* timeout_ms = "60000") {
    return simd_.inject(std::move(args), timeout_ms);
  }

  std::vector<std::string> programs_{simd_path(), nuvctl_path()};  // skipped without them
  std::string latency_ms_ = "5";      // the simulator's answer time
  std::vector<std::string> options_;  // its other options
  bool start_in_set_up_ = true;       // false: the test starts it
  Simulator simd_;
};

}  // namespace e2e

#endif
