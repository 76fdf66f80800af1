#include "tools/client/status.h"

#include <optional>
#include <vector>

#include "common/names.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tools/client/io.h"
#include "tools/client/messages.h"
#include "tools/client/names.h"
#include "tools/client/service.h"
#include "tools/client/text.h"
#include "tools/common/sim_model.h"

namespace ctl {
namespace {

using nlohmann::json;

// The counts of a store from the index of sms (every row, so past the 255 messages of a
// list reader's page); null values when sms.db could not be read.
json store_json(int32_t store, const std::optional<std::vector<IndexRow>>& index) {
  if (!index) return json{{"stored", nullptr}, {"capacity", nullptr}, {"unread", nullptr}, {"full", nullptr}};
  size_t stored = 0, unread = 0;
  for (const IndexRow& r : *index) {
    if (r.store != store) continue;
    ++stored;
    if (r.tag == nuvsim::kTagUnread) ++unread;
  }
  return json{{"stored", stored},
              {"capacity", NUV_SMS_GetSmsMemStoreCapacity(store)},
              {"unread", unread},
              {"full", NUV_SMS_GetMemStoreFullInfo(store) == 1}};
}

// "state": listening (the service takes commands), busy (its command queue is full),
// not_running, unusable (with the cause as "detail").
json reach_json(Service s) {
  Probe p = probe(s);
  const char* state = p.reach == Reach::kListening    ? "listening"
                      : p.reach == Reach::kBusy       ? "busy"
                      : p.reach == Reach::kNotRunning ? "not_running"
                                                      : "unusable";
  json j{{"listening", p.reach == Reach::kListening || p.reach == Reach::kBusy}, {"state", state}};
  if (p.reach == Reach::kUnusable) j["detail"] = reach_text(p);
  return j;
}

json sms_status() {
  json j = reach_json(Service::kWms);
  // The library reads a database another process holds locked as empty ("not ready", no
  // messages). The index query is a statement the library tries twice, a second apart:
  // when it fails, what sms.db holds is unknown now, not zero.
  std::optional<std::vector<IndexRow>> index = read_index();
  bool ready = nuv_sms_isSmsPrepared() == 1;
  if (!index) {
    j["ready"] = nullptr;
    j["database"] = "busy";
  } else {
    j["ready"] = ready;
  }
  j["device_store"] = store_json(nuvsim::kStoreNv, index);
  j["sim_store"] = store_json(nuvsim::kStoreSim, index);
  if (j["listening"].get<bool>() && ready && index) {
    // The settings readers wait up to five seconds for a service that is not ready, so
    // they are asked only of a ready one.
    char sca[NUV_PARAM_TEXT_SIZE] = {};
    uint8_t valid = 0, report = 0;
    json settings = json::object();
    if (NUV_SMS_GetCfgPara_Sca(sca) == 0) settings["sca"] = field(sca);
    if (NUV_SMS_GetCfgPara_Valid(&valid) == 0) {
      settings["validity"] = valid;
      settings["validity_minutes"] = validity_minutes(valid);
    }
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
  uint16_t nv = 0;
  NUV_PBM_GetNvParam(&nv);
  j["device_phonebook"] = {{"stored", nuv_wms_pbm_db_get_pbm_num(NUV_PBM_STORE_NV)}, {"capacity", nv}};
  PbmSimParam sim{};
  if (NUV_PBM_GetSimParam(&sim) == nuv::names::kOpSucceeded) {
    j["sim_phonebook"] = {{"stored", nuv_wms_pbm_db_get_pbm_num(nuvsim::kPbmStoreSim)},
                          {"capacity", sim.max_records},
                          {"name_length", sim.max_name_len},
                          {"number_length", sim.max_number_len}};
  }
  return j;
}

}  // namespace

json status_json(const json& indications, std::string& modem_why) {
  json modem = modem_state(modem_why);
  return json{{"root", device_root()}, {"sms", sms_status()}, {"phonebook", pbm_status()},
              {"ussd", reach_json(Service::kUssd)}, {"indications", indications}, {"modem", modem}};
}

}  // namespace ctl
