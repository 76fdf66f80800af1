// nuv-simd: the device's services on a simulated network or a modem. Runs the WMS, PBM
// and USSD services (and the IPC server of module 17) under a root folder, as the
// device's own services do, with a small model of a network and a SIM card behind them
// or a real phone or modem through libgammu (--gammurc). The name stays: it began as the
// device simulator, and scripts, packages and the manual know it by it.
//
//   nuv-simd [--root DIR] [model options]     run until SIGINT or SIGTERM
//   nuv-simd inject sms|report|wap ...        hand inbound traffic to a running simulator
//
// Exit status: 0 success; 1 failure (one line on standard error says why); 2 bad arguments
// (one line, and the help to look at).
#include <CLI/CLI.hpp>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "tools/common/help.h"
#include "tools/common/root.h"
#include "tools/common/usage_error.h"
#include "tools/common/sim_model.h"
#include "tools/simd/program/control.h"
#include "tools/simd/plumbing/daemon.h"
#include "tools/simd/plumbing/device_root.h"
#include "tools/simd/radios/gammu/gammu_radio.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/plumbing/indications.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/plumbing/modem_status_file.h"
#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"
#include "tools/simd/services/pbm_service.h"
#include "tools/simd/services/radio_link.h"
#include "tools/simd/radios/sim/sim_radio.h"
#include "tools/simd/services/ussd_service.h"
#include "tools/simd/services/wms_service.h"
#ifdef NUV_SIMD_HAVE_GAMMU
#include <gammu-misc.h>
#endif

namespace {

int fail(const std::string& what) {
  std::fprintf(stderr, "nuv-simd: %s\n", what.c_str());
  return 1;
}

// Bad arguments: one line and exit status 2.
int usage(const std::string& what) {
  std::fprintf(stderr, "nuv-simd: %s\n", what.c_str());
  return 2;
}

// The name of the first argument that is not valid UTF-8 (they travel as JSON), with the
// offset of its first bad byte; empty when all are valid.
std::string bad_utf8(std::initializer_list<std::pair<const char*, const std::string*>> args) {
  for (const auto& [name, value] : args) {
    size_t at = simd::invalid_utf8_at(*value);
    if (at != std::string::npos) {
      return std::string(name) + " is not valid UTF-8 (byte " + std::to_string(at + 1) + ")";
    }
  }
  return {};
}

// Where the library's own lines go: --library-log FILE|stderr|off, else $NUVWMS_LOG when
// set, else a file under the root. The library reads NUVWMS_LOG at its first line, so this
// runs before any library call. Returns the destination to tell on start.
std::string direct_library_log(const std::string& option, const std::string& root) {
  std::string target = option;
  if (target.empty()) {
    const char* env = std::getenv("NUVWMS_LOG");
    target = env != nullptr && *env != '\0' ? env : root + nuvsim::kLogDir + "/library.log";
  } else if (target != "stderr" && target != "off" && target[0] != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) target = std::string(cwd) + "/" + target;
  }
  ::setenv("NUVWMS_LOG", target.c_str(), 1);
  return target;
}

