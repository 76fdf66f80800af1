// nuvctl pbm export / import: the phonebooks as vCard 3.0, the way phonebooks are backed
// up and moved between phones (tools/client/vcard.h has the card layout).
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "common/names.h"
#include "nuv_pbm.h"
#include "tools/common/sim_model.h"
#include "tools/nuvctl/commands.h"
#include "tools/client/io.h"
#include "tools/client/names.h"
#include "tools/client/phonebook.h"
#include "tools/client/service.h"
#include "tools/client/text.h"
#include "tools/client/vcard.h"

namespace ctl {
namespace {

using nlohmann::json;
using vcard::Card;

constexpr int kDeviceNumbers = 4;  // the main number and three additional ones
// Used for a card that carries no type of its own.
constexpr int32_t kDefaultType = 129;

// The two conversions fall back in opposite directions: a code other than the device's becomes
// "sim", while a name other than "sim" becomes the device. They undo each other only for the two
// known stores, which is why --store goes through a validator.
const char* store_name(int32_t code) { return code == NUV_PBM_STORE_NV ? "device" : "sim"; }
int32_t store_code(const std::string& name) {
  return name == "sim" ? nuvsim::kPbmStoreSim : NUV_PBM_STORE_NV;
}

// Reads one phonebook as cards. Empty numbers are left out and the rest close up, so an entry with
// a main number, an empty first additional number and a filled second one yields two numbers, and
// an import puts the last into the first additional field.
std::vector<Card> read_store(int32_t store) {
  std::vector<Card> cards;
  bool device = store == NUV_PBM_STORE_NV;
  for (const json& e : phonebook_entries(device, !device)) {
    // The SIM's list holds every store code but the device's: only the SIM's own go.
    if (e["store_code"].get<int32_t>() != store) continue;
    Card c;
    c.name = e["name"].get<std::string>();
    std::vector<std::string> numbers{e["number"].get<std::string>()};
    // Only device entries are asked for additional numbers, e-mail, second name and groups; on a
    // SIM card's entry these stay empty.
    if (device) {
      for (const json& n : e["additional_numbers"]) numbers.push_back(n.get<std::string>());
      if (!e["email"].get<std::string>().empty()) c.emails.push_back(e["email"].get<std::string>());
      c.second_name = e["second_name"].get<std::string>();
      c.groups = e["groups"].get<std::string>();
    }
    for (const std::string& n : numbers) {
      if (!n.empty()) c.numbers.push_back(n);
    }
    // Store and index travel with the card so that import_cards can put the entry back into its
    // old slot.
    c.store = device ? "device" : "sim";
    c.index = e["index"].get<int32_t>();
    c.type = e["type"].get<int32_t>();
    cards.push_back(c);
  }
  return cards;
}

// No option means both phonebooks, the device first, which also sets the order of the exported
// cards.
std::vector<std::string> stores_of(const std::string& option) {
  if (option.empty()) return {"device", "sim"};
  return {option};
}

// Collects and encodes all cards before writing anything, so an error while reading the second
// phonebook leaves no half export on the output. With JSON output the whole vCard text becomes one
// string next to the entry count.
void export_cards(const std::string& store) {
  device_root();
  std::vector<Card> cards;
  for (const std::string& s : stores_of(store)) {
    std::vector<Card> part = read_store(store_code(s));
    cards.insert(cards.end(), part.begin(), part.end());
  }
  std::string text = vcard::encode(cards);
  if (options().json) {
    emit(json{{"entries", cards.size()}, {"vcard", text}}, [](FILE*) {});
    return;
  }
  // Cleared right before the write, so that an error number found afterwards does not stem from an
  // earlier call.
  errno = 0;
  std::fwrite(text.data(), 1, text.size(), out());
  finish_output();
}

// ---- Import ---------------------------------------------------------------------------

struct ImportArgs {
  // "-" stands for standard input.
  std::string file;
  std::string store;  // empty: the store each card names, else the device
  // Empties the phonebooks that are written to before the first card goes in.
  bool replace = false;
};

// Returns the whole input as bytes. Binary mode keeps line ends as they are. An empty file yields
// an empty string and is left for the decoder to judge.
std::string read_file(const std::string& path) {
  if (path == "-") {
    return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw bad_argument("cannot read " + path + ": " + std::strerror(errno));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) throw bad_argument("cannot read " + path);
  return text.str();
}

// Visual separators of a written number ("+49 (30) 123-45.67") and a "tel:" prefix go.
std::string plain_number(std::string number) {
  // The prefix is recognised in all lower or all upper case only. "tel:+49 (30) 123-45.67" becomes
  // "+49301234567"; other characters, letters included, stay in and are left for dialable to
  // reject.
  if (number.rfind("tel:", 0) == 0 || number.rfind("TEL:", 0) == 0) number = number.substr(4);
  std::string out;
  for (char c : number) {
    if (c != ' ' && c != '-' && c != '.' && c != '(' && c != ')' && c != '/') out += c;
  }
  return out;
}

// Checks which characters occur, not their order. A number that consisted of separators only is
// empty by now and is rejected.
bool dialable(const std::string& number) {
  if (number.empty()) return false;
  for (char c : number) {
    if (!((c >= '0' && c <= '9') || c == '+' || c == '*' || c == '#' || c == 'p' || c == 'w')) return false;
  }
  return true;
}

// One card made ready for the write, or the reason it cannot be written.
struct Planned {
  size_t card = 0;  // 1-based, in file order
  int line = 0;
  std::string name;
  PbmRecord record{};
};

std::string card_label(size_t n, const Card& c) {
  return "card " + std::to_string(n) + " (line " + std::to_string(c.line) +
         (c.name.empty() ? "" : ", " + c.name) + ")";
}

// Copies text into a fixed field whose size N is taken from the array itself. One byte is kept for
// the terminator, so a field of 8 takes 7 bytes and refuses 8. A refused text leaves the field
// untouched and sets why.
template <size_t N>
bool fits(char (&f)[N], const std::string& text, const char* what, std::string& why) {
  if (text.size() > N - 1) {
    why = std::string(what) + " longer than " + std::to_string(N - 1) + " bytes";
    return false;
  }
  std::memset(f, 0, N);
  std::memcpy(f, text.data(), text.size());
  return true;
}

struct StoreLimits {
  // Also the highest slot number a card may ask for, since slots count from 1.
  int capacity = 0;
  size_t name_max = 0, number_max = 0;  // 0: no limit beyond the field
};

// Polls a state getter until it reports something other than "in progress" or "none", so a getter
// that has no outcome to show yet does not end the wait. Success or failure is left in result for
// the caller to judge; only running out of time throws.
void wait_outcome(const std::string& what, int (*state)(), int& result) {
  result = nuv::names::kOpInProgress;
  bool done = wait_for("the phonebook " + what, [&] {
    result = state();
    return result != nuv::names::kOpInProgress && result != nuv::names::kOpNone;
  });
  if (!done) {
    throw timed_out("no outcome of the phonebook " + what + " within " + timeout_text());
  }
}

// Empties one phonebook and returns only once the service has confirmed it, so writes that follow
// start from an empty store.
void delete_store(int32_t store) {
  nuvsim::PbmDeleteFields fields{};  // count 0: every entry of the store
  fields.store = store;
  PbmDeleteRequest req;
  std::memcpy(req.bytes, &fields, sizeof req.bytes);
  if (NUV_PBM_DeleteRecord(&req) != 0) throw not_handed_over("the delete command could not be handed over");
  int result = nuv::names::kOpInProgress;
  wait_outcome("delete", NUV_PBM_GetDeleteRecordState, result);
  if (result != nuv::names::kOpSucceeded) throw refused(std::string("the ") + (store == nuvsim::kPbmStoreSim ? "SIM" : "device") +
                                 " phonebook could not be emptied");
}

// Works in two halves. The first decodes the file, plans every card and checks the room, changing
// nothing; the second empties and writes. Anything that can be found out beforehand belongs in the
// first half, because there is no rollback: entries written before a refusal stay.
void import_cards(const ImportArgs& a) {
  std::string text = read_file(a.file);
  std::vector<Card> cards;
  std::string error;
  const std::string source = a.file == "-" ? "standard input" : a.file;
  // Comes before any contact with the service, so a malformed file is reported even when the
  // phonebook is not ready.
  if (!vcard::decode(text, cards, error)) throw bad_argument(source + ": " + error);
  device_root();
  require_ready(Service::kPbm);

  std::map<int32_t, StoreLimits> limits;
  limits[NUV_PBM_STORE_NV] = {NUV_PBM_NV_CAPACITY, 0, 0};
  PbmSimParam sim{};
  if (NUV_PBM_GetSimParam(&sim) != nuv::names::kOpSucceeded) throw unreadable("the SIM phonebook limits cannot be read");
  limits[nuvsim::kPbmStoreSim] = {sim.max_records, sim.max_name_len, sim.max_number_len};

  std::vector<Planned> planned;
  std::vector<std::string> problems, notes;
  // For each store, the slots that cards of this file ask for by number. It reveals two cards
  // wanting the same slot and later feeds the room count.
  std::map<int32_t, std::set<int32_t>> explicit_slots;
  for (size_t i = 0; i < cards.size(); ++i) {
    const Card& c = cards[i];
    std::string label = card_label(i + 1, c);
    // --store wins over the store named on the card, and a card that names none goes to the
    // device.
    std::string target = !a.store.empty() ? a.store : c.store.value_or("device");
    int32_t store = store_code(target);
    const StoreLimits& lim = limits[store];
    bool on_sim = store == nuvsim::kPbmStoreSim;
    std::vector<std::string> numbers;
    for (const std::string& n : c.numbers) numbers.push_back(plain_number(n));
    // Cards without a number or a name are skipped with a note and do not stop the import. A
    // number that is present but empties out in plain_number still counts as one, so it ends up as
    // a problem below.
    if (numbers.empty()) {
      notes.push_back(label + ": no number, skipped");
      continue;
    }
    if (c.name.empty()) {
      notes.push_back(label + ": no name, skipped");
      continue;
    }
    Planned p;
    p.card = i + 1;
    p.line = c.line;
    p.name = c.name;
    PbmRecord& r = p.record;
    r.mem_store = store;
    r.type = c.type.value_or(kDefaultType);
    // A card keeps its slot when it goes back to the phonebook it came from.
    r.sim_index = c.index && c.store == target ? *c.index : 0;
    // Surplus numbers are cut from the end: a card with 6 numbers bound for the device keeps the
    // first 4, and the note says that 2 were dropped.
    size_t keep = on_sim ? 1 : kDeviceNumbers;
    if (numbers.size() > keep) {
      notes.push_back(label + ": the " + (on_sim ? "SIM" : "device") + " phonebook keeps " +
                      std::to_string(keep) + " number" + (keep == 1 ? "" : "s") + "; " +
                      std::to_string(numbers.size() - keep) + " dropped");
      numbers.resize(keep);
    }
    // Holds the first reason found against this card; empty means it can still be written. The
    // checks below run only while it is empty, so a later reason does not replace an earlier one.
    std::string why;
    // Runs after the cut, so a dropped number is not examined and cannot block the card.
    for (const std::string& n : numbers) {
      if (!dialable(n)) {
        why = "\"" + n + "\" is no phone number (digits, +, *, #, p, w)";
        break;
      }
    }
    if (on_sim && (!c.emails.empty() || !c.second_name.empty() || !c.groups.empty())) {
      notes.push_back(label + ": the SIM keeps only a name and a number; the rest is dropped");
    } else if (c.emails.size() > 1) {
      notes.push_back(label + ": the phonebook keeps one e-mail address; " +
                      std::to_string(c.emails.size() - 1) + " dropped");
    }
    // Counts characters, while fits below counts bytes. A name with accented letters can pass here
    // and still be too long for the field, so both checks are needed.
    if (why.empty() && lim.name_max > 0 && utf8_length(c.name) > lim.name_max) {
      why = "name longer than the SIM's " + std::to_string(lim.name_max) + " characters";
    }
    // numbers[0] exists: cards without numbers were skipped above, and the cut leaves at least
    // one.
    if (why.empty() && lim.number_max > 0 && numbers[0].size() > lim.number_max) {
      why = "number longer than the SIM's " + std::to_string(lim.number_max) + " characters";
    }
    // The last slot is allowed: with a capacity of 100, slot 100 passes and 101 does not. Slot 0
    // asks for the first free one.
    if (why.empty() && r.sim_index > lim.capacity) {
      why = "slot " + std::to_string(r.sim_index) + " beyond the " + std::to_string(lim.capacity) +
            " entries of the " + (on_sim ? "SIM" : "device") + " phonebook";
    }
    // The insert both tests and claims the slot; second is false when an earlier card has it. Slot
    // 0 is left out because several cards may ask for a free slot.
    if (why.empty() && r.sim_index > 0 && !explicit_slots[store].insert(r.sim_index).second) {
      why = "slot " + std::to_string(r.sim_index) + " of the " + target + " phonebook is taken by an earlier card";
    }
    bool ok = why.empty() && fits(r.name, c.name, "name", why) && fits(r.number, numbers[0], "number", why);
    if (ok && !on_sim) {
      // The second, third and fourth number go to anr, anr1 and anr2. Through these pointers the
      // array size is lost, so fits cannot be used and the length is tested by hand.
      char* anr[] = {r.anr, r.anr1, r.anr2};
      for (size_t k = 1; ok && k < numbers.size(); ++k) {
        if (numbers[k].size() > NUV_PBM_ANR_SIZE - 1) {
          why = "additional number longer than " + std::to_string(NUV_PBM_ANR_SIZE - 1) + " characters";
          ok = false;
        } else {
          // No terminator is copied; the record was zeroed when p was created, so the byte after
          // the digits is already zero.
          std::memcpy(anr[k - 1], numbers[k].data(), numbers[k].size());
        }
      }
      ok = ok && fits(r.email, c.emails.empty() ? std::string() : c.emails[0], "e-mail address", why) &&
           fits(r.sne, c.second_name, "second name", why) && fits(r.groups, c.groups, "group text", why);
    }
    // Records the problem and goes on with the next card, so one run lists the faulty cards
    // together.
    if (!ok || !why.empty()) {
      problems.push_back(label + ": " + why);
      continue;
    }
    planned.push_back(p);
  }

  // Room: the slots in use after the cards with a slot of their own, against the cards
  // that take the first free one.
  for (int32_t store : {NUV_PBM_STORE_NV, nuvsim::kPbmStoreSim}) {
    size_t free_slot_cards = 0;
    // Adds 1 for each planned card of this store that has no slot of its own.
    for (const Planned& p : planned) free_slot_cards += p.record.mem_store == store && p.record.sim_index == 0;
    // Being a set, it counts a slot once even if an existing entry and a card share it. With
    // entries in slots 1, 2 and 5 and cards asking for 5 and 9, four slots are used; a capacity of
    // 10 leaves room for six more cards.
    std::set<int32_t> used = explicit_slots[store];
    // With --replace the present entries will be gone before the first write, so they take up no
    // room.
    if (!a.replace) {
      for (const Card& c : read_store(store)) {
        if (c.index) used.insert(*c.index);
      }
    }
    int capacity = limits[store].capacity;
    // Computed in signed numbers, because an unsigned difference would wrap to a huge value if
    // more slots were in use than the capacity allows.
    long room = static_cast<long>(capacity) - static_cast<long>(used.size());
    if (static_cast<long>(free_slot_cards) > room) {
      problems.push_back(std::string("the ") + (store == nuvsim::kPbmStoreSim ? "SIM" : "device") +
                         " phonebook has room for " + std::to_string(room < 0 ? 0 : room) + " more of its " +
                         std::to_string(capacity) + " entries, the file adds " +
                         std::to_string(free_slot_cards) + (a.replace ? "" : " (--replace empties it first)"));
    }
  }
  // Notes are printed before the problems are judged, so they appear even when the import is
  // refused.
  for (const std::string& n : notes) std::fprintf(err(), "nuvctl: %s\n", shown(n).c_str());
  if (!problems.empty()) {
    for (const std::string& p : problems) std::fprintf(err(), "nuvctl: %s\n", shown(p).c_str());
    throw bad_argument(source + ": " + std::to_string(problems.size()) + " problem" +
                       (problems.size() == 1 ? "" : "s") + "; nothing was imported");
  }

  // Empties the phonebooks that receive a card. A store named with --store is emptied even if no
  // card was planned for it, while without the option a phonebook that gets no card is left alone.
  if (a.replace) {
    std::set<int32_t> targets;
    for (const Planned& p : planned) targets.insert(p.record.mem_store);
    if (!a.store.empty()) targets.insert(store_code(a.store));
    for (int32_t store : targets) delete_store(store);
  }
  // The cards with a slot of their own first, so that no card taking the first free slot
  // lands on a slot a later card names.
  std::stable_partition(planned.begin(), planned.end(), [](const Planned& p) { return p.record.sim_index > 0; });
  // Counts confirmed writes only, so the message about a refused card tells how many entries are
  // already in the phonebook.
  size_t written = 0;
  std::map<std::string, int> per_store;
  for (const Planned& p : planned) {
    if (NUV_PBM_WriteRecord(&p.record) != 0) throw not_handed_over("the write command could not be handed over");
    int result = nuv::names::kOpInProgress;
    // The state getter does not say which card it speaks of, so each outcome is awaited before the
    // next write is handed over.
    wait_outcome("write", NUV_PBM_GetWriteRecordState, result);
    if (result != nuv::names::kOpSucceeded) {
      throw refused("card " + std::to_string(p.card) + " (line " + std::to_string(p.line) + ", " + p.name +
                    "): the phonebook service refused the entry; " + std::to_string(written) + " of " +
                    std::to_string(planned.size()) + " written");
    }
    ++written;
    ++per_store[store_name(p.record.mem_store)];
  }
  // A store that received nothing has no entry in per_store yet; operator[] creates it with 0,
  // which is the number wanted here.
  json result{{"imported", written},
              {"device", per_store["device"]},
              {"sim", per_store["sim"]},
              {"replaced", a.replace},
              {"notes", notes}};
  emit(result, [&](FILE* f) {
    std::fprintf(f, "imported %zu entr%s: %d device, %d SIM\n", written, written == 1 ? "y" : "ies",
                 per_store["device"], per_store["sim"]);
  });
}

}  // namespace

// Attaches both commands to the given pbm command. The option values are held in shared pointers
// because the stored actions run after this function has returned.
void add_vcard_commands(CLI::App& pbm, Action& action) {
  auto store = std::make_shared<std::string>();
  CLI::App* e = pbm.add_subcommand("export", "write the phonebooks as vCard 3.0 to standard output");
  e->add_option("--store", *store, "only this phonebook (default: both)")
      ->check(store_validator());
  e->footer("Each entry is one card; X-NUVWMS-STORE and X-NUVWMS-INDEX keep its phonebook and slot.");
  e->callback([&action, store] { action = [store] { export_cards(*store); }; });

  auto args = std::make_shared<ImportArgs>();
  CLI::App* i = pbm.add_subcommand("import", "write the entries of a vCard file (- for standard input)");
  i->add_option("file", args->file, "vCard file, as pbm export writes it or another phone")->required();
  i->add_option("--store", args->store,
                "into this phonebook (default: the one each card names, else the device)")
      ->check(store_validator());
  i->add_flag("--replace", args->replace, "empty the phonebooks written to first");
  i->footer("Every card is checked before the first is written; a card returning to the phonebook\n"
            "it came from takes its slot again, the others the first free slots.");
  // The inner lambda takes its own share of args, and import_cards sees the values as they stand
  // once parsing is complete.
  i->callback([&action, args] { action = [args] { import_cards(*args); }; });
}

}  // namespace ctl
