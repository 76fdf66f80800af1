// nuvctl pbm: the phonebook of the SIM card and of the device.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/names.h"
#include "nuv_pbm.h"
#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/common/sim_text.h"
#include "tools/nuvctl/commands.h"
#include "tools/client/io.h"
#include "tools/client/names.h"
#include "tools/client/phonebook.h"
#include "tools/client/service.h"
#include "tools/client/text.h"

namespace ctl {
namespace {

using nlohmann::json;


// Fills a fixed-size text field of a record. Text that does not fit is refused, not cut, and one
// byte is kept back for the terminating zero, so a field of N bytes takes at most N - 1 bytes of
// UTF-8.
template <size_t N>
void put(char (&f)[N], const std::string& text, const char* what) {
  std::string why;
  // The first eight characters of the reason are dropped and the field's name takes their place. A
  // reason shorter than that would make substr() throw.
  if (!check_utf8_text(text, why)) throw bad_argument("the " + std::string(what) + why.substr(8));
  if (text.size() > N - 1) {
    throw bad_argument(std::string(what) + " too long: " + std::to_string(text.size()) +
                       " bytes of UTF-8, at most " + std::to_string(N - 1));
  }
  // Clearing the whole field first ends the text with a zero and leaves no old bytes behind it.
  std::memset(f, 0, N);
  std::memcpy(f, text.data(), text.size());
}

// A character for a message: itself in quotes, or U+XXXX when it is no printable one.
std::string char_name(uint32_t c) {
  char code[16];
  std::snprintf(code, sizeof code, "U+%04X", c);
  // Control characters would disturb the terminal, and U+FFFD is what sim_text_size() reports for
  // a byte that is not UTF-8, so these appear by code alone.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xFFFD) return code;
  std::string utf8;
  if (c < 0x800) {
    utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
  } else if (c < 0x10000) {
    utf8 = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
  } else {
    utf8 = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
  }
  return "\"" + utf8 + "\" (" + code + ")";
}

int32_t store_code(bool sim) { return sim ? nuvsim::kPbmStoreSim : NUV_PBM_STORE_NV; }

// Each entry must have "store", "index", "name" and "number", because operator[] on a const json
// does not allow for a missing key. Only "email" may be absent and is then shown empty.
void print_entries(FILE* f, const json& entries) {
  std::vector<std::vector<std::string>> rows;
  for (const json& e : entries) {
    rows.push_back({e["store"].get<std::string>(), std::to_string(e["index"].get<int>()),
                    shown(e["name"].get<std::string>()), shown(e["number"].get<std::string>()),
                    shown(e.value("email", ""))});
  }
  if (rows.empty()) {
    std::fprintf(f, "no entries\n");
    return;
  }
  print_table(f, {"STORE", "INDEX", "NAME", "NUMBER", "EMAIL"}, rows);
}

// Waits for the outcome of a write or delete and returns it (succeeded or failed).
int await_outcome(const char* what, int (*state)()) {
  int result = nuv::names::kOpInProgress;
  // "None" counts as unfinished just like "in progress", so the wait ends only on a real outcome
  // or when wait_for() gives up.
  bool done = wait_for(std::string("the phonebook ") + what, [&] {
    result = state();
    return result != nuv::names::kOpInProgress && result != nuv::names::kOpNone;
  });
  if (!done) {
    throw timed_out(std::string("no outcome of the phonebook ") + what + " within " + timeout_text());
  }
  return result;
}

struct AddArgs {
  std::string name, number, email, sne, groups;
  std::vector<std::string> anr;
  std::string store = "device";
  bool sim = false;  // set from store
  int32_t index = 0;
  int32_t type = 0;  // 0: from the number (145 with a leading "+", else 129)
};

// A phonebook number: an optional leading "+", then at least one of the digits, "*",
// "#" and the pause characters "p" and "w".
bool phone_number(const std::string& n, std::string& why) {
  // Skips one leading "+", so that a "+" further on, as in "4+9", fails the character test below.
  size_t from = !n.empty() && n[0] == '+' ? 1 : 0;
  // True for "" (0 == 0) and for "+" (1 == 1). Since the number can only be one of these two here,
  // it goes into the message without shown().
  if (from == n.size()) {
    why = "\"" + n + "\" is no phone number: it needs digits" + (from == 1 ? " after the +" : "");
    return false;
  }
  for (size_t i = from; i < n.size(); ++i) {
    char c = n[i];
    if (!((c >= '0' && c <= '9') || c == '*' || c == '#' || c == 'p' || c == 'w')) {
      why = "\"" + shown(n) + "\" is no phone number: digits, * # p w and a leading + only";
      return false;
    }
  }
  return true;
}

// Builds the list from the same table add_entry() checks against, so the message names exactly the
// types that are accepted.
std::string number_types_text() {
  std::string t;
  for (int32_t type : nuvsim::kNumberTypes) t += (t.empty() ? "" : ", ") + std::to_string(type);
  return t + " (129 unknown, 145 international, 161 national)";
}

struct DeleteArgs {
  std::vector<int32_t> indexes;
  std::string store = "device";
  bool sim = false;  // set from store
  bool all = false;
};

// Row callback in the form sqlite3_exec() uses, where a nonzero return would stop the query. `ctx`
// must point to a std::string; a NULL value leaves that string as it was.
int text_row(void* ctx, int n, char** value, char**) {
  if (n >= 1 && value[0] != nullptr) *static_cast<std::string*>(ctx) = value[0];
  return 0;
}

// Why the service refused the last write, whole (the parameter readers stop at 34 bytes).
std::string refusal_reason() {
  std::string reason;
  const std::string sql = std::string("SELECT Param_String_Value FROM pbm_param WHERE Param_Name = '") +
                          nuvsim::kPbmWriteRefusal + "' ORDER BY Id DESC LIMIT 1";
  // A failed query gives an empty reason, the same as no reason at all, so the caller still
  // reports the refusal, only without the detail.
  if (nuv_wms_pbm_db_open_exec_sql(sql.c_str(), text_row, &reason) != 0) return {};
  return reason;
}

// Writes one entry in a fixed order: check the arguments, check them against the limits of the
// chosen phonebook, make sure there is room, hand the record over under the lock, wait for the
// outcome, then read the entry back. Each failure leaves by an exception, so nothing after it
// runs.
void add_entry(const AddArgs& a) {
  if (a.name.empty()) throw bad_argument("the name must not be empty");
  if (a.number.empty()) throw bad_argument("the number must not be empty");
  if (a.sim && (!a.email.empty() || !a.sne.empty() || !a.groups.empty() || !a.anr.empty())) {
    throw bad_argument("SIM entries carry only a name and a number");
  }
  if (a.anr.size() > 3) throw bad_argument("at most three additional numbers");
  if (a.index < 0) throw bad_argument("the index must be 1 or more (0: the first free slot)");
  std::string why_not;
  if (!phone_number(a.number, why_not)) throw bad_argument(why_not);
  int32_t type = a.type;
  // "+4930" gets 145 and "030" gets 129. A type given by the user is kept even if it does not
  // match the form of the number, as long as the table holds it.
  if (type == 0) {
    type = a.number[0] == '+' ? nuvsim::kTypeInternational : nuvsim::kTypeUnknown;
  } else if (std::find(std::begin(nuvsim::kNumberTypes), std::end(nuvsim::kNumberTypes), type) ==
             std::end(nuvsim::kNumberTypes)) {
    throw bad_argument("number type " + std::to_string(type) + " is none the SIM knows: give " + number_types_text());
  }
  // The checks above need only the arguments, so a wrong command line is refused before any
  // phonebook data is read.
  device_root();
  // The record starts zeroed, so additional numbers that were not given stay empty texts.
  PbmRecord r{};
  r.mem_store = store_code(a.sim);
  r.sim_index = a.index;
  r.type = type;
  // For a device entry these field sizes are the only length limits applied here; a SIM entry must
  // also pass the usually tighter limits read below.
  put(r.name, a.name, "name");
  put(r.number, a.number, "number");
  put(r.email, a.email, "e-mail address");
  put(r.sne, a.sne, "second name");
  put(r.groups, a.groups, "group text");
  if (a.anr.size() > 0) put(r.anr, a.anr[0], "additional number");
  if (a.anr.size() > 1) put(r.anr1, a.anr[1], "additional number");
  if (a.anr.size() > 2) put(r.anr2, a.anr[2], "additional number");
  size_t capacity = NUV_PBM_NV_CAPACITY;
  if (a.sim) {
    PbmSimParam limits{};
    if (NUV_PBM_GetSimParam(&limits) != nuv::names::kOpSucceeded) throw unreadable("the SIM phonebook limits cannot be read");
    // The SIM's own coding decides a name's length (tools/common/sim_text.h).
    nuvtools::SimTextSize name = nuvtools::sim_text_size(a.name);
    // A limit of 0 is treated as no limit, here and in the next two checks. With a limit of 14,
    // seven Cyrillic letters just fit (14 bytes in UCS-2) and eight are refused (16 bytes).
    if (limits.max_name_len > 0 && name.bytes > limits.max_name_len) {
      std::string why = name.ucs2 ? " (in UCS-2, two bytes per character: " +
                                        char_name(name.first_wide) + " is outside the GSM alphabet)"
                                  : " (one byte per character)";
      throw bad_argument("name too long for the SIM: it takes " + std::to_string(name.bytes) +
                         " bytes, at most " + std::to_string(limits.max_name_len) + why);
    }
    // The length includes a leading "+": with a limit of 20, a "+" and 19 digits just fit.
    if (limits.max_number_len > 0 && a.number.size() > limits.max_number_len) {
      throw bad_argument("number too long for the SIM: it takes " + std::to_string(a.number.size()) +
                         " digits, at most " + std::to_string(limits.max_number_len));
    }
    if (limits.max_records > 0 && a.index > limits.max_records) {
      throw bad_argument("index above the SIM's " + std::to_string(limits.max_records) + " entries");
    }
    // If the SIM reports 0 records, the capacity becomes 0 and the test for a full phonebook below
    // is skipped.
    capacity = limits.max_records;
  } else if (a.index > NUV_PBM_NV_CAPACITY) {
    throw bad_argument("index above the device phonebook's 500 entries");
  }
  require_ready(Service::kPbm);
  // A new entry needs a free slot; one written over an existing entry does not. (A count
  // that cannot be taken reads 0: the service then decides.)
  size_t stored = static_cast<size_t>(std::max(nuv_wms_pbm_db_get_pbm_num(r.mem_store), 0));
  // With 250 of 250 entries stored, index 0 is refused, and so is an index whose slot is empty
  // (the lookup gives a negative value). An index that holds an entry goes on, as it replaces that
  // entry. This runs before the lock is taken, so the service's own verdict still decides.
  if (capacity > 0 && stored >= capacity &&
      (a.index == 0 || nuv_wms_pbm_db_find_by_mem_store_and_index(r.mem_store, a.index) < 0)) {
    throw Failure(std::string("the ") + (a.sim ? "SIM" : "device") + " phonebook is full (" +
                      std::to_string(stored) + " of " + std::to_string(capacity) + " entries)",
                  code::kFull);
  }
  {
    // The block keeps the lock until the outcome and the refusal reason have been read. Both are
    // shared state that the next write changes, so releasing it earlier could report another
    // command's result. Reading the entry back needs no lock.
    CommandLock lock(Service::kPbm);
    require_writable(Service::kPbm, nuv::names::kPbmWriteFlag);
    // The service tells why it refuses an entry: no old reason may stand for this one.
    (void)nuv_wms_pbm_db_set_cfg_param_string(nuvsim::kPbmWriteRefusal, "");
    // A nonzero return means the service never got the command, so there is no outcome to wait
    // for.
    if (NUV_PBM_WriteRecord(&r) != 0) throw not_handed_over("the write command could not be handed over");
    if (await_outcome("write", NUV_PBM_GetWriteRecordState) != nuv::names::kOpSucceeded) {
      std::string reason = refusal_reason();
      throw refused(std::string("the phonebook service refused the entry") + (reason.empty() ? "" : ": " + reason));
    }
  }
  // Find the stored entry (the service chooses the slot for index 0).
  json found;
  // Reads only the phonebook that was written to. The index is compared only when the user chose
  // one; if several entries carry the same name and number, the last one listed is taken.
  for (const json& e : phonebook_entries(!a.sim, a.sim)) {
    if (e["name"] == a.name && e["number"] == a.number && e["store_code"] == r.mem_store &&
        (a.index == 0 || e["index"] == a.index)) {
      found = e;
    }
  }
  // The write has already succeeded, so failing to find the entry is no error: the result is then
  // built from the arguments, and its index is 0 if the service chose the slot.
  json result{{"written", true}, {"entry", found.is_null() ? entry_json(r.mem_store, a.index, a.name, a.number, type) : found}};
  emit(result, [&](FILE* f) {
    const json& e = result["entry"];
    std::fprintf(f, "stored %s entry %d: %s %s\n", e["store"].get<std::string>().c_str(),
                 e["index"].get<int>(), shown(a.name).c_str(), shown(a.number).c_str());
  });
}

void delete_entries(const DeleteArgs& a) {
  // Refuses both and neither: --all with indexes compares true with true, no --all and no indexes
  // compares false with false. The second case matters most, since a request with a count of 0
  // deletes the whole phonebook and must not be sent unless --all was given.
  if (a.all == !a.indexes.empty()) throw bad_argument("give either indexes or --all");
  // The request has room for exactly this many indexes, and the std::copy() below relies on this
  // check to stay inside the array.
  if (a.indexes.size() > nuvsim::kPbmDeleteMaxIndexes) throw bad_argument("at most 500 indexes");
  require_ready(Service::kPbm);
  if (!a.all) {
    // One rule for every delete: an index without an entry is refused before anything is
    // sent.
    std::vector<int32_t> missing;
    // Collects every missing index before failing, so that one message names them all, for example
    // "indexes 4, 9".
    for (int32_t index : a.indexes) {
      // A busy pbm.db answers "none" as well: ask again for a while before saying so.
      if (!read_again_if_empty([&] {
            return nuv_wms_pbm_db_find_by_mem_store_and_index(store_code(a.sim), index) >= 0;
          })) {
        missing.push_back(index);
      }
    }
    if (!missing.empty()) {
      std::string list;
      for (int32_t index : missing) list += (list.empty() ? "" : ", ") + std::to_string(index);
      throw not_found(std::string(missing.size() == 1 ? "no such entry (index " : "no such entries (indexes ") +
                      list + " in the " + (a.sim ? "SIM" : "device") + " phonebook)");
    }
  }
  // Held to the end of the function, so that the outcome read below belongs to this delete.
  CommandLock lock(Service::kPbm);
  require_writable(Service::kPbm, nuv::names::kPbmDeleteFlag);
  // Zeroed because the request layout wants the unused indexes to be zero.
  nuvsim::PbmDeleteFields fields{};
  fields.store = store_code(a.sim);
  // With --all the list is empty, and the resulting count of 0 is what asks for every entry of the
  // store.
  fields.count = static_cast<uint32_t>(a.indexes.size());
  std::copy(a.indexes.begin(), a.indexes.end(), fields.indexes);
  PbmDeleteRequest req;
  // Copies the fields as raw bytes. This depends on the sizes and offsets that the static_asserts
  // in sim_model.h fix.
  std::memcpy(req.bytes, &fields, sizeof req.bytes);
  if (NUV_PBM_DeleteRecord(&req) != 0) throw not_handed_over("the delete command could not be handed over");
  // Unlike a refused write, a refused delete has no reason text to look up, so the message stays
  // general.
  if (await_outcome("delete", NUV_PBM_GetDeleteRecordState) != nuv::names::kOpSucceeded) {
    throw refused("the phonebook service could not delete the entries");
  }
  json result{{"deleted", true}, {"store", a.sim ? "sim" : "device"}, {"indexes", a.indexes},
              {"all", a.all}};
  emit(result, [&](FILE* f) {
    if (a.all) {
      std::fprintf(f, "deleted every %s entry\n", a.sim ? "SIM" : "device");
    } else {
      std::fprintf(f, "deleted %zu %s entr%s\n", a.indexes.size(), a.sim ? "SIM" : "device",
                   a.indexes.size() == 1 ? "y" : "ies");
    }
  });
}

// Shows the limits of both phonebooks together. If those of the SIM cannot be read the whole
// command fails, and the device's capacity is not shown alone.
void show_limits() {
  device_root();
  PbmSimParam sim{};
  int sim_rc = NUV_PBM_GetSimParam(&sim);
  uint16_t nv = 0;
  NUV_PBM_GetNvParam(&nv);
  if (sim_rc != nuv::names::kOpSucceeded) throw unreadable("the SIM phonebook limits cannot be read");
  json result{{"sim", {{"capacity", sim.max_records}, {"name_length", sim.max_name_len},
                       {"number_length", sim.max_number_len}}},
              {"device", {{"capacity", nv}}}};
  emit(result, [&](FILE* f) {
    print_pairs(f, {{"SIM phonebook", std::to_string(sim.max_records) + " entries"},
                    {"  names", "at most " + std::to_string(sim.max_name_len) +
                                    " bytes (a character of the GSM alphabet takes one, any other two)"},
                    {"  numbers", "at most " + std::to_string(sim.max_number_len) + " digits"},
                    {"device phonebook", std::to_string(nv) + " entries"}});
  });
}

void show_own_number() {
  device_root();
  char number[NUV_PARAM_TEXT_SIZE] = {};  // at least 35 bytes
  // Success is 1 here, while the write and delete calls above return 0 for it.
  if (NUV_PBM_GetMSISDN(number) != 1) throw not_found("the own number is not available");
  // The JSON result carries the number as stored; only the text for people goes through shown().
  json result{{"own_number", field(number)}};
  emit(result, [&](FILE* f) { std::fprintf(f, "%s\n", shown(field(number)).c_str()); });
}

// The phonebook's --store, with the old flags (--sim, --device, --nv) kept as hidden
// spellings of it.
CLI::Option* add_store(CLI::App* cmd, std::string& store, const char* help) {
  // CLI11 keeps a reference to `store` and fills it during the parse, so the string must outlive
  // this call.
  CLI::Option* o = cmd->add_option("--store", store, help)->check(store_validator());
  return o;
}
// An empty group name hides a flag from the help while it still works. The device flags are added
// only for "list", where no choice means both phonebooks; "add" and "delete" already default to
// the device.
void add_hidden_store_flags(CLI::App* cmd, const std::shared_ptr<std::string>& store, bool device_too) {
  cmd->add_flag_callback("--sim", [store] { *store = "sim"; })->group("");
  if (device_too) cmd->add_flag_callback("--device,--nv", [store] { *store = "device"; })->group("");
}

}  // namespace

// While the modem's SIM phonebook is still being read (modem.json), a listing of it is a
// part: printed, marked, and a failure.
void list_entries(const std::string& store) {
  device_root();
  // An empty store name means that no choice was made, which selects both phonebooks.
  bool both = store.empty();
  bool sim = both || store == "sim";
  json entries = phonebook_entries(both || store == "device", sim);
  json result{{"entries", entries}};
  // Asked only when the listing includes the SIM; a listing of the device alone is not affected by
  // a SIM still being read.
  std::string reading = sim ? sim_phonebook_still_read() : std::string();
  if (!reading.empty()) {
    // "complete" is written only when it is false, so a JSON reader has to take its absence as a
    // full listing.
    result["complete"] = false;
    result["incomplete_reason"] = reading;
  }
  auto human = [&](FILE* f) {
    print_entries(f, entries);
    if (!reading.empty()) std::fprintf(f, "(%s)\n", reading.c_str());
  };
  // This call has to leave the function, because emit() below would otherwise print the same
  // listing again.
  if (!reading.empty()) emit_failing(result, human, Failure(reading, code::kIncomplete));
  emit(result, human);
}

// Declares the "pbm" commands and their options. The callbacks do no phonebook work during the
// parse: each stores a function in `action` for the caller to run afterwards. `action` is captured
// by reference and must therefore still exist when the command line is parsed.
void add_pbm_commands(CLI::App& app, Action& action) {
  CLI::App* pbm = app.add_subcommand("pbm", "the phonebook of the SIM card and of the device");
  // Exactly one subcommand must follow, so a bare "pbm" is a usage error.
  pbm->require_subcommand(1);

  // Shared, because the parse happens after this function has returned: the callbacks' copies of
  // the pointer keep the bound string alive until then, and the stored action keeps it until it
  // has run.
  auto list_store = std::make_shared<std::string>();
  CLI::App* list = pbm->add_subcommand("list", "list the entries (both phonebooks by default)");
  add_store(list, *list_store, "only this phonebook");
  add_hidden_store_flags(list, list_store, true);
  list->callback([&action, list_store] {
    action = [list_store] { list_entries(*list_store); };
  });

  auto add = std::make_shared<AddArgs>();
  // Set before the option is declared, so that capture_default_str() can show "device" in the
  // help.
  auto add_store_name = std::make_shared<std::string>("device");
  CLI::App* a = pbm->add_subcommand("add", "write an entry (and wait for the outcome)");
  a->add_option("--name", add->name, "name")->required();
  a->add_option("--number", add->number, "main number")->required();
  add_store(a, *add_store_name, "the phonebook to write to")->capture_default_str();
  add_hidden_store_flags(a, add_store_name, false);
  a->add_option("--index", add->index, "slot; 0 (default) takes the first free one");
  a->add_option("--type", add->type,
                "type of the number: 129 unknown, 145 international, 161 national, 177, 193, 128, 144, 160 "
                "(default: 145 for a number with a leading +, else 129)");
  a->add_option("--email", add->email, "e-mail address (device only)");
  a->add_option("--second-name", add->sne, "second name (device only)");
  a->add_option("--groups", add->groups, "group text (device only)");
  // Any number of values is accepted here; add_entry() enforces the maximum of three.
  a->add_option("--additional", add->anr, "additional number, up to three (device only)");
  a->callback([&action, add, add_store_name] {
    // Both --store and the hidden --sim write to the same string, so it is turned into the flag
    // only here, once the options have been processed.
    add->sim = *add_store_name == "sim";
    action = [add] { add_entry(*add); };
  });

  auto del = std::make_shared<DeleteArgs>();
  auto del_store_name = std::make_shared<std::string>("device");
  CLI::App* d = pbm->add_subcommand("delete", "delete entries by index, or all of one phonebook");
  // Not marked as required, because --all is given without indexes; delete_entries() checks that
  // exactly one of the two is present.
  d->add_option("index", del->indexes, "indexes of the entries")->check(number_from_one("an index"));
  add_store(d, *del_store_name, "the phonebook to delete from")->capture_default_str();
  add_hidden_store_flags(d, del_store_name, false);
  d->add_flag("--all", del->all, "every entry of the phonebook");
  d->callback([&action, del, del_store_name] {
    del->sim = *del_store_name == "sim";
    action = [del] { delete_entries(*del); };
  });

  // The last two commands take no options, so their plain functions are stored directly.
  pbm->add_subcommand("limits", "the SIM phonebook's limits and the device's capacity")
      ->callback([&action] { action = show_limits; });
  pbm->add_subcommand("own-number", "the subscriber's own number (MSISDN)")
      ->callback([&action] { action = show_own_number; });
}

}  // namespace ctl
