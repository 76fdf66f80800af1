// The SIM phonebook on a real phone or modem: the SIM's own memory, read into pbm.db
// whenever the modem becomes ready, and written and deleted through the modem before
// pbm.db follows. The device phonebook stays in pbm.db alone.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "nuv_pbm.h"
#include "tools/common/field.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/services/params.h"
#include "tools/simd/services/pbm_service.h"

namespace simd {
namespace {

void failed(const char* flag) {
  params::pbm_int(flag, names::kOpFailed);
  say("pbm: %s = %d", flag, names::kOpFailed);
}

}  // namespace

void PbmService::radio_ready(bool ready) {
  if (ready) {
    radio_up_ = true;
    load_from_radio();
    set_ready(started_);
  } else {
    if (radio_up_) started_ = ready_;
    radio_up_ = false;
    set_ready(false);
  }
}

bool PbmService::on_radio_datagram(const Datagram& d) {
  uint32_t code = 0;
  if (radio_up_ || !wire::command_code(d.bytes, code) || d.sent_length != NUV_PBM_CMD_BUF_SIZE) return false;
  if (code == NUV_PBM_CMD_INIT) {
    started_ = true;
    say("pbm: start command; ready once the modem is");
    return true;
  }
  if (code != NUV_PBM_CMD_WRITE && code != NUV_PBM_CMD_DELETE) return false;
  say("pbm: command %u while the modem is not ready, refused", code);
  failed(code == NUV_PBM_CMD_WRITE ? names::kPbmWriteFlag : names::kPbmDeleteFlag);
  return true;
}

void PbmService::load_from_radio() {
  // The capacity the modem tells is in the settings already (the program's modem link).
  params::pbm_int(names::kPbmSimCap, settings_.pbm_sim_capacity);
  std::string own;
  if (radio_->own_number(own)) {
    params::pbm_text(names::kMsisdnNum, own);
    say("pbm: own number %s (from the SIM)", personal(own).c_str());
  }
  std::vector<RadioContact> contacts;
  std::string why;
  if (!radio_->read_contacts(contacts, why)) {
    say("pbm: the SIM phonebook cannot be read (%s); pbm.db keeps what it held", why.c_str());
    return;
  }
  if (nuv_wms_pbm_db_delete_by_mem_store(nuvsim::kPbmStoreSim) != 0) {
    say("pbm: the SIM phonebook in pbm.db cannot be replaced");
    return;
  }
  size_t stored = 0;
  for (const RadioContact& c : contacts) {
    if (c.index < 1) continue;
    PbmRecord r{};
    r.sim_index = c.index;
    r.mem_store = nuvsim::kPbmStoreSim;
    r.type = c.number.rfind('+', 0) == 0 ? 145 : 129;
    nuvtools::put_field(r.name, c.name);
    nuvtools::put_field(r.number, c.number);
    if (nuv_wms_pbm_db_write_data(&r) == 0) ++stored;
  }
  say("pbm: SIM phonebook read from the modem: %zu of %zu entr%s stored, capacity %d", stored,
      contacts.size(), contacts.size() == 1 ? "y" : "ies", settings_.pbm_sim_capacity);
}

bool PbmService::write_on_radio(int32_t index, const std::string& name, const std::string& number) {
  std::string why;
  if (!radio_->write_contact(RadioContact{index, name, number}, why)) {
    say("pbm: the modem did not take SIM entry %d: %s", index, why.c_str());
    return false;
  }
  return true;
}

bool PbmService::erase_on_radio(const wire::PbmDelete& request) {
  // The simulated SIM's phonebook is pbm.db's SIM store: nothing to delete apart.
  if (radio_->simulated()) return true;
  std::vector<int32_t> indexes = request.indexes;
  if (indexes.empty()) {
    // Every entry of the SIM: the slots pbm.db knows of (read from the SIM).
    auto collect = [](void* ctx, int n, char** values, char**) -> int {
      if (n >= 1 && values[0] != nullptr) {
        static_cast<std::vector<int32_t>*>(ctx)->push_back(std::atoi(values[0]));
      }
      return 0;
    };
    if (nuv_wms_pbm_db_open_exec_sql("SELECT simIndex FROM pbm WHERE Mem_Store = 2", collect, &indexes) != 0) {
      say("pbm: delete refused: pbm.db cannot be read");
      failed(names::kPbmDeleteFlag);
      return false;
    }
  }
  bool ok = true;
  for (int32_t index : indexes) {
    std::string why;
    if (!radio_->delete_contact(index, why)) {
      say("pbm: the modem did not delete SIM entry %d: %s", index, why.c_str());
      ok = false;
    }
  }
  // Some may be gone: pbm.db follows what the SIM holds now.
  if (!ok) {
    load_from_radio();
    failed(names::kPbmDeleteFlag);
  }
  return ok;
}

}  // namespace simd
