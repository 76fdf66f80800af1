// A running nuv-simd in the test's own root, and nuvctl and `nuv-simd inject` against it,
// for the end-to-end tests of the tools' user-facing behaviour.
#ifndef NUVWMS_TESTS_E2E_SIMULATOR_FIXTURE_H
#define NUVWMS_TESTS_E2E_SIMULATOR_FIXTURE_H

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_process.h"
#include "tests/support/test_root.h"

namespace e2e {

inline std::string simd_path() { return build_path("tools/nuv-simd"); }
inline std::string nuvctl_path() { return build_path("tools/nuvctl"); }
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

class SimulatorTest : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    if (!tools_built()) GTEST_SKIP() << "the tools are not built";
    std::vector<std::string> args{"--root", root_.dir(), "--latency-ms", "5"};
    args.insert(args.end(), simulator_options().begin(), simulator_options().end());
    simd_ = std::make_unique<Child>(simd_path(), args);
    ASSERT_TRUE(simd_->wait_for_output("listening on", 60000)) << simd_->result().err;
    // The simulator logs every command, and the library it uses logs every call: its pipes
    // are read all along, or it would stop once they are full.
    reader_ = std::thread([this] {
      while (!stop_reading_) simd_->pump(50);
    });
  }

  void TearDown() override {
    if (!simd_) return;
    stop_reading_ = true;
    if (reader_.joinable()) reader_.join();
    simd_->signal(SIGTERM);
    EXPECT_EQ(simd_->finish().status, 0) << simd_->result().out;
  }

  // Extra options of the simulator, for fixtures that need another model.
  virtual const std::vector<std::string>& simulator_options() {
    static const std::vector<std::string> none;
    return none;
  }

  Result ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root_.dir(), "--timeout", "60"});
    return run(nuvctl_path(), args);
  }

  // nuvctl --json ...: the parsed result; the exit status must be `status`.
  nlohmann::json ctl_json(std::vector<std::string> args, int status = 0) {
    args.insert(args.begin(), "--json");
    Result r = ctl(args);
    EXPECT_EQ(r.status, status) << r.err;
    nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
  }

  Result inject(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root_.dir(), "inject", "--timeout-ms", "60000"});
    return run(simd_path(), args);
  }

  std::unique_ptr<Child> simd_;
  std::thread reader_;
  std::atomic<bool> stop_reading_{false};
};

}  // namespace e2e

#endif
