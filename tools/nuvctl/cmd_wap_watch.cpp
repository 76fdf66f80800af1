// nuvctl wap: the bytes of a stored WAP push, as the OMA DM client receives them.
// nuvctl watch: the indications of the SMS service through the IPC client of module 17.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "nuv_sms_interface.h"
#include "nuv_wms_db.h"
#include "tools/nuvctl/commands.h"
#include "tools/client/io.h"
#include "tools/client/names.h"
#include "tools/client/service.h"
#include "tools/client/text.h"

namespace ctl {
namespace {

using nlohmann::json;

constexpr size_t kWapPushMax = 5120;

int on_row(void* ctx, int, char**, char**) {
  *static_cast<bool*>(ctx) = true;
  return 0;
}

// Whether sms.db says for certain that no segment of the push `ref` is stored (a busy or
// unreadable database says nothing).
bool surely_absent(int ref) {
  bool found = false;
  std::string sql = "SELECT Id FROM wappush WHERE Cc_Ref = " + std::to_string(ref) + " LIMIT 1";
  return nuv_wms_db_open_exec_sql(sql.c_str(), on_row, &found) == 0 && !found;
}

void show_wap(int ref) {
  device_root();
  // A reader that meets a writer reads nothing: the push is looked for again for a while,
  // unless sms.db says at once that there is none.
  if (surely_absent(ref)) throw not_found("no WAP push with reference " + std::to_string(ref));
  std::vector<uint8_t> bytes(kWapPushMax, 0);
  uint16_t length = 0;
  bool readable = true;
  read_again_if_empty([&] {
    length = 0;
    readable = nuv_wms_db_get_wappush_content_send_to_omadm(ref, &length, bytes.data()) == 1;
    return !readable || length > 0;
  }, kExpectedPatienceMs);
  if (!readable) throw unreadable("the WAP push store cannot be read (sms.db)");
  if (length == 0) throw not_found("no WAP push with reference " + std::to_string(ref));
  bytes.resize(length < kWapPushMax ? length : kWapPushMax);
  std::string hex;
  for (uint8_t b : bytes) {
    static const char d[] = "0123456789abcdef";
    hex.push_back(d[b >> 4]);
    hex.push_back(d[b & 0xF]);
  }
  json result{{"ref", ref}, {"length", bytes.size()}, {"hex", hex}};
  emit(result, [&](FILE* f) {
    std::fprintf(f, "WAP push %d: %zu bytes\n%s", ref, bytes.size(), hex_dump(bytes).c_str());
  });
}

std::mutex g_print_mu;
std::atomic<int> g_seen{0};
std::atomic<bool> g_write_failed{false};

void print_status(const char* kind, const uint8_t* s) {
  std::lock_guard<std::mutex> lock(g_print_mu);
  if (options().json) {
    json j{{"kind", kind}, {"status", {s[0], s[1], s[2]}}, {"ready", s[0] == 1},
           {"event", event_code(s[1])}, {"unread", s[2]}};
    std::fprintf(out(), "%s\n", json_text(j, -1).c_str());
  } else {
    std::fprintf(out(), "%s: %02x %02x %02x  (%s; event: %s; %u unread)\n", kind, s[0], s[1], s[2],
                 s[0] == 1 ? "ready" : "not ready", event_name(s[1]).c_str(), s[2]);
  }
  if (std::fflush(out()) != 0 || std::ferror(out()) != 0) g_write_failed = true;
}

void on_status(uint8_t* status) {
  print_status("indication", status);
  ++g_seen;
}

void watch(int count) {
  options().json_lines = true;
  device_root();
  // SIGINT and SIGTERM end the watch; they are taken by a descriptor-free poll below.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  if (nuv_sms_interface_client_create() != 0) {
    throw Failure("no IPC server is answering under " + device_root() + " (is nuv-simd running?)",
                  code::kNotRunning);
  }
  nuv_sms_interface_register_status_change_cb(on_status);
  uint8_t status[3] = {};
  if (nuv_sms_interface_get_status(status) == 0) print_status("status", status);
  auto start = std::chrono::steady_clock::now();
  bool limited = options().timeout_given;
  int stopped_by = 0;
  // The registration lives as long as the connection to the IPC server: a service that
  // restarts forgets it. A status request each second notices a lost connection (it
  // fails at once); then the client is created again, every 200 ms, until the server
  // answers, and the watch says both on standard error.
  using Clock = std::chrono::steady_clock;
  bool connected = true;
  auto next_check = Clock::now() + std::chrono::seconds(1);
  auto say = [](const std::string& line) {
    std::lock_guard<std::mutex> lock(g_print_mu);
    std::fprintf(err(), "nuvctl: %s\n", line.c_str());
    std::fflush(err());
  };
  for (;;) {
    if (Clock::now() >= next_check) {
      if (connected) {
        if (nuv_sms_interface_get_status(status) != 0) {
          connected = false;
          nuv_sms_interface_client_clear();
          say("lost the connection to the IPC server (the service stopped?); registering again when it is back");
        }
      }
      if (!connected) {
        // SIGINT and SIGTERM are blocked here, so the client's new threads leave them to us.
        bool created = nuv_sms_interface_client_create() == 0;
        if (created && nuv_sms_interface_get_status(status) == 0) {
          connected = true;
          say("registered again with the IPC server under " + device_root());
          print_status("status", status);
        } else if (created) {
          nuv_sms_interface_client_clear();
        }
      }
      next_check = Clock::now() + (connected ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(200));
    }
    if (interrupt_signal() != 0) {  // one that came before the signals were blocked
      stopped_by = interrupt_signal();
      break;
    }
    if (count > 0 && g_seen >= count) break;
    if (g_write_failed) break;
    timespec slice{0, 100 * 1000 * 1000};
    int sig = sigtimedwait(&set, nullptr, &slice);
    if (sig == SIGINT || sig == SIGTERM) {
      stopped_by = sig;
      break;
    }
    if (limited && std::chrono::steady_clock::now() - start >
                       std::chrono::milliseconds(static_cast<long>(options().timeout_s * 1000))) {
      break;
    }
  }
  nuv_sms_interface_register_status_change_cb(nullptr);
  nuv_sms_interface_client_clear();
  {
    std::lock_guard<std::mutex> lock(g_print_mu);
    finish_output();
  }
  // Ctrl-C is the way to end a watch: exit status 130 (143 for SIGTERM), as a shell
  // expects of an interrupted program, without a line that says so.
  if (stopped_by != 0) throw Failure("", code::kInterrupted, 128 + stopped_by);
  if (count > 0 && g_seen < count) {
    throw timed_out("saw " + std::to_string(g_seen.load()) + " of " + std::to_string(count) +
                    (count == 1 ? " indication" : " indications") + " within " + timeout_text());
  }
}

}  // namespace

void add_wap_commands(CLI::App& app, Action& action) {
  CLI::App* wap = app.add_subcommand("wap", "WAP push messages handed to the OMA DM client");
  wap->require_subcommand(1);
  auto ref = std::make_shared<int>(0);
  CLI::App* show = wap->add_subcommand("show", "the joined bytes of one push, as a hex dump");
  show->add_option("--ref", *ref, "the push's reference")->required()->check(CLI::Range(0, 65535));
  show->callback([&action, ref] { action = [ref] { show_wap(*ref); }; });
}

void add_watch_command(CLI::App& app, Action& action) {
  auto count = std::make_shared<int>(0);
  CLI::App* w = app.add_subcommand(
      "watch", "print the SMS service's indications until Ctrl-C (or --count, --timeout)");
  w->add_option("--count", *count, "stop after this many indications")->check(CLI::NonNegativeNumber);
  w->footer("Here --timeout limits the whole watch; without it the watch runs until Ctrl-C.");
  w->callback([&action, count] { action = [count] { watch(*count); }; });
}

}  // namespace ctl
