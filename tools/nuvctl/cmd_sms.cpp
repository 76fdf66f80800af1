// nuvctl sms: send and save messages, list and read them, delete them, change their
// status, new messages, status reports, settings and their reset.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/nuvctl/commands.h"
#include "tools/nuvctl/io.h"
#include "tools/nuvctl/messages.h"
#include "tools/nuvctl/service.h"
#include "tools/nuvctl/text.h"

namespace ctl {
namespace {

using nlohmann::json;

constexpr size_t kMaxReceivers = 5;
constexpr size_t kMaxReceiverLength = 40;
// The library's limits (NUV_SMS_FillMsgStruct): 7-bit text of at most 765 bytes, any
// other text of at most 800 bytes in UTF-16 (400 units; a character beyond U+FFFF is a
// surrogate pair, two units) and at most 1340 bytes of UTF-8.
constexpr size_t kSevenBitLimit = 765;
constexpr size_t kUtf16UnitLimit = NUV_SMS_MSG_CONTENT_SIZE / 2;
constexpr size_t kUtf8SourceLimit = 1340;

// ---- Checks of the text and the receivers, before anything is handed over ------------

std::string join_receivers(const std::vector<std::string>& to) {
  if (to.size() > kMaxReceivers) throw bad_argument("at most 5 receivers");
  std::string joined;
  for (const std::string& r : to) {
    if (r.empty()) throw bad_argument("empty receiver");
    if (r.size() > kMaxReceiverLength) {
      throw bad_argument("receiver \"" + r + "\" too long: at most 40 characters");
    }
    if (r.find(';') != std::string::npos) throw bad_argument("a receiver holds \";\": give each with --to");
    joined += (joined.empty() ? "" : ";") + r;
  }
  return joined;
}

void check_text(const std::string& text, const std::string& receivers) {
  std::string why;
  if (!check_utf8_text(text, why)) throw bad_argument(why);
  // The library's own check decides; nuvctl only names the limit that was hit.
  SmsMsgStruct msg{};
  if (NUV_SMS_FillMsgStruct(text.c_str(), receivers.c_str(), 0, 0, &msg) != 4) return;
  if (is_ascii(text)) {
    throw bad_argument("text too long: " + std::to_string(text.size()) + " characters, at most " +
                       std::to_string(kSevenBitLimit) + " in 7-bit coding");
  }
  size_t units = utf16_units(text);
  if (units > kUtf16UnitLimit) {
    throw bad_argument("text too long: " + std::to_string(units) + " UCS-2 units (" +
                       std::to_string(utf8_length(text)) + " characters; one beyond U+FFFF counts two), at most " +
                       std::to_string(kUtf16UnitLimit) + " in UCS-2 coding (any non-ASCII character)");
  }
  throw bad_argument("text too long: " + std::to_string(text.size()) + " bytes of UTF-8, at most " +
                     std::to_string(kUtf8SourceLimit));
}

// ---- Messages ------------------------------------------------------------------------

std::string no_such_message(int32_t id) { return "no such message (id " + std::to_string(id) + ")"; }

std::string store_name(const Message& m) { return m.to_json()["store"].get<std::string>(); }

void print_messages(FILE* f, const std::vector<Message>& messages) {
  if (messages.empty()) {
    std::fprintf(f, "no messages\n");
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Message& m : messages) {
    rows.push_back({std::to_string(m.id), store_name(m), status_name(m.tag), shown(m.number),
                    shown(m.time), m.parts_text(), one_line(m.text, 40)});
  }
  print_table(f, {"ID", "STORE", "STATUS", "NUMBER", "TIME", "PARTS", "TEXT"}, rows);
}

// Prints a listing; a cut one fails after it was shown.
void emit_listing(const Listing& listing, json result) {
  json l = listing.to_json();
  for (auto& [key, value] : l.items()) result[key] = value;
  emit(result, [&](FILE* f) { print_messages(f, listing.messages); });
  if (!listing.complete) throw Failure(listing.cut_line());
}

// ---- Commands -------------------------------------------------------------------------

struct SendArgs {
  std::vector<std::string> to;
  std::string text;
  uint32_t id = 0;
  bool no_wait = false;
};

void send(const SendArgs& a) {
  std::string receivers = join_receivers(a.to);
  if (a.to.empty()) throw bad_argument("no receiver: give --to");
  device_root();
  check_text(a.text, receivers);
  require_ready(Service::kWms);
  CommandLock lock(Service::kWms);
  require_writable(Service::kWms, "sms_send_flag");
  uint8_t extra[24] = {};
  if (NUV_SMS_SendSms(a.text.c_str(), receivers.c_str(), 0, a.id, extra) != 0) {
    throw Failure("the send command could not be built");
  }
  if (a.no_wait) {
    emit(json{{"handed_over", true}}, [](FILE* f) { std::fprintf(f, "send command handed over\n"); });
    return;
  }
  uint8_t ok = 0, failed = 0;
  int state = 1;
  if (!wait_for("the outcome of the send", [&] {
        state = NUV_SMS_GetSendSmsState(&ok, &failed);
        return state == 2 || state == 3;
      })) {
    throw Failure("no outcome of the send within " + timeout_text());
  }
  if (state == 3) throw Failure("the message was not sent (every receiver refused it)");
  json result{{"sent", true}, {"success", ok}, {"failure", failed}};
  emit(result, [&](FILE* f) {
    std::fprintf(f, "sent: %u receiver(s) reached, %u failed\n", ok, failed);
  });
  if (failed > 0) throw Failure(std::to_string(failed) + " receiver(s) could not be reached");
}

void save(const SendArgs& a) {
  std::string receivers = join_receivers(a.to);
  device_root();
  check_text(a.text, receivers);
  require_ready(Service::kWms);
  CommandLock lock(Service::kWms);
  require_writable(Service::kWms, "sms_save_flag");
  if (NUV_SMS_WriteSms(a.text.c_str(), receivers.c_str(), a.id, 0) != 0) {
    throw Failure("the save command could not be built");
  }
  uint8_t ok = 0, failed = 0;
  int state = 1;
  if (!wait_for("the outcome of the save", [&] {
        state = NUV_SMS_GetSaveSmsState(&ok, &failed);
        return state == 2 || state == 3;
      })) {
    throw Failure("no outcome of the save within " + timeout_text());
  }
  if (state == 3) throw Failure("the message was not saved");
  json result{{"saved", true}, {"success", ok}, {"failure", failed}};
  emit(result, [&](FILE* f) { std::fprintf(f, "saved: %u copy(ies), %u failed\n", ok, failed); });
}

// The status codes nuvctl reads without an index: the simulator's.
const std::vector<int32_t> kAllTags{nuvsim::kTagUnread, nuvsim::kTagSent, nuvsim::kTagNotSent,
                                    nuvsim::kTagDraft};

void list(const std::vector<int32_t>& tags) {
  device_root();
  std::set<int32_t> groups;
  for (int32_t t : tags) groups.insert(tag_group(t));
  // Without --tag every stored message is listed, whatever its status code.
  Listing listing = read_messages(
      [&](const IndexRow& r) { return groups.empty() || groups.count(tag_group(r.tag)) != 0; },
      tags.empty() ? kAllTags : tags);
  emit_listing(listing, json::object());
}

// The message with `id`, its text joined whole; throws when there is none.
Message find_message(int32_t id) {
  std::optional<Message> m = read_message(id);
  if (!m) throw Failure(no_such_message(id));
  return *m;
}

// Waits (up to --timeout) until the message `id` no longer has the status `tag`; returns
// the status seen last.
int32_t await_tag_change(int32_t id, int32_t tag) {
  int32_t now = tag;
  wait_for("the status change", [&] {
    SmsRecord r{};
    r.tag = tag;
    nuv_wms_db_get_sms_data_by_id(id, &r);
    now = r.tag;
    return now != tag;
  });
  return now;
}

void read(int32_t id, bool keep_unread) {
  device_root();
  if (id == 0) {
    // --last: the newest received message.
    std::optional<std::vector<IndexRow>> index = read_index();
    if (index) {
      for (const IndexRow& r : *index) {
        if (tag_group(r.tag) == nuvsim::kTagUnread) id = r.id;
      }
    } else {
      Listing inbox = read_messages([](const IndexRow&) { return false; }, {nuvsim::kTagUnread});
      if (!inbox.messages.empty()) id = inbox.messages.back().id;
    }
    if (id == 0) throw Failure("no received message");
  }
  Message m = find_message(id);
  // Marking as read (command 103) has no outcome flag: the message itself tells.
  std::string mark;  // "done", "requested", or why not
  if (m.tag == nuvsim::kTagUnread && !keep_unread) {
    if (!listening(Service::kWms)) {
      mark = "not marked read: no SMS service is listening";
    } else if (NUV_SMS_ModifyMsgTag(static_cast<uint32_t>(id)) != 0) {
      mark = "not marked read: the command could not be handed over";
    } else {
      int32_t now = await_tag_change(id, m.tag);
      if (now != m.tag) {
        m.tag = now;
        mark = "done";
      } else {
        mark = "requested";
      }
    }
  }
  json j = m.to_json();
  j["marked_read"] = mark == "done";
  j["mark_read_requested"] = mark == "done" || mark == "requested";
  std::string note = mark == "done"        ? " (marked read now)"
                     : mark == "requested" ? " (marking as read was requested; no change seen within " +
                                                 timeout_text() + ")"
                     : mark.empty()        ? ""
                                           : " (" + mark + ")";
  emit(j, [&](FILE* f) {
    print_pairs(f, {{"id", std::to_string(id)},
                    {"from/to", shown(m.number)},
                    {"status", status_name(m.tag) + note},
                    {"store", store_name(m)},
                    {"time", shown(m.time)},
                    {"parts", m.parts_text()}});
    std::fprintf(f, "\n%s\n", shown(m.text, true).c_str());
  });
}

struct DeleteArgs {
  std::vector<uint32_t> ids;
  bool all = false;
  std::string store;
  int32_t tag = -1;
  bool vorn = false;
};

// Every id must name a stored message; throws "no such message" otherwise.
void require_messages(const std::vector<uint32_t>& ids) {
  std::optional<std::vector<IndexRow>> index = read_index();
  std::vector<uint32_t> missing;
  for (uint32_t id : ids) {
    bool there = id <= INT32_MAX &&
                 (index ? std::any_of(index->begin(), index->end(),
                                      [id](const IndexRow& r) { return r.id == static_cast<int32_t>(id); })
                        : message_exists(static_cast<int32_t>(id)));
    if (!there) missing.push_back(id);
  }
  if (missing.empty()) return;
  if (missing.size() == 1) throw Failure(no_such_message(static_cast<int32_t>(missing[0])));
  std::string list;
  for (uint32_t id : missing) list += (list.empty() ? "" : ", ") + std::to_string(id);
  throw Failure("no such messages (ids " + list + "); nothing was deleted");
}

int await_delete() {
  int state = 1;
  if (!wait_for("the outcome of the delete", [&] {
        state = NUV_SMS_GetDeleteSmsState();
        return state == 2 || state == 3;
      })) {
    throw Failure("no outcome of the delete within " + timeout_text());
  }
  return state;
}

void erase(const DeleteArgs& a) {
  int chosen = (!a.ids.empty()) + a.all + !a.store.empty() + (a.tag >= 0 && a.store.empty());
  if (chosen != 1) throw bad_argument("give ids, --all, --store or --tag (with --store: both)");
  if (a.ids.size() > nuvsim::kDeleteMaxIds) throw bad_argument("at most 1050 ids at a time");
  if (a.vorn && (a.ids.size() > 1 || a.tag >= 0)) {
    throw bad_argument("--vorn deletes one id, --all or one --store");
  }
  int32_t store = a.store == "sim" ? nuvsim::kStoreSim : nuvsim::kStoreNv;
  require_ready(Service::kWms);
  if (!a.ids.empty()) require_messages(a.ids);
  CommandLock lock(Service::kWms);
  require_writable(Service::kWms, "sms_delete_flag");
  int rc;
  if (a.vorn) {
    if (a.all) {
      rc = NUV_SMS_DeleteSms_For_Vorn(nuvsim::kVornDeleteAll, 0);
    } else if (!a.store.empty()) {
      rc = NUV_SMS_DeleteSms_For_Vorn(nuvsim::kVornDeleteStore, static_cast<uint32_t>(store));
    } else {
      rc = NUV_SMS_DeleteSms_For_Vorn(nuvsim::kVornDeleteOne, a.ids[0]);
    }
  } else {
    std::vector<uint8_t> list(nuvsim::kDeleteListSize, 0);
    auto put32 = [&list](size_t offset, uint32_t v) {
      for (int i = 0; i < 4; ++i) list[offset + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    uint32_t mode;
    int32_t arg2;
    if (!a.ids.empty()) {
      mode = nuvsim::kDeleteById;
      arg2 = static_cast<int32_t>(a.ids.size());
      for (size_t i = 0; i < a.ids.size(); ++i) put32(4 * i, a.ids[i]);
    } else if (a.all) {
      // Both stores, one after the other.
      mode = nuvsim::kDeleteByStore;
      arg2 = nuvsim::kStoreSim;
    } else if (a.tag >= 0 && a.store.empty()) {
      mode = nuvsim::kDeleteByTag;
      arg2 = a.tag;
    } else if (a.tag >= 0) {
      mode = nuvsim::kDeleteByStoreAndTag;
      arg2 = store;
      put32(0, static_cast<uint32_t>(a.tag));
    } else {
      mode = nuvsim::kDeleteByStore;
      arg2 = store;
    }
    rc = NUV_SMS_DeleteSms(mode, arg2, list.data());
    if (rc == 0 && a.all) {
      if (await_delete() != 2) throw Failure("the SIM store could not be emptied");
      rc = NUV_SMS_DeleteSms(nuvsim::kDeleteByStore, nuvsim::kStoreNv, list.data());
    }
  }
  if (rc != 0) throw Failure("the delete command could not be built");
  if (await_delete() != 2) throw Failure("the WMS service could not delete the messages");
  emit(json{{"deleted", true}}, [](FILE* f) { std::fprintf(f, "deleted\n"); });
}

void mark(int32_t id) {
  device_root();
  Message m = find_message(id);
  require_ready(Service::kWms);
  if (NUV_SMS_ModifyMsgTag(static_cast<uint32_t>(id)) != 0) {
    throw Failure("the tag command could not be built");
  }
  int32_t tag = m.tag;
  // The command has no flag: watch the message itself.
  int32_t now = tag == nuvsim::kTagUnread ? await_tag_change(id, tag) : tag;
  json result{{"id", id}, {"status", status_name(now)}, {"tag", now}, {"changed", now != tag}};
  emit(result, [&](FILE* f) {
    std::fprintf(f, "message %d: %s%s\n", id, status_name(now).c_str(),
                 now != tag ? "" : " (unchanged)");
  });
}

void new_messages(bool wait, bool clear) {
  device_root();
  bool flagged = NUV_SMS_GetNewMsgFlag() == 1;
  if (!flagged && wait) {
    if (!wait_for("a new message", [&] { return NUV_SMS_GetNewMsgFlag() == 1; })) {
      throw Failure("no new message within " + timeout_text());
    }
    flagged = true;
  }
  Listing listing;
  if (read_index()) {
    // The flag is raised once the message is stored: a raised flag with no marked message
    // is a read that met the service writing.
    read_again_if_empty([&] {
      listing = read_messages([](const IndexRow& r) { return r.new_msg == 1; }, {});
      return !flagged || !listing.messages.empty() || !listing.complete;
    }, kExpectedPatienceMs);
  } else {
    // The Vorn reader: the ten lowest marked ids.
    int32_t ids[NUV_VORN_NEW_MSG_IDS] = {};
    bool readable = true;
    read_again_if_empty([&] {
      std::fill(std::begin(ids), std::end(ids), 0);
      readable = nuv_wms_db_vorn_get_new_msg_id(ids) == 0;
      return readable && (!flagged || ids[0] > 0);
    }, kExpectedPatienceMs);
    if (!readable) throw Failure("sms.db cannot be read");
    for (int32_t id : ids) {
      if (id <= 0) continue;
      if (std::optional<Message> m = read_message(id)) listing.messages.push_back(*m);
    }
    listing.complete = false;
    listing.why = ids[NUV_VORN_NEW_MSG_IDS - 1] > 0 ? "sms.db was busy; at most ten new messages shown"
                                                     : "sms.db was busy";
  }
  if (clear && nuv_wms_db_vorn_update_new_msg_flag() != 0) throw Failure("the marks could not be cleared");
  json result{{"new_message_flag", flagged}, {"cleared", clear}};
  json l = listing.to_json();
  for (auto& [key, value] : l.items()) result[key] = value;
  emit(result, [&](FILE* f) {
    std::fprintf(f, "new-message flag: %s\n", flagged ? "raised (now cleared)" : "not raised");
    print_messages(f, listing.messages);
  });
  if (!listing.complete) throw Failure(listing.cut_line());
}

void reports(bool wait) {
  device_root();
  bool flagged = NUV_SMS_GetStatusReportFlag() == 1;
  if (!flagged && wait) {
    if (!wait_for("a status report", [&] { return NUV_SMS_GetStatusReportFlag() == 1; })) {
      throw Failure("no status report within " + timeout_text());
    }
    flagged = true;
  }
  auto buf = std::make_unique<SmsStatusReport[]>(NUV_SMS_LIST_MAX);
  json list = json::array();
  std::vector<std::vector<std::string>> rows;
  // Each call fetches (and removes) at most 255 reports: fetch until fewer come.
  for (bool first = true;; first = false) {
    uint8_t n = 0;
    if (first) {
      read_again_if_empty([&] {
        n = NUV_SMS_GetStatusReport(buf.get());
        return n > 0 || !flagged;
      }, kExpectedPatienceMs);
    } else {
      n = NUV_SMS_GetStatusReport(buf.get());
    }
    for (size_t i = 0; i < n && i < NUV_SMS_LIST_MAX; ++i) {
      const SmsStatusReport& r = buf[i];
      std::string time = field(r.year) + "-" + field(r.month) + "-" + field(r.day) + " " +
                         field(r.hour) + ":" + field(r.minute) + ":" + field(r.second) + " " +
                         field(r.time_zone);
      list.push_back({{"number", field(r.number)}, {"time", time}});
      rows.push_back({shown(field(r.number)), shown(time)});
    }
    if (n < NUV_SMS_LIST_MAX) break;
  }
  json result{{"status_report_flag", flagged}, {"reports", list}};
  emit(result, [&](FILE* f) {
    if (rows.empty()) {
      std::fprintf(f, "no status reports\n");
    } else {
      print_table(f, {"DELIVERED TO", "TIME"}, rows);
    }
  });
}

struct SettingsArgs {
  std::string sca;
  int validity = -1;
  std::string report;
};

json current_settings() {
  char sca[NUV_PARAM_TEXT_SIZE] = {};
  uint8_t valid = 0, report = 0;
  int rc = NUV_SMS_GetCfgPara_Sca(sca);
  if (rc == 2) throw Failure("the SMS service is not ready");
  if (rc != 0 || NUV_SMS_GetCfgPara_Valid(&valid) != 0 ||
      NUV_SMS_GetCfgPara_StatusReport(&report) != 0) {
    throw Failure("the settings cannot be read");
  }
  return json{{"sca", field(sca)}, {"validity", valid}, {"status_reports", report == 1}};
}

void settings(const SettingsArgs& a) {
  device_root();
  bool change = !a.sca.empty() || a.validity >= 0 || !a.report.empty();
  if (change) {
    if (a.sca.size() > 31) throw bad_argument("service centre address too long: at most 31 characters");
    require_ready(Service::kWms);
    CommandLock lock(Service::kWms);
    require_writable(Service::kWms, "sms_set_param_flag");
    int rc;
    if (a.validity < 0 && a.report.empty()) {
      char field32[32] = {};
      std::memcpy(field32, a.sca.data(), a.sca.size());
      rc = NUV_SMS_SetCfgPara_Sca(field32);
    } else {
      json now = current_settings();
      std::string sca = a.sca.empty() ? now["sca"].get<std::string>() : a.sca;
      char field32[32] = {};
      std::memcpy(field32, sca.data(), sca.size() < 31 ? sca.size() : 31);
      int valid = a.validity >= 0 ? a.validity : now["validity"].get<int>();
      int report = a.report.empty() ? (now["status_reports"].get<bool>() ? 1 : 0) : (a.report == "on" ? 1 : 0);
      rc = NUV_SMS_SetCfgPara(field32, valid, report);
    }
    if (rc == 2) throw Failure("the SMS service is not ready");
    if (rc != 0) throw Failure("the settings command could not be built");
    int state = 1;
    if (!wait_for("the outcome of the settings", [&] {
          state = NUV_SMS_GetCfgParaState();
          return state == 2 || state == 3;
        })) {
      throw Failure("no outcome of the settings within " + timeout_text());
    }
    if (state != 2) throw Failure("the WMS service refused the settings");
  } else {
    require_ready(Service::kWms);
  }
  json now = current_settings();
  emit(now, [&](FILE* f) {
    print_pairs(f, {{"service centre", shown(now["sca"].get<std::string>())},
                    {"validity", std::to_string(now["validity"].get<int>())},
                    {"status reports", now["status_reports"].get<bool>() ? "on" : "off"}});
  });
}

void reset() {
  device_root();
  if (NUV_UI_sms_Reset() != 0) throw Failure("the settings could not be reset (sms.db)");
  emit(json{{"reset", true}, {"validity", 255}, {"status_reports", false}},
       [](FILE* f) { std::fprintf(f, "settings reset: validity 255, status reports off\n"); });
}

}  // namespace

void add_sms_commands(CLI::App& app, Action& action) {
  CLI::App* sms = app.add_subcommand("sms", "short messages");
  sms->require_subcommand(1);

  auto sa = std::make_shared<SendArgs>();
  CLI::App* s = sms->add_subcommand("send", "send a message and wait for the outcome");
  s->add_option("--to", sa->to, "receiver (up to five: repeat --to)")->required();
  s->add_option("--text", sa->text, "the text, UTF-8")->required();
  s->add_option("--id", sa->id, "message id passed to the service")->capture_default_str();
  s->add_flag("--no-wait", sa->no_wait, "return once the command is handed over");
  s->callback([&action, sa] { action = [sa] { send(*sa); }; });

  auto wa = std::make_shared<SendArgs>();
  CLI::App* w = sms->add_subcommand("save", "save a message as a draft");
  w->add_option("--to", wa->to, "receiver (up to five: repeat --to)");
  w->add_option("--text", wa->text, "the text, UTF-8")->required();
  w->add_option("--id", wa->id, "message id passed to the service");
  w->callback([&action, wa] { action = [wa] { save(*wa); }; });

  auto tags = std::make_shared<std::vector<int32_t>>();
  CLI::App* l = sms->add_subcommand("list", "list the stored messages");
  l->add_option("--tag", *tags, "only this status code (1 also selects 3); repeatable");
  l->footer("Status codes: 1 unread, 3 read, 2 sent, 4 not sent, 5 draft.");
  l->callback([&action, tags] { action = [tags] { list(*tags); }; });

  auto rid = std::make_shared<int32_t>(0);
  auto keep = std::make_shared<bool>(false);
  auto last = std::make_shared<bool>(false);
  CLI::App* r = sms->add_subcommand("read", "show one message, its parts joined; marks it read");
  CLI::Option* id_opt = r->add_option("id", *rid, "message id")->check(CLI::PositiveNumber);
  CLI::Option* last_opt = r->add_flag("--last", *last, "the newest received message");
  id_opt->excludes(last_opt);
  r->add_flag("--keep-unread", *keep, "do not mark it read");
  r->callback([&action, rid, keep, last, id_opt] {
    if (!*last && id_opt->count() == 0) throw CLI::RequiredError("id or --last");
    action = [rid, keep] { read(*rid, *keep); };
  });

  auto da = std::make_shared<DeleteArgs>();
  CLI::App* d = sms->add_subcommand("delete", "delete messages and wait for the outcome");
  d->add_option("id", da->ids, "ids of the messages");
  d->add_flag("--all", da->all, "every message of both stores");
  d->add_option("--store", da->store, "every message of one store")->check(CLI::IsMember({"device", "sim"}));
  d->add_option("--tag", da->tag, "every message with this status code (with --store: of that store)");
  d->add_flag("--vorn", da->vorn, "use the Vorn client's delete command");
  d->callback([&action, da] { action = [da] { erase(*da); }; });

  auto tid = std::make_shared<int32_t>(0);
  CLI::App* t = sms->add_subcommand("tag", "change a message's status: an unread one becomes read");
  t->add_option("id", *tid, "message id")->required()->check(CLI::PositiveNumber);
  t->callback([&action, tid] { action = [tid] { mark(*tid); }; });

  auto nwait = std::make_shared<bool>(false), nclear = std::make_shared<bool>(false);
  CLI::App* n = sms->add_subcommand("new", "the new-message flag and the messages marked new");
  n->add_flag("--wait", *nwait, "wait (up to --timeout) for a new message");
  n->add_flag("--clear", *nclear, "clear the new marks afterwards");
  n->callback([&action, nwait, nclear] { action = [nwait, nclear] { new_messages(*nwait, *nclear); }; });

  auto rwait = std::make_shared<bool>(false);
  CLI::App* rp = sms->add_subcommand("reports", "fetch (and so remove) the delivery status reports");
  rp->add_flag("--wait", *rwait, "wait (up to --timeout) for a status report");
  rp->callback([&action, rwait] { action = [rwait] { reports(*rwait); }; });

  auto st = std::make_shared<SettingsArgs>();
  CLI::App* se = sms->add_subcommand("settings", "show the settings, or change them");
  se->add_option("--sca", st->sca, "service centre address");
  se->add_option("--validity", st->validity, "validity value, 0 to 255")->check(CLI::Range(0, 255));
  se->add_option("--report", st->report, "status reports on or off")->check(CLI::IsMember({"on", "off"}));
  se->callback([&action, st] { action = [st] { settings(*st); }; });

  sms->add_subcommand("reset", "reset the settings (validity 255, status reports off)")
      ->callback([&action] { action = reset; });
}

}  // namespace ctl
