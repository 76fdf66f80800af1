// nuvctl: the command-line client of the device's SMS, phonebook and USSD services. It
// speaks only through libnuvwms's exported functions, against a device or nuv-simd.
//
// Exit status: 0 success; 1 the command failed (one line on standard error says why);
// 2 bad arguments (one line on standard error; --help shows the usage); 130 interrupted
// (Ctrl-C; 143 for SIGTERM). With --json every failure is also one JSON object on standard
// output, {"error": {"code": ..., "message": ...}}, or the "error" of the result printed.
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
#include "tools/common/usage_error.h"
#include "tools/nuvctl/commands.h"
#include "tools/client/io.h"
#include "tools/client/text.h"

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

// Whether --json is among the arguments (for a failure of the parse itself).
bool json_asked(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--json") == 0) return true;
  }
  return false;
}

// The failure as --json shows it, on nuvctl's standard output.
void print_json_failure(const char* code, const std::string& message) {
  std::fprintf(ctl::out(), "%s\n",
               ctl::json_text(ctl::error_json(code, message), ctl::options().json_lines ? -1 : 2).c_str());
  std::fflush(ctl::out());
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
  app.require_subcommand(1);
  // The global options may also follow the subcommands (inherited by every subcommand).
  app.fallthrough();
  ctl::Options& o = ctl::options();
  CLI::Option* root = app.add_option("--root", o.root, "device root folder (as given to nuv-simd), absolute");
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
    // Every parse error but --help and --version is a bad argument: one line, status 2.
    std::string text;
    int status = nuv::tools::finish_parse_error(app, e, "nuvctl", text);
    if (status == 2 && json_asked(argc, argv)) print_json_failure(ctl::code::kBadArgument, text);
    return status;
  }
  o.timeout_given = timeout->count() > 0;
  o.root_given = root->count() > 0;
  ctl::catch_interrupts();
  ctl::use_utf8_ctype();

  std::string error;
  if (!ctl::redirect_library_output(error)) {
    std::fprintf(stderr, "nuvctl: %s\n", error.c_str());
    if (o.json) print_json_failure(ctl::code::kFailed, error);
    return 1;
  }
  try {
    if (action) action();
    ctl::finish_output();
  } catch (const ctl::Failure& f) {
    // A cause may quote text from the device or the command line: shown safely. (An
    // ended watch has nothing to say.)
    if (*f.what() != '\0') {
      std::fprintf(ctl::err(), "nuvctl: %s\n", ctl::shown(f.what()).c_str());
      if (o.json && !ctl::result_printed()) print_json_failure(f.code(), f.what());
    }
    return f.status();
  } catch (const std::exception& e) {
    std::fprintf(ctl::err(), "nuvctl: %s\n", ctl::shown(e.what()).c_str());
    if (o.json && !ctl::result_printed()) print_json_failure(ctl::code::kFailed, e.what());
    return 1;
  }
  return 0;
}