int run(const std::string& root, simd::Settings settings, const std::string& library_log,
        const simd::ModemOptions& modem) {
  simd::DeviceRoot device;
  std::string error;
  if (!device.prepare(root, error)) return fail(error);
  simd::Daemon daemon;
  if (!daemon.catch_signals(error)) return fail(error);
  simd::say("root %s", root.c_str());
  if (library_log == "off") {
    simd::say("library log lines: off");
  } else {
    simd::say("library log lines: %s", library_log == "stderr" ? "standard error" : library_log.c_str());
  }

  simd::Indications indications;
  if (!indications.start(error)) simd::say("ipc: %s", error.c_str());
  // With a modem the services start not ready and become ready with it.
  const bool started = settings.ready_at_start;
  if (!modem.gammurc.empty()) settings.ready_at_start = false;
  simd::WmsService wms(settings, daemon.scheduler(), indications);
  simd::PbmService pbm(settings, daemon.scheduler());
  simd::UssdService ussd(settings, daemon.scheduler());
  // The network behind the services: a modem, or the simulated one.
  std::unique_ptr<simd::Radio> radio;
  simd::SimRadio* simulated = nullptr;  // what `inject` hands in goes to it
  if (!modem.gammurc.empty()) {
    radio = simd::make_gammu_radio(modem);
    if (!radio) return fail("built without modem support (libgammu): --gammurc cannot be used");
  } else {
    auto sim = std::make_unique<simd::SimRadio>(settings);
    simulated = sim.get();
    radio = std::move(sim);
  }
  // Every call to the radio is made on its own thread.
  simd::RadioThread radio_thread(*radio, daemon.mailbox());
  wms.attach(&radio_thread, started);
  pbm.attach(&radio_thread, started);
  ussd.attach(&radio_thread);
  constexpr size_t kReadCapacity = 16384;  // larger than every command buffer
  bool ok =
      daemon.listen("wms", device.path(nuvsim::kWmsSocket), kReadCapacity,
                    [&wms](const simd::Datagram& d) { wms.on_datagram(d); }, error) &&
      daemon.listen("pbm", device.path(nuvsim::kPbmSocket), kReadCapacity,
                    [&pbm](const simd::Datagram& d) { pbm.on_datagram(d); }, error) &&
      daemon.listen("ussd", device.path(nuvsim::kUssdSocket), kReadCapacity,
                    [&ussd](const simd::Datagram& d) { ussd.on_datagram(d); }, error) &&
      daemon.listen(
          "control", device.path(nuvsim::kControlSocket), 65536,
          [&](const simd::Datagram& d) {
            // Answers go to the sender's address, now or (a WAP push) later.
            simd::Datagram to;
            to.from = d.from;
            to.from_length = d.from_length;
            simd::handle_control(std::string(d.bytes.begin(), d.bytes.end()), wms, simulated, radio_thread,
                                 [&daemon, to](const std::string& answer) {
                                   daemon.reply("control", to, answer);
                                 });
          },
          error);
  if (!ok) return fail(error);
  // The sockets are bound before a service says it is ready, so that a client that sees
  // the ready flag can send at once. A database that cannot be made is logged by its
  // service; the others still run.
  bool wms_up = wms.start();
  bool pbm_up = pbm.start();
  ussd.start();
  simd::RadioLink link(wms, &pbm, &ussd, settings, radio_thread);
  if (!radio_thread.start(link, error)) {
    if (wms_up) wms.stop();
    if (pbm_up) pbm.stop();
    return fail(error);
  }
  if (simulated != nullptr) {
    // What nuvctl status tells of the network: the simulated one has no modem to name.
    simd::ModemStatus status;
    status.simulated = true;
    status.sim = "ready";
    status.registration = "home";
    status.own_number = settings.own_number;
    status.phonebook_state = "read";
    simd::ModemStatusFile file(simd::modem_status_path(root));
    if (!file.write(status, error)) simd::say("modem.json: %s", error.c_str());
  }
  simd::say("listening on %s%s", root.c_str(), nuvsim::kSocketDir);
  int sig = daemon.run();
  simd::say("stopping on %s", sig == SIGINT ? "SIGINT" : "SIGTERM");
  // The call in progress is cut short and the radio's thread joined, within two seconds.
  radio_thread.stop();
  ::unlink(simd::modem_status_path(root).c_str());  // a stopped service tells nothing
  if (wms_up) wms.stop();
  if (pbm_up) pbm.stop();
  return 0;
}

// Whether a simulator takes datagrams on the control socket under `root`: a socket there
// that someone is bound to. Otherwise `why` says what is missing.
bool simulator_running(const std::string& root, std::string& why) {
  const std::string path = root + nuvsim::kControlSocket;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    why = "the root folder path is too long for the control socket";
    return false;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::string("no socket: ") + std::strerror(errno);
    return false;
  }
  int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  int e = errno;
  ::close(fd);
  if (rc == 0) return true;
  if (e == ENOENT || e == ECONNREFUSED || e == ENOTDIR) {
    why = "no simulator running at " + root + " (start one with: nuv-simd --root " + root + ")";
  } else {
    why = "the simulator's control socket " + path + " cannot be used: " + std::strerror(e);
  }
  return false;
}

int inject(const std::string& root, const nlohmann::json& request, int timeout_ms) {
  std::string reply, error;
  if (!simulator_running(root, error)) return fail(error);
  if (!simd::send_control(root, request.dump(), timeout_ms, reply, error)) return fail(error);
  nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
  if (answer.is_discarded() || !answer.is_object()) return fail("unreadable answer: " + reply);
  std::string detail = answer.value("detail", "");
  if (!answer.value("ok", false)) return fail(detail);
  std::printf("%s\n", detail.c_str());
  return 0;
}

// The line --version adds: the modem mode, with the version of the libgammu loaded.
std::string modem_support() {
#ifdef NUV_SIMD_HAVE_GAMMU
  return std::string("modem support: libgammu ") + GetGammuVersion();
#else
  return "modem support: none (built without libgammu)";
#endif
}

