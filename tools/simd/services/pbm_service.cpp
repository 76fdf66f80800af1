#include "tools/simd/services/pbm_service.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <exception>
#include <functional>
#include <set>

#include "db/tools/reader.h"
#include "nuv_pbm.h"
#include "tools/common/sim_model.h"
#include "tools/common/sim_text.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/services/params.h"
#include <memory>
#include <string>
#include <vector>
#include "tools/common/field.h"

namespace simd {
namespace {

const char* flag_of(uint32_t code) {
  return code == NUV_PBM_CMD_WRITE    ? names::kPbmWriteFlag
         : code == NUV_PBM_CMD_DELETE ? names::kPbmDeleteFlag
                                      : nullptr;
}

void finish(const char* flag, int32_t state) {
  params::pbm_int(flag, state);
  say("pbm: %s = %d", flag, state);
}

bool number_chars(const std::string& number) {
  return std::all_of(number.begin(), number.end(), [](char c) {
    return (c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == 'p' || c == 'w';
  });
}

// Slots in use in one store (1 or 2); false when pbm.db cannot be read. The lists of
// the phonebook store read a locked file as empty, which would make a full phonebook
// look empty, so the slots are read with a statement that waits for the lock and
// otherwise fails.
bool used_slots(int32_t store, std::set<int32_t>& used) {
  used.clear();
  std::vector<int32_t> slots;
  if (!nuv::db::reader::pbm_slots(store, slots)) return false;
  used.insert(slots.begin(), slots.end());
  return true;
}

}  // namespace

bool PbmService::start() {
  if (nuv_wms_pbm_db_create_all() != 0) {
    say("pbm.db: cannot create the tables");
    return false;
  }
  params::pbm_int(names::kPbmSimCap, settings_.pbm_sim_capacity);
  params::pbm_int(names::kSimNumMaxLen, settings_.sim_number_max);
  params::pbm_int(names::kSimNameMaxLen, settings_.sim_name_max);
  params::pbm_text(names::kMsisdnNum, settings_.own_number);
  params::pbm_int(names::kGetMsisdnFlag, names::kMsisdnAvailable);
  set_ready(settings_.ready_at_start && started_ && radio_up_);
  say("pbm: %s; SIM phonebook of %d entries (names of %d bytes, numbers of %d characters), own number %s",
      ready_ ? "ready" : "waiting for the start command", settings_.pbm_sim_capacity,
      settings_.sim_name_max, settings_.sim_number_max, settings_.own_number.c_str());
  return true;
}

void PbmService::stop() { set_ready(false); }

void PbmService::set_ready(bool ready) {
  ready_ = ready;
  params::pbm_text(names::kPbmReadyFlag, ready ? names::kTrue : names::kFalse);
}

void PbmService::on_datagram(const Datagram& d) {
  if (on_radio_datagram(d)) return;
  try {
    handle(d);
  } catch (...) {
    uint32_t code = 0;
    const char* flag = wire::command_code(d.bytes, code) ? flag_of(code) : nullptr;
    say("pbm: command %u dropped: %s", code, exception_text().c_str());
    if (flag != nullptr) finish(flag, names::kOpFailed);
  }
}

void PbmService::later(const char* flag, std::function<void()> work) {
  scheduler_.after(port_ != nullptr ? port_->latency_ms() : 0, [flag, work = std::move(work)] {
    try {
      work();
    } catch (...) {
      say("pbm: command not carried out: %s", exception_text().c_str());
      finish(flag, names::kOpFailed);
    }
  });
}

void PbmService::handle(const Datagram& d) {
  uint32_t code = 0;
  if (!wire::command_code(d.bytes, code)) {
    say("pbm: datagram of %zu bytes without a command code, ignored", d.sent_length);
    return;
  }
  if (d.sent_length != sizeof(PbmCmdBuf)) {
    say("pbm: command %u in a buffer of %zu bytes (not %zu), refused", code, d.sent_length,
        sizeof(PbmCmdBuf));
    if (const char* flag = flag_of(code)) finish(flag, names::kOpFailed);
    return;
  }
  std::string why;
  switch (code) {
    case nuvsim::kProbeCode:
      say("pbm: probe");
      return;
    case NUV_PBM_CMD_INIT:
      say("pbm: start command");
      set_ready(true);
      return;
    case NUV_PBM_CMD_WRITE: {
      PbmRecord entry{};
      if (!ready_ && !radio_away_) {
        why = "not ready";
      } else if (!wire::parse_pbm_record(d.bytes, entry, why)) {
      } else if (!ready_ && entry.mem_store == nuvsim::kPbmStoreSim) {
        why = "the SIM phonebook needs the modem, which is not ready";
      } else {
        later(names::kPbmWriteFlag, [this, entry] { write(entry); });
        return;
      }
      break;
    }
    case NUV_PBM_CMD_DELETE: {
      wire::PbmDelete request;
      if (!ready_ && !radio_away_) {
        why = "not ready";
      } else if (!wire::parse_pbm_delete(d.bytes, request, why)) {
      } else if (!ready_ && request.store == nuvsim::kPbmStoreSim) {
        why = "the SIM phonebook needs the modem, which is not ready";
      } else {
        later(names::kPbmDeleteFlag, [this, request] { erase(request); });
        return;
      }
      break;
    }
    default:
      say("pbm: unknown command code %u, ignored", code);
      return;
  }
  say("pbm: command %u refused: %s", code, why.c_str());
  finish(flag_of(code), names::kOpFailed);
}

bool PbmService::check(PbmRecord& e, std::string& why) {
  bool sim = e.mem_store == nuvsim::kPbmStoreSim;
  if (!sim && e.mem_store != NUV_PBM_STORE_NV) {
    why = "unknown store " + std::to_string(e.mem_store);
    return false;
  }
  int capacity = sim ? settings_.pbm_sim_capacity : NUV_PBM_NV_CAPACITY;
  const std::string number = e.number;
  if (number.empty() || !number_chars(number)) {
    why = "\"" + number + "\" is no phone number";
    return false;
  }
  // The SIM keeps a name in its own coding: a byte per character of a name in its 8-bit
  // alphabet, else two per UTF-16 unit.
  size_t name_bytes = nuvtools::sim_text_size(e.name).bytes;
  if (sim && name_bytes > static_cast<size_t>(settings_.sim_name_max)) {
    why = "name takes " + std::to_string(name_bytes) + " bytes on the SIM, more than its " +
          std::to_string(settings_.sim_name_max);
    return false;
  }
  if (sim && number.size() > static_cast<size_t>(settings_.sim_number_max)) {
    why = "number longer than the SIM's " + std::to_string(settings_.sim_number_max) + " characters";
    return false;
  }
  std::set<int32_t> used;
  if (!used_slots(e.mem_store, used)) {
    why = "pbm.db cannot be read";
    return false;
  }
  if (e.sim_index == 0) {
    // Index 0 asks for the first free slot.
    for (int32_t i = 1; i <= capacity; ++i) {
      if (used.count(i) == 0) {
        e.sim_index = i;
        break;
      }
    }
    if (e.sim_index == 0) {
      why = std::string(sim ? "SIM" : "device") + " phonebook full";
      return false;
    }
  }
  if (e.sim_index < 1 || e.sim_index > capacity) {
    why = "index " + std::to_string(e.sim_index) + " outside 1 to " + std::to_string(capacity);
    return false;
  }
  // A new entry needs room: a store may hold more entries than its capacity (kept from a
  // run with a larger SIM), and then takes none.
  if (used.count(e.sim_index) == 0 && used.size() >= static_cast<size_t>(capacity)) {
    why = std::string(sim ? "SIM" : "device") + " phonebook full";
    return false;
  }
  return true;
}

// The record as the command carried it (its texts end within their fields), with the
// slot chosen for index 0.
void PbmService::write(PbmRecord r) {
  std::string why;
  if (!check(r, why)) {
    say("pbm: write refused: %s", why.c_str());
    // Why, for the client that waits (a name of nuv-simd's own, beside the flag).
    params::pbm_text(nuvsim::kPbmWriteRefusal, why);
    finish(names::kPbmWriteFlag, names::kOpFailed);
    return;
  }
  params::pbm_text(nuvsim::kPbmWriteRefusal, "");
  write_on_radio(r, [r](bool taken) mutable {
    if (!taken) params::pbm_text(nuvsim::kPbmWriteRefusal, "the modem did not take the SIM entry");
    bool ok = taken && nuv_wms_pbm_db_write_data(&r) == 0;
    say("pbm: write %s entry %d \"%s\" %s: %s",
        r.mem_store == nuvsim::kPbmStoreSim ? "SIM" : "device", r.sim_index, r.name, r.number,
        ok ? "stored" : "failed");
    finish(names::kPbmWriteFlag, ok ? names::kOpSucceeded : names::kOpFailed);
  });
}

void PbmService::erase(const wire::PbmDelete& request) {
  if (request.store != nuvsim::kPbmStoreSim && request.store != NUV_PBM_STORE_NV) {
    say("pbm: delete refused: unknown store %d", request.store);
    finish(names::kPbmDeleteFlag, names::kOpFailed);
    return;
  }
  if (request.store != nuvsim::kPbmStoreSim) {
    erase_stored(request);
    return;
  }
  erase_on_radio(request, [this, request](bool ok) {
    if (ok) erase_stored(request);
  });
}

void PbmService::erase_stored(const wire::PbmDelete& request) {
  bool ok = true;
  if (request.indexes.empty()) {
    ok = nuv_wms_pbm_db_delete_by_mem_store(request.store) == 0;
    say("pbm: delete every entry of store %d", request.store);
  } else {
    std::set<int32_t> used;
    if (!used_slots(request.store, used)) {
      say("pbm: delete refused: pbm.db cannot be read");
      finish(names::kPbmDeleteFlag, names::kOpFailed);
      return;
    }
    for (int32_t index : request.indexes) {
      if (used.count(index) == 0) {
        say("pbm: delete: store %d has no entry %d", request.store, index);
        ok = false;
        continue;
      }
      if (nuv_wms_pbm_db_delete_pbm_data(request.store, index) != 0) ok = false;
    }
    say("pbm: delete %zu entr%s of store %d", request.indexes.size(),
        request.indexes.size() == 1 ? "y" : "ies", request.store);
  }
  finish(names::kPbmDeleteFlag, ok ? names::kOpSucceeded : names::kOpFailed);
}

// ---- The SIM phonebook on the radio -------------------------------------------------------
// A SIM that keeps its own phonebook (a modem's): read into pbm.db whenever the radio
// becomes ready, and written and deleted through the radio before pbm.db follows. The
// device phonebook stays in pbm.db alone.
namespace {

void failed(const char* flag) {
  params::pbm_int(flag, names::kOpFailed);
  say("pbm: %s = %d", flag, names::kOpFailed);
}

}  // namespace

void PbmService::radio_ready(bool ready) {
  if (ready) {
    radio_up_ = true;
    // Ready once the SIM's phonebook is in pbm.db, so that no listing takes a part of it
    // for the whole (a large SIM takes a while; the device phonebook waits as long).
    load_from_radio([this] {
      if (radio_up_) set_ready(started_);
    });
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
  if (started_) {
    // The device phonebook goes on without the modem; the SIM's is refused (handle()).
    radio_away_ = true;
    handle(d);
    radio_away_ = false;
    return true;
  }
  say("pbm: command %u while the modem is not ready, refused", code);
  failed(code == NUV_PBM_CMD_WRITE ? names::kPbmWriteFlag : names::kPbmDeleteFlag);
  return true;
}

void PbmService::load_from_radio(std::function<void()> then) {
  // The capacity the modem tells is in the settings already (the program's radio link).
  params::pbm_int(names::kPbmSimCap, settings_.pbm_sim_capacity);
  if (port_ == nullptr || !port_->keeps_sim_contacts()) {
    then();
    return;
  }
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
      [this, got, then = std::move(then)] {
        store_contacts(got->own, got->number, got->read, got->why, got->contacts);
        then();
      });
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
          load_from_radio([] {});
          failed(names::kPbmDeleteFlag);
        }
        then(deleted->ok);
      });
}

}  // namespace simd
