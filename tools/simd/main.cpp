// nuv-simd: the device simulator. Plays the WMS, PBM and USSD services (and the IPC
// server of module 17) under a root folder, as the device's own services do.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <string>

#include "tools/common/root.h"
#include "tools/common/sim_model.h"
#include "tools/simd/daemon.h"
#include "tools/simd/device_root.h"
#include "tools/simd/log.h"
#include "tools/simd/network.h"

int main(int argc, char** argv) {
  CLI::App app{"nuv-simd: device simulator playing the WMS, PBM and USSD services"};
  std::string root_option;
  simd::Settings settings;
  bool quiet = false;
  app.add_option("--root", root_option,
                 "device root folder (default: $NUVWMS_ROOT, else ~/.local/state/nuv-simd)");
  app.add_flag("--quiet", quiet, "do not log what the simulator does");
  CLI11_PARSE(app, argc, argv);
  simd::set_quiet(quiet);

  std::string root = nuvsim::resolve_root(root_option);
  simd::DeviceRoot device;
  std::string error;
  if (!device.prepare(root, error)) {
    std::fprintf(stderr, "nuv-simd: %s\n", error.c_str());
    return 1;
  }
  simd::Daemon daemon;
  if (!daemon.catch_signals(error)) {
    std::fprintf(stderr, "nuv-simd: %s\n", error.c_str());
    return 1;
  }
  simd::say("root %s", root.c_str());
  int sig = daemon.run();
  simd::say("stopping on %s", sig == SIGINT ? "SIGINT" : "SIGTERM");
  return 0;
}