// The SIM's PIN from FILE, which only its owner may read or write (it holds a secret).
bool read_pin_file(const std::string& path, std::string& pin, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = "--pin-file " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  char buf[64] = {};
  ssize_t n = -1;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error = "--pin-file " + path + ": not a regular file";
  } else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    error = "--pin-file " + path + ": must belong to this user and be readable by its owner only (chmod 600)";
  } else {
    n = ::read(fd, buf, sizeof buf - 1);
    if (n < 0) error = "--pin-file " + path + ": " + std::strerror(errno);
  }
  ::close(fd);
  if (n < 0) return false;
  std::string text(buf, static_cast<size_t>(n));
  std::memset(buf, 0, sizeof buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  bool digits = text.size() >= 4 && text.size() <= 8 &&
                text.find_first_not_of("0123456789") == std::string::npos;
  if (!digits) {
    error = "--pin-file " + path + ": must hold the PIN alone, 4 to 8 digits";
    return false;
  }
  pin = text;
  return true;
}

int simd_main(int argc, char** argv) {
  CLI::App app{"nuv-simd: the device's services on a simulated network or a modem\n"
               "(the WMS, PBM and USSD services and the IPC server of module 17, under a root "
               "folder)",
               "nuv-simd"};
  nuv::tools::set_up_help(app, "nuv-simd", modem_support());
  app.footer("Without a subcommand the services run until SIGINT or SIGTERM, on the\n"
             "simulated network, or with --gammurc on the phone or modem it names.\n"
             "What it does goes to standard output; the library's own lines go to\n"
             "ROOT/var/log/nuv/library.log unless --library-log (or $NUVWMS_LOG) says otherwise.");
  // --root may also follow "inject".
  app.fallthrough();
  std::string root_option;
  simd::Settings settings;
  bool quiet = false;
  bool wait_for_start = false;
  std::string library_log;
  CLI::Option* root_given = app.add_option("--root", root_option,
                 "device root folder (default: $NUVWMS_ROOT, else ~/.local/state/nuv-simd)");
  app.add_flag("--quiet", quiet, "do not log what the simulator does");
  app.add_option("--library-log", library_log,
                 "where the library's own lines go: FILE (appended to), stderr or off "
                 "(default: $NUVWMS_LOG, else ROOT/var/log/nuv/library.log)");
  app.add_option("--own-number", settings.own_number, "the device's own number")
      ->capture_default_str();
  app.add_option("--fail-prefix", settings.fail_prefixes,
                 "receivers beginning with this prefix refuse messages (repeatable)")
      ->capture_default_str();
  app.add_option("--latency-ms", settings.latency_ms, "time from a command to its outcome")
      ->check(CLI::Range(0, 60000))
      ->capture_default_str();
  app.add_option("--sca", settings.sca, "service centre address until one is set")
      ->capture_default_str();
  app.add_option("--sim-sms-capacity", settings.sim_sms_capacity, "messages on the SIM card")
      ->check(CLI::Range(0, 255))
      ->capture_default_str();
  app.add_option("--pbm-sim-capacity", settings.pbm_sim_capacity, "entries of the SIM phonebook")
      ->check(CLI::Range(1, 500))
      ->capture_default_str();
  app.add_option("--sim-name-max", settings.sim_name_max, "longest name on the SIM")
      ->check(CLI::Range(1, 88))
      ->capture_default_str();
  app.add_option("--sim-number-max", settings.sim_number_max, "longest number on the SIM")
      ->check(CLI::Range(1, 42))
      ->capture_default_str();
  app.add_option("--seed", settings.seed, "varies the order in which parts arrive")
      ->capture_default_str();
  app.add_option("--reserve-kib", settings.reserve_kib,
                 "space kept back under the root, given back on a full disk so that deletes run")
      ->check(CLI::Range(0, 65536))
      ->capture_default_str();
  simd::ModemOptions modem;
  app.add_option("--gammurc", modem.gammurc,
                 "run the services on the phone or modem this gammu configuration names "
                 "(device, connection, model) instead of the simulated network")
      ->type_name("FILE")
      ->check(CLI::Validator(CLI::ExistingFile).description(""));
  app.add_option("--gammu-section", modem.section,
                 "section of --gammurc: 0 is [gammu], N is [gammuN]")
      ->type_name("N")
      ->check(CLI::Range(0, 1000))
      ->capture_default_str();
  app.add_option("--modem-poll-ms", modem.poll_ms,
                 "with --gammurc: read the modem's messages at least this often")
      ->type_name("MS")
      ->check(CLI::Range(1, 3600000))
      ->capture_default_str();
  std::string pin_file;
  app.add_option("--pin-file", pin_file,
                 "with --gammurc: the SIM's PIN, entered once when the SIM asks for it (never again "
                 "after the SIM refused it); the file must be readable by its owner only")
      ->type_name("FILE");
  app.add_flag("--wait-for-start", wait_for_start,
               "stay not ready until NUV_SMS_Init / NUV_PBM_CmdInit send their start commands");

  int timeout_ms = 5000;
  CLI::App* inj = app.add_subcommand("inject", "hand inbound traffic to the running simulator");
  inj->add_option("--timeout-ms", timeout_ms, "how long to wait for the simulator's answer")
      ->capture_default_str();
  inj->require_subcommand(1);
  nlohmann::json request;
  std::string from = "+4917012345", text, store = "device", number, hex;
  int ref = 0, segment = 100;
  CLI::App* sms = inj->add_subcommand("sms", "a received message (split and shuffled as a network does)");
  sms->add_option("--from", from, "sender")->capture_default_str();
  sms->add_option("--text", text, "the text, UTF-8")->required();
  // "nv", the name of the old spelling, is still taken for the device's store.
  sms->add_option("--store", store, "the store the message is put in")
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            if (v == "device" || v == "sim" || v == "nv") return {};
            return "unknown store '" + v + "': give device (the device's own memory) or sim";
          },
          "{device,sim}"))
      ->capture_default_str();
  CLI::App* report = inj->add_subcommand("report", "a delivery status report");
  report->add_option("--number", number, "the receiver the report concerns")->required();
  CLI::App* wap = inj->add_subcommand("wap", "a WAP push, stored in segments");
  wap->add_option("--from", from, "sender")->capture_default_str();
  wap->add_option("--ref", ref, "reference of the push, 0 to 255")->required()->check(CLI::Range(0, 255));
  wap->add_option("--hex", hex, "the push's bytes as hexadecimal digits")->required();
  wap->add_option("--segment", segment, "bytes per segment")->check(CLI::Range(1, 399))->capture_default_str();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    std::string said;
    return nuv::tools::finish_parse_error(app, e, "nuv-simd", said);
  }
  if (wait_for_start) settings.ready_at_start = false;
  simd::set_quiet(quiet);
  std::string root = nuvsim::resolve_root(root_option, root_given->count() > 0);
  settings.root = root;
  std::string problem = nuvsim::root_problem(root);
  if (!problem.empty()) return fail(problem);
  if (!simd::dialable(settings.own_number)) {
    return fail("--own-number must be an optional + and 1 to 20 digits, * or #");
  }

  if (inj->parsed()) {
    std::string bad = bad_utf8({{"--from", &from}, {"--text", &text}, {"--number", &number}, {"--hex", &hex}});
    if (!bad.empty()) return usage(bad);
    // Malformed values are bad arguments (2), found before anything is handed over.
    if ((sms->parsed() || wap->parsed()) && !simd::dialable(from)) {
      return usage("--from \"" + from + "\" is no phone number: an optional + and 1 to 20 digits, * or #");
    }
    if (sms->parsed() && text.empty()) return usage("--text must not be empty");
    if (report->parsed() && !simd::dialable(number)) {
      return usage("--number \"" + number + "\" is no phone number: an optional + and 1 to 20 digits, * or #");
    }
    if (wap->parsed() && (hex.empty() || hex.size() % 2 != 0 ||
                          hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)) {
      return usage("--hex must be an even number of hexadecimal digits");
    }
    if (sms->parsed()) {
      request = {{"op", "sms"}, {"from", from}, {"text", text}, {"store", store == "sim" ? "sim" : "nv"}};
    }
    if (report->parsed()) request = {{"op", "report"}, {"number", number}};
    if (wap->parsed()) {
      request = {{"op", "wap"}, {"from", from}, {"ref", ref}, {"hex", hex}, {"segment", segment}};
    }
    return inject(root, request, timeout_ms);
  }
  if (!modem.gammurc.empty()) {
#ifndef NUV_SIMD_HAVE_GAMMU
    return fail("built without modem support (libgammu): --gammurc cannot be used");
#else
    if (modem.gammurc[0] != '/') {
      char cwd[4096];
      if (::getcwd(cwd, sizeof cwd) != nullptr) modem.gammurc = std::string(cwd) + "/" + modem.gammurc;
    }
    if (!pin_file.empty()) {
      std::string error;
      if (!read_pin_file(pin_file, modem.pin, error)) return fail(error);
    }
    // The own number is the SIM's; --own-number where it tells none; else unknown: never
    // the simulated network's default.
    if (app.count("--own-number") > 0) {
      modem.own_number = settings.own_number;
    } else {
      settings.own_number.clear();
    }
    modem.status_file = simd::modem_status_path(root);
#endif
  } else if (!pin_file.empty()) {
    return usage("--pin-file needs --gammurc: the simulated SIM asks for no PIN");
  }
  return run(root, settings, direct_library_log(library_log, root), modem);
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing the simulator meets ends it with an uncaught exception.
  try {
    return simd_main(argc, argv);
  } catch (const std::exception& e) {
    return fail(std::string("stopped: ") + e.what());
  } catch (...) {
    return fail("stopped by an unknown exception");
  }
}
