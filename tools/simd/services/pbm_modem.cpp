// The SIM phonebook on a real phone or modem: the SIM's own memory, read into pbm.db
// whenever the modem becomes ready, and written and deleted through the modem before
// pbm.db follows. The device phonebook stays in pbm.db alone.
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "db/tools/reader.h"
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
  // The capacity the modem tells is in the settings already (the program's radio link).
  params::pbm_int(names::kPbmSimCap, settings_.pbm_sim_capacity);
  if (port_ == nullptr || !port_->keeps_sim_contacts()) return;
  struct Read {
    bool own = false, read = false;
    std::string number, why = "the radio stopped";
    std::vector<RadioContact> contacts;
  };
  auto got = std::make_shared<Read>();
  port_->run(
      [got](Radio& radio) {
        got->own = radio.own_number(got->number);
        got->why.clear();
        got->read = radio.read_contacts(got->contacts, got->why);
      },
      [this, got] { store_contacts(got->own, got->number, got->read, got->why, got->contacts); });
}

void PbmService::store_contacts(bool own, const std::string& number, bool read,
                                const std::string& why, const std::vector<RadioContact>& contacts) {
  if (own) {
    params::pbm_text(names::kMsisdnNum, number);
    say("pbm: own number %s (from the SIM)", number.c_str());
  }
  if (!read) {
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

void PbmService::write_on_radio(const PbmRecord& r, std::function<void(bool)> then) {
  // A SIM whose phonebook is pbm.db's SIM store: nothing to write apart.
  if (r.mem_store != nuvsim::kPbmStoreSim || !port_->keeps_sim_contacts()) {
    then(true);
    return;
  }
  struct Wrote {
    bool ok = false;
    std::string why = "the radio stopped";
  };
  auto wrote = std::make_shared<Wrote>();
  RadioContact contact{r.sim_index, r.name, r.number};
  port_->run(
      [wrote, contact](Radio& radio) {
        wrote->why.clear();
        wrote->ok = radio.write_contact(contact, wrote->why);
      },
      [wrote, index = r.sim_index, then = std::move(then)] {
        if (!wrote->ok) say("pbm: the modem did not take SIM entry %d: %s", index, wrote->why.c_str());
        then(wrote->ok);
      });
}

void PbmService::erase_on_radio(const wire::PbmDelete& request, std::function<void(bool)> then) {
  // A SIM whose phonebook is pbm.db's SIM store: nothing to delete apart.
  if (!port_->keeps_sim_contacts()) {
    then(true);
    return;
  }
  std::vector<int32_t> indexes = request.indexes;
  if (indexes.empty()) {
    // Every entry of the SIM: the slots pbm.db knows of (read from the SIM).
    if (!nuv::db::reader::pbm_slots(nuvsim::kPbmStoreSim, indexes)) {
      say("pbm: delete refused: pbm.db cannot be read");
      failed(names::kPbmDeleteFlag);
      then(false);
      return;
    }
  }
  struct Deleted {
    bool ok = false;
    std::vector<std::string> failures{"the radio stopped"};
  };
  auto deleted = std::make_shared<Deleted>();
  port_->run(
      [deleted, indexes](Radio& radio) {
        deleted->failures.clear();
        deleted->ok = true;
        for (int32_t index : indexes) {
          std::string why;
          if (!radio.delete_contact(index, why)) {
            deleted->failures.push_back("SIM entry " + std::to_string(index) + ": " + why);
            deleted->ok = false;
          }
        }
      },
      [this, deleted, then = std::move(then)] {
        for (const std::string& f : deleted->failures) say("pbm: the modem did not delete %s", f.c_str());
        // Some may be gone: pbm.db follows what the SIM holds now.
        if (!deleted->ok) {
          load_from_radio();
          failed(names::kPbmDeleteFlag);
        }
        then(deleted->ok);
      });
}

}  // namespace simd
