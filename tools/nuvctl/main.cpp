// nuvctl: the command-line client of the device's SMS, phonebook and USSD services. It
// speaks only through libnuvwms's exported functions, against a device or nuv-simd.
//
// Exit status: 0 success; 1 the command failed (one line on standard error says why);
// 2 bad arguments (with usage text).
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "tools/common/help.h"
#include "tools/nuvctl/commands.h"
#include "tools/nuvctl/io.h"

int main(int argc, char** argv) {
  CLI::App app{"nuvctl: command-line client of the SMS, phonebook and USSD services", "nuvctl"};
  nuv::tools::set_up_help(app, "nuvctl");
  app.footer(
      "The device root is --root, else $NUVWMS_ROOT, else the simulator's default\n"
      "(~/.local/state/nuv-simd). Results are tables, or JSON with --json.");
  app.require_subcommand(1);
  // The global options may also follow the subcommands (inherited by every subcommand).
  app.fallthrough();
  ctl::Options& o = ctl::options();
  app.add_option("--root", o.root, "device root folder (as given to nuv-simd)");
  app.add_flag("--json", o.json, "print results as JSON");
  CLI::Option* timeout = app.add_option("--timeout", o.timeout_s,
                                        "seconds to wait for a service's outcome")
                             ->check(CLI::Range(0.0, 3600.0))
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
    // --help answers 0; every other parse error is a bad argument.
    return app.exit(e) == 0 ? 0 : 2;
  }
  o.timeout_given = timeout->count() > 0;

  std::string error;
  if (!ctl::redirect_library_output(error)) {
    std::fprintf(stderr, "nuvctl: %s\n", error.c_str());
    return 1;
  }
  try {
    if (action) action();
  } catch (const ctl::Failure& f) {
    std::fprintf(ctl::err(), "nuvctl: %s\n", f.what());
    return f.status();
  } catch (const std::exception& e) {
    std::fprintf(ctl::err(), "nuvctl: %s\n", e.what());
    return 1;
  }
  std::fflush(ctl::out());
  return 0;
}
