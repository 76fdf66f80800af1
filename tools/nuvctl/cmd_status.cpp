// nuvctl status: readiness, counts, capacities, unread messages, full stores and the
// settings of the SMS service; readiness, entries, limits and own number of the
// phonebook; the USSD service; the IPC status bytes; what the service tells about the
// modem (modem.json).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "common/names.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_sms_interface.h"
#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/nuvctl/commands.h"
#include "tools/client/io.h"
#include "tools/client/messages.h"
#include "tools/client/names.h"
#include "tools/client/service.h"
#include "tools/client/status.h"
#include "tools/client/text.h"

namespace ctl {
namespace {

using nlohmann::json;
// Asks the IPC server for its three status bytes. If the client cannot be created or the query
// fails, the result holds "answering" false and nothing else, so a reader must test that key
// before touching "status", "ready", "event" or "unread", as show_status does.
json ipc_status() {
  json j{{"answering", false}};
  if (nuv_sms_interface_client_create() != 0) return j;
  uint8_t status[3] = {};
  if (nuv_sms_interface_get_status(status) == 0) {
    j = {{"answering", true},
         {"status", {status[0], status[1], status[2]}},
         {"ready", status[0] == 1},
         {"event", event_code(status[1])},
         {"unread", status[2]}};
  }
  // Runs after a failed query as well as a successful one; only a failed create returns earlier,
  // with no client to clear.
  nuv_sms_interface_client_clear();
  return j;
}

// Turns one member into display text. A missing key and a null both read "unknown"; strings go
// through shown, and other values are dumped as JSON, so the number 7 becomes "7" and true becomes
// "true".
std::string value_text(const json& j, const char* key) {
  if (!j.contains(key) || j[key].is_null()) return "unknown";
  if (j[key].is_string()) return shown(j[key].get<std::string>());
  return j[key].dump();
}

// Appends the modem's part of the status to lines. A null m means there is nothing to describe,
// and why then stands alone as the network line. The two leading spaces in a label mark it as
// belonging to the heading above it.
void modem_lines(const json& m, const std::string& why, std::vector<std::pair<std::string, std::string>>& lines) {
  if (m.is_null()) {
    lines.push_back({"network", why});
    return;
  }
  lines.push_back({"network", value_text(m, "network")});
  if (m.value("network", "") == "modem") {
    lines.push_back({"  modem", value_text(m, "manufacturer") + " " + value_text(m, "model") + ", firmware " +
                                    value_text(m, "firmware") + ", IMEI " + value_text(m, "imei")});
  }
  // Only an integer is converted. A missing member, a null or a fraction such as 42.5 shows as
  // "unknown" instead of failing the conversion or being cut.
  std::string signal = m.contains("signal_percent") && m["signal_percent"].is_number_integer()
                           ? std::to_string(m["signal_percent"].get<int>()) + " %"
                           : "unknown";
  lines.push_back({"  operator", value_text(m, "operator") + ", " + value_text(m, "registration") + ", signal " + signal});
  lines.push_back({"  SIM", value_text(m, "sim")});
  lines.push_back({"  own number", value_text(m, "own_number")});
  if (m.contains("sim_phonebook") && m["sim_phonebook"].is_object()) {
    const json& p = m["sim_phonebook"];
    std::string t = value_text(p, "state");
    // The progress is added only when "read" is an integer. The total goes through value_text, so
    // it may still be unknown while the count is shown.
    if (p.contains("read") && p["read"].is_number_integer()) {
      t += " (" + std::to_string(p["read"].get<int>()) + " of " + value_text(p, "total") + " entries read)";
    }
    lines.push_back({"  SIM phonebook", t});
  }
  if (m.contains("updated")) lines.push_back({"  updated", value_text(m, "updated")});
}

// The null test has to come first, because get<int> throws on a null. With 3 stored, a capacity of
// 100, 1 unread and full false, the line is "3 of 100 messages, 1 unread".
std::string store_line(const json& s) {
  if (s["stored"].is_null()) return "unknown (busy)";
  return std::to_string(s["stored"].get<int>()) + " of " + std::to_string(s["capacity"].get<int>()) +
         " messages, " + std::to_string(s["unread"].get<int>()) + " unread" +
         (s["full"].get<bool>() ? ", full" : "");
}

// Looks at the state name before the readiness, so a service that is down or busy is never
// described by a "ready" value. "unusable" carries its own explanation in "detail" when there is
// one.
std::string state_of(const json& s) {
  const std::string state = s["state"].get<std::string>();
  if (state == "not_running") return "not running";
  if (state == "busy") return "busy (its command queue is full)";
  if (state == "unusable") return s.value("detail", "unusable");
  // USSD has no readiness of its own.
  if (!s.contains("ready")) return "listening";
  // A null differs from a missing key: readiness exists but could not be read. It must be caught
  // before get<bool>, which throws on a null.
  if (s["ready"].is_null()) return "listening, readiness unknown (busy)";
  return s["ready"].get<bool>() ? "ready" : "listening, not ready";
}

// Collects everything into one JSON object first, then picks the ending. The same object and the
// same human printer serve success and failure, so the full status accompanies a failure too. The
// first check that fires decides the error: service down, then busy, then sms.db locked, then not
// ready.
void show_status() {
  device_root();
  std::string modem_why;
  json result = status_json(ipc_status(), modem_why);
  // A reference into result, and the lambda below captures by reference as well, so human may be
  // called only while this function is running.
  const json& modem = result["modem"];
  auto human = [&](FILE* f) {
    const json& sms = result["sms"];
    const json& pbm = result["phonebook"];
    std::vector<std::pair<std::string, std::string>> lines{{"device root", device_root()},
                                                           {"SMS service", state_of(sms)}};
    // What a service that does not run left in its database is no current state.
    if (sms["listening"].get<bool>()) {
      lines.push_back({"  device store", store_line(sms["device_store"])});
      lines.push_back({"  SIM store", store_line(sms["sim_store"])});
    }
    if (sms.contains("settings")) {
      const json& s = sms["settings"];
      lines.push_back({"  service centre", shown(s.value("sca", "?"))});
      // Shows the raw number followed by its meaning. A "?" here and in the neighbouring lines
      // marks a setting that was not delivered.
      lines.push_back({"  validity", s.contains("validity") ? std::to_string(s["validity"].get<int>()) + ": " +
                                                                   validity_text(s["validity"].get<int>())
                                                             : "?"});
      lines.push_back({"  status reports", s.contains("status_reports") ? (s["status_reports"].get<bool>() ? "on" : "off") : "?"});
    }
    lines.push_back({"phonebook service", state_of(pbm)});
    if (pbm["listening"].get<bool>()) {
      lines.push_back({"  own number", shown(pbm.value("own_number", "not available"))});
      const json& d = pbm["device_phonebook"];
      lines.push_back({"  device phonebook", std::to_string(d["stored"].get<int>()) + " of " +
                                                  std::to_string(d["capacity"].get<int>()) + " entries"});
      if (pbm.contains("sim_phonebook")) {
        const json& l = pbm["sim_phonebook"];
        lines.push_back({"  SIM phonebook", std::to_string(l["stored"].get<int>()) + " of " +
                                                 std::to_string(l["capacity"].get<int>()) + " entries; names of " +
                                                 std::to_string(l["name_length"].get<int>()) + " bytes, numbers of " +
                                                 std::to_string(l["number_length"].get<int>()) + " digits at most"});
      }
    }
    lines.push_back({"USSD service", state_of(result["ussd"])});
    modem_lines(modem, modem_why, lines);
    const json& ipc = result["indications"];
    if (ipc["answering"].get<bool>()) {
      const json& st = ipc["status"];
      // Three byte values need two hex digits each, two spaces and the terminator, 9 characters in
      // all; 1, 0 and 12 give "01 00 0c".
      char bytes[32];
      std::snprintf(bytes, sizeof bytes, "%02x %02x %02x", st[0].get<int>(), st[1].get<int>(), st[2].get<int>());
      lines.push_back({"indications", std::string(bytes) + " (" + (ipc["ready"].get<bool>() ? "ready" : "not ready") +
                                          "; event: " + event_name(static_cast<uint8_t>(st[1].get<int>())) +
                                          "; " + std::to_string(st[2].get<int>()) + " unread in the device store)"});
    } else {
      lines.push_back({"indications", "no IPC server answering"});
    }
    print_pairs(f, lines);
  };
  std::vector<std::string> down, busy;
  for (const char* name : {"sms", "phonebook", "ussd"}) {
    const std::string state = result[name]["state"].get<std::string>();
    // The std::string makes this a comparison of text; name is a const char*, and comparing it
    // with a literal directly would compare addresses.
    std::string shown_name = name == std::string("sms") ? "SMS" : name == std::string("ussd") ? "USSD" : name;
    // An unusable service counts as down, so it is reported under the same error code as one that
    // is not running.
    if (state == "not_running" || state == "unusable") down.push_back(shown_name);
    if (state == "busy") busy.push_back(shown_name);
  }
  // Joins names for a sentence: one gives "SMS", two give "SMS and USSD", three give "SMS,
  // phonebook and USSD". The last separator is chosen when i + 1 equals the size.
  auto names = [](const std::vector<std::string>& v) {
    std::string t;
    for (size_t i = 0; i < v.size(); ++i) t += (i == 0 ? "" : i + 1 == v.size() ? " and " : ", ") + v[i];
    return t;
  };
  if (!down.empty()) {
    // The verb follows the count: "the SMS service is not running", but "the SMS and USSD services
    // are not running". With all three down, the names are left out.
    std::string what = down.size() == 3 ? "no service is running" : "the " + names(down) + " service" +
                                                                       (down.size() == 1 ? " is" : "s are") + " not running";
    emit_failing(result, human, Failure(what + " under " + device_root(), code::kNotRunning));
  }
  if (!busy.empty()) {
    emit_failing(result, human,
                 Failure("the " + names(busy) + " service" + (busy.size() == 1 ? " is" : "s are") +
                             " busy: the command queue is full",
                         code::kBusy));
  }
  // Must stay ahead of the next check, whose get<bool> would throw on a null.
  if (result["sms"]["ready"].is_null()) {
    emit_failing(result, human,
                 Failure("sms.db was busy (another process held it locked): the SMS service's state is unknown",
                         code::kBusy));
  }
  if (!result["sms"]["ready"].get<bool>() || !result["phonebook"]["ready"].get<bool>()) {
    emit_failing(result, human, Failure("not every service is ready", code::kNotReady));
  }
  emit(result, human);
}

// Sends the start commands of the SMS service and the phonebook and waits until both
// report ready.
void start_services() {
  // Both services are required before either command goes out, so that a phonebook service that is
  // not listening is noticed before the SMS service has been told to start.
  require_listening(Service::kWms);
  require_listening(Service::kPbm);
  // A zero here means only that the command was delivered. Whether the services come up is learned
  // from the wait below, which needs both getters to return 1 in the same poll.
  if (NUV_SMS_Init() != 0) throw not_handed_over("the SMS start command was not delivered");
  if (NUV_PBM_CmdInit() != 0) throw not_handed_over("the phonebook start command was not delivered");
  if (!wait_for("the services to become ready",
                [] { return nuv_sms_isSmsPrepared() == 1 && nuv_pbm_isPbmPrepared() == 1; })) {
    throw timed_out("the services did not become ready within " + timeout_text());
  }
  emit(json{{"ready", true}}, [](FILE* f) { std::fprintf(f, "SMS service and phonebook ready\n"); });
}

}  // namespace

// The callbacks run nothing themselves; they store the function in action for the caller to run
// after parsing. They hold action by reference, so it has to outlive the parsing.
void add_status_command(CLI::App& app, Action& action) {
  app.add_subcommand("status", "state of the services: readiness, counts, capacities, settings")
      ->callback([&action] { action = show_status; });
  app.add_subcommand("start", "send the start commands (NUV_SMS_Init, NUV_PBM_CmdInit)")
      ->callback([&action] { action = start_services; });
}

}  // namespace ctl
