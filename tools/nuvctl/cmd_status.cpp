// nuvctl status: readiness, counts, capacities, unread messages, full stores and the
// settings of the SMS service; readiness, limits and own number of the phonebook; the
// USSD service; the IPC status bytes.
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_sms_interface.h"
#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/nuvctl/commands.h"
#include "tools/nuvctl/io.h"
#include "tools/nuvctl/service.h"
#include "tools/nuvctl/text.h"

namespace ctl {
namespace {

using nlohmann::json;

json store_json(int32_t store) {
  return json{{"stored", nuv_wms_db_get_stored_sms_count(store)},
              {"capacity", NUV_SMS_GetSmsMemStoreCapacity(store)},
              {"unread", NUV_SMS_GetSmsMemStoreUnreadNum(store)},
              {"full", NUV_SMS_GetMemStoreFullInfo(store) == 1}};
}

// "listening" (the service takes commands), "busy" (its command queue is full),
// "not running", "unusable"; with the text shown for it.
json reach_json(Service s) {
  Probe p = probe(s);
  const char* state = p.reach == Reach::kListening ? "listening"
                      : p.reach == Reach::kBusy    ? "busy"
                      : p.reach == Reach::kNotRunning ? "not running"
                                                      : "unusable";
  return json{{"listening", p.reach == Reach::kListening || p.reach == Reach::kBusy},
              {"state", state},
              {"state_text", reach_text(p)}};
}

json sms_status() {
  json j = reach_json(Service::kWms);
  j["ready"] = nuv_sms_isSmsPrepared() == 1;
  j["device_store"] = store_json(nuvsim::kStoreNv);
  j["sim_store"] = store_json(nuvsim::kStoreSim);
  if (j["ready"].get<bool>()) {
    // The settings readers wait up to five seconds for a service that is not ready, so
    // they are asked only of a ready one.
    char sca[NUV_PARAM_TEXT_SIZE] = {};
    uint8_t valid = 0, report = 0;
    json settings;
    if (NUV_SMS_GetCfgPara_Sca(sca) == 0) settings["sca"] = field(sca);
    if (NUV_SMS_GetCfgPara_Valid(&valid) == 0) settings["validity"] = valid;
    if (NUV_SMS_GetCfgPara_StatusReport(&report) == 0) settings["status_reports"] = report == 1;
    j["settings"] = settings;
  }
  return j;
}

json pbm_status() {
  json j = reach_json(Service::kPbm);
  j["ready"] = nuv_pbm_isPbmPrepared() == 1;
  char number[NUV_PARAM_TEXT_SIZE] = {};
  if (NUV_PBM_GetMSISDN(number) == 1) j["own_number"] = field(number);
  PbmSimParam sim{};
  if (NUV_PBM_GetSimParam(&sim) == 2) {
    j["sim_limits"] = {{"entries", sim.max_records}, {"name_length", sim.max_name_len},
                       {"number_length", sim.max_number_len}};
  }
  uint16_t nv = 0;
  NUV_PBM_GetNvParam(&nv);
  j["device_entries"] = nv;
  return j;
}

json ipc_status() {
  json j{{"answering", false}};
  if (nuv_sms_interface_client_create() != 0) return j;
  uint8_t status[3] = {};
  if (nuv_sms_interface_get_status(status) == 0) {
    j = {{"answering", true}, {"status", {status[0], status[1], status[2]}}};
  }
  nuv_sms_interface_client_clear();
  return j;
}

std::string store_line(const json& s) {
  return std::to_string(s["stored"].get<int>()) + " of " + std::to_string(s["capacity"].get<int>()) +
         ", " + std::to_string(s["unread"].get<int>()) + " unread" +
         (s["full"].get<bool>() ? ", full" : "");
}

std::string state_of(const json& s) {
  if (s["state"] != "listening") return s["state_text"].get<std::string>();
  // USSD has no readiness of its own.
  if (!s.contains("ready")) return "listening";
  return s["ready"].get<bool>() ? "ready" : "not ready";
}

void show_status() {
  device_root();
  json result{{"root", device_root()}, {"sms", sms_status()}, {"phonebook", pbm_status()},
              {"ussd", reach_json(Service::kUssd)}, {"indications", ipc_status()}};
  emit(result, [&](FILE* f) {
    const json& sms = result["sms"];
    const json& pbm = result["phonebook"];
    std::vector<std::pair<std::string, std::string>> lines{
        {"device root", device_root()},
        {"SMS service", state_of(sms)},
        {"  device store", store_line(sms["device_store"])},
        {"  SIM store", store_line(sms["sim_store"])}};
    if (sms.contains("settings")) {
      const json& s = sms["settings"];
      lines.push_back({"  service centre", shown(s.value("sca", "?"))});
      lines.push_back({"  validity", s.contains("validity") ? std::to_string(s["validity"].get<int>()) : "?"});
      lines.push_back({"  status reports", s.contains("status_reports") ? (s["status_reports"].get<bool>() ? "on" : "off") : "?"});
    }
    lines.push_back({"phonebook service", state_of(pbm)});
    lines.push_back({"  own number", shown(pbm.value("own_number", "not available"))});
    if (pbm.contains("sim_limits")) {
      const json& l = pbm["sim_limits"];
      lines.push_back({"  SIM phonebook", std::to_string(l["entries"].get<int>()) + " entries, names " +
                                               std::to_string(l["name_length"].get<int>()) + ", numbers " +
                                               std::to_string(l["number_length"].get<int>()) + " characters"});
    }
    lines.push_back({"  device phonebook", std::to_string(pbm["device_entries"].get<int>()) + " entries"});
    lines.push_back({"USSD service", state_of(result["ussd"])});
    const json& ipc = result["indications"];
    if (ipc["answering"].get<bool>()) {
      const json& st = ipc["status"];
      lines.push_back({"IPC status bytes", std::to_string(st[0].get<int>()) + " " +
                                              std::to_string(st[1].get<int>()) + " " +
                                              std::to_string(st[2].get<int>()) + " (" +
                                              (st[0].get<int>() == 1 ? "ready" : "not ready") +
                                              ", " + std::to_string(st[2].get<int>()) + " unread)"});
    } else {
      lines.push_back({"IPC server", "not answering"});
    }
    print_pairs(f, lines);
  });
  if (!result["sms"]["listening"].get<bool>() || !result["phonebook"]["listening"].get<bool>() ||
      !result["ussd"]["listening"].get<bool>()) {
    throw Failure("not every service is running under " + device_root());
  }
  for (const char* name : {"sms", "phonebook", "ussd"}) {
    if (result[name]["state"] == "busy") {
      throw Failure(std::string("the ") + (name == std::string("sms") ? "SMS" : name) +
                    " service is busy: its command queue is full");
    }
  }
  if (!result["sms"]["ready"].get<bool>() || !result["phonebook"]["ready"].get<bool>()) {
    throw Failure("not every service is ready");
  }
}

// Sends the start commands of the SMS service and the phonebook and waits until both
// report ready.
void start_services() {
  require_listening(Service::kWms);
  require_listening(Service::kPbm);
  if (NUV_SMS_Init() != 0) throw Failure("the SMS start command was not delivered");
  if (NUV_PBM_CmdInit() != 0) throw Failure("the phonebook start command was not delivered");
  if (!wait_for("the services to become ready",
                [] { return nuv_sms_isSmsPrepared() == 1 && nuv_pbm_isPbmPrepared() == 1; })) {
    throw Failure("the services did not become ready within " + timeout_text());
  }
  emit(json{{"ready", true}}, [](FILE* f) { std::fprintf(f, "SMS service and phonebook ready\n"); });
}

}  // namespace

void add_status_command(CLI::App& app, Action& action) {
  app.add_subcommand("status", "state of the services: readiness, counts, capacities, settings")
      ->callback([&action] { action = show_status; });
  app.add_subcommand("start", "send the start commands (NUV_SMS_Init, NUV_PBM_CmdInit)")
      ->callback([&action] { action = start_services; });
}

}  // namespace ctl
