// nuvctl: the command-line client of the device's SMS, phonebook and USSD services. It
// speaks only through libnuvwms's exported functions, against a device or nuv-simd.
//
// Exit status: 0 success; 1 the command failed (one line on standard error says why);
// 2 bad arguments (one line on standard error; --help shows the usage).
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "tools/common/help.h"
#include "tools/nuvctl/commands.h"
#include "tools/nuvctl/io.h"
#include "tools/nuvctl/text.h"

namespace {

// The longest wait nuvctl accepts: one day.
constexpr double kMaxTimeoutSeconds = 86400.0;

// --timeout: a number of seconds above 0 and at most a day (not NaN, not infinite).
std::string check_timeout(const std::string& text) {
  char* end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  bool number = end != text.c_str() && *end == '\0';
  if (!number || !std::isfinite(v) || v <= 0.0 || v > kMaxTimeoutSeconds) {
    return "must be a number of seconds above 0 and at most 86400 (one day), not \"" + text + "\"";
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"nuvctl: command-line client of the SMS, phonebook and USSD services", "nuvctl"};
  nuv::tools::set_up_help(app, "nuvctl");
  app.footer(
      "The device root is --root, else $NUVWMS_ROOT, else the simulator's default\n"
      "(~/.local/state/nuv-simd). Results are tables, or JSON with --json.\n"
      "The outcome of a command comes back in flags of the device's databases that every\n"
      "client of the service shares: nuvctl keeps its own commands apart with a lock\n"
      "(.nuvctl.lock beside each database), but other programs that send commands to the\n"
      "same service at the same time can still take or change an outcome nuvctl waits for.");
  // Every usage error is one line on standard error.
  app.failure_message([](const CLI::App*, const CLI::Error& e) {
    std::string what = e.what();
    for (char& c : what) {
      if (c == '\n') c = ' ';
    }
    return "nuvctl: " + ctl::shown(what) + " (see --help)\n";
  });
  app.require_subcommand(1);
  // The global options may also follow the subcommands (inherited by every subcommand).
  app.fallthrough();
  ctl::Options& o = ctl::options();
  app.add_option("--root", o.root, "device root folder (as given to nuv-simd)");
  app.add_flag("--json", o.json, "print results as JSON");
  CLI::Option* timeout = app.add_option("--timeout", o.timeout_s,
                                        "seconds to wait for a service's outcome (above 0, at most a day)")
                             ->check(CLI::Validator(check_timeout, "SECONDS"))
                             ->capture_default_str();
  app.add_option("--library-log", o.library_log, "append the library's own log lines to FILE");
  app.add_flag("--verbose", o.library_stderr, "leave the library's log lines on standard error");

  ctl::Action action;
  ctl::add_status_command(app, action);
  ctl::add_sms_commands(app, action);
  ctl::add_pbm_commands(app, action);
  ctl::add_vcard_commands(*app.get_subcommand("pbm"), action);
  ctl::add_ussd_commands(app, action);
  ctl::add_wap_commands(app, action);
  ctl::add_watch_command(app, action);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help answers 0 (when the help could be written); every other parse error is a bad
    // argument.
    errno = 0;
    if (app.exit(e) != 0) return 2;
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      std::fprintf(stderr, "nuvctl: write error%s%s\n", errno != 0 ? ": " : "",
                   errno != 0 ? std::strerror(errno) : "");
      return 1;
    }
    return 0;
  }
  o.timeout_given = timeout->count() > 0;

  std::string error;
  if (!ctl::redirect_library_output(error)) {
    std::fprintf(stderr, "nuvctl: %s\n", error.c_str());
    return 1;
  }
  try {
    if (action) action();
    ctl::finish_output();
  } catch (const ctl::Failure& f) {
    // A cause may quote text from the device or the command line: shown safely.
    std::fprintf(ctl::err(), "nuvctl: %s\n", ctl::shown(f.what()).c_str());
    return f.status();
  } catch (const std::exception& e) {
    std::fprintf(ctl::err(), "nuvctl: %s\n", ctl::shown(e.what()).c_str());
    return 1;
  }
  return 0;
}
