#include "tools/client/phonebook.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "nuv_pbm.h"
#include "tools/client/io.h"
#include "tools/client/service.h"
#include "tools/client/text.h"
#include "tools/common/sim_model.h"

namespace ctl {

using nlohmann::json;

// The SIM list writes at most pbm_sim_cap entries, a count of 16 bits.
constexpr size_t kSimListCapacity = 65536;

namespace {

int count_row(void* ctx, int n, char** value, char**) {
  if (n >= 1 && value[0] != nullptr) *static_cast<long*>(ctx) = std::strtol(value[0], nullptr, 10);
  return 0;
}

// The entries of one store through `read` (the list reader, which answers a locked
// pbm.db with nothing). The count comes first, with a statement, which waits for a lock
// once and fails when pbm.db stays busy: an empty store is read at once, a busy one is
// said to be busy.
template <typename Read>
uint16_t read_store(int32_t store, const char* what, Read read) {
  long count = -1;
  const std::string sql = "SELECT count(*) FROM pbm WHERE Mem_Store = " + std::to_string(store);
  if (nuv_wms_pbm_db_open_exec_sql(sql.c_str(), count_row, &count) != 0 || count < 0) {
    throw unreadable(std::string("the ") + what + " could not be read (pbm.db busy or unreadable)");
  }
  if (count == 0) return 0;
  uint16_t n = 0;
  if (!read_again_if_empty([&] {
        n = read();
        return n > 0;
      }, kExpectedPatienceMs)) {
    throw unreadable(std::string("the ") + what + " could not be read (pbm.db busy)");
  }
  return n;
}

}  // namespace

json entry_json(int32_t store, int32_t index, const std::string& name, const std::string& number,
                int32_t type) {
  return json{{"store", store == NUV_PBM_STORE_NV ? "device" : "sim"}, {"store_code", store},
              {"index", index}, {"name", name}, {"number", number}, {"type", type}};
}

json phonebook_entries(bool nv, bool sim) {
  // The list buffers are large (up to 10 MB for a SIM list): one read at a time in a
  // process keeps a server's memory bounded whatever the number of its clients.
  static std::mutex one_at_a_time;
  std::lock_guard<std::mutex> lock(one_at_a_time);
  json entries = json::array();
  if (nv) {
    auto list = std::make_unique<PbmRecord[]>(NUV_PBM_NV_CAPACITY);
    uint16_t n = read_store(NUV_PBM_STORE_NV, "device phonebook", [&] { return NUV_PBM_GetNvRecordList(list.get()); });
    if (n == 65535) throw unreadable("the device phonebook could not be read");
    for (uint16_t i = 0; i < n && i < NUV_PBM_NV_CAPACITY; ++i) {
      const PbmRecord& r = list[i];
      json e = entry_json(r.mem_store, r.sim_index, field(r.name), field(r.number), r.type);
      e["email"] = field(r.email);
      e["second_name"] = field(r.sne);
      e["groups"] = field(r.groups);
      e["additional_numbers"] = json::array({field(r.anr), field(r.anr1), field(r.anr2)});
      entries.push_back(e);
    }
  }
  if (sim) {
    auto list = std::make_unique<PbmSimRecord[]>(kSimListCapacity);
    uint16_t n = read_store(nuvsim::kPbmStoreSim, "SIM phonebook", [&] { return NUV_PBM_GetSimRecordList(list.get()); });
    if (n == 65535) throw unreadable("the SIM phonebook could not be read");
    for (uint32_t i = 0; i < n; ++i) {
      const PbmSimRecord& r = list[i];
      entries.push_back(entry_json(r.mem_store, r.sim_index, field(r.name), field(r.number), r.type));
    }
  }
  return entries;
}

std::string sim_phonebook_still_read() {
  std::string why;
  json modem = modem_state(why);
  if (!modem.is_object() || !modem.contains("sim_phonebook") || !modem["sim_phonebook"].is_object() ||
      modem["sim_phonebook"].value("state", "") != "reading") {
    return {};
  }
  const json& p = modem["sim_phonebook"];
  std::string total = p.contains("total") && p["total"].is_number_integer() ? std::to_string(p["total"].get<int>()) : "unknown";
  std::string read = p.contains("read") && p["read"].is_number_integer() ? std::to_string(p["read"].get<int>()) : "unknown";
  return "the SIM phonebook is still being read from the modem (" + read + " of " + total + " entries read)";
}

}  // namespace ctl
