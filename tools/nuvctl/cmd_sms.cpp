// nuvctl sms: send and save messages, list and read them, delete them, change their
// status, new messages, status reports, settings and their reset.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/nuvctl/commands.h"
#include "tools/nuvctl/io.h"
#include "tools/nuvctl/service.h"
#include "tools/nuvctl/text.h"

namespace ctl {
namespace {

using nlohmann::json;

constexpr size_t kMaxReceivers = 5;
constexpr size_t kMaxReceiverLength = 40;
constexpr size_t kSevenBitLimit = 765;
constexpr size_t kUcs2Limit = 400;

std::string seconds() { return std::to_string(static_cast<int>(options().timeout_s)) + " s"; }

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
  if (!check_message_text(text, why)) throw bad_argument(why);
  // The library's own check decides; nuvctl only names the limit that was hit.
  SmsMsgStruct msg{};
  if (NUV_SMS_FillMsgStruct(text.c_str(), receivers.c_str(), 0, 0, &msg) == 4) {
    size_t chars = utf8_length(text);
    if (is_ascii(text)) {
      throw bad_argument("text too long: " + std::to_string(chars) + " characters, at most " +
                         std::to_string(kSevenBitLimit) + " in 7-bit coding");
    }
    throw bad_argument("text too long: " + std::to_string(chars) + " characters, at most " +
                       std::to_string(kUcs2Limit) + " in UCS-2 coding (any non-ASCII character)");
  }
}

// ---- Messages as the readers return them ----------------------------------------------

json message_json(const SmsDataRecord& r) {
  std::string text = stored_text_to_utf8(r.content, sizeof r.content);
  return json{{"id", r.id},
              {"store", r.mem_store == nuvsim::kStoreSim ? "sim" : r.mem_store == nuvsim::kStoreNv ? "device" : "store " + std::to_string(r.mem_store)},
              {"status", status_name(r.tag)},
              {"tag", r.tag},
              {"number", field(r.number)},
              {"time", field(r.year) + "-" + field(r.month) + "-" + field(r.day) + " " + field(r.hour) +
                           ":" + field(r.minute) + ":" + field(r.second) + " " + field(r.time_zone)},
              {"parts", r.cc_total},
              {"reference", r.cc_ref},
              {"dcs", r.dcs},
              {"text", text}};
}

// The stored messages of one status code (1 also selects 3), read once.
std::vector<json> read_tag(int32_t tag, SmsDataRecord* buf) {
  std::memset(static_cast<void*>(buf), 0, sizeof(SmsDataRecord) * NUV_SMS_LIST_MAX);
  uint8_t n = NUV_SMS_GetSmsData(tag, buf);
  std::vector<json> out;
  for (size_t i = 0; i < n && i < NUV_SMS_LIST_MAX; ++i) out.push_back(message_json(buf[i]));
  return out;
}

// Every stored message of the status codes `tags`, by id. A read that meets the service
// writing comes back empty; the count of stored messages (which waits for the database)
// tells whether the reads missed some, and the empty ones are read again.
std::vector<json> read_messages(const std::vector<int32_t>& tags, bool complete = false) {
  auto buf = std::make_unique<SmsDataRecord[]>(NUV_SMS_LIST_MAX);
  std::vector<std::vector<json>> per_tag(tags.size());
  size_t expected = complete ? nuv_wms_db_get_sms_count() : 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    size_t total = 0;
    for (size_t t = 0; t < tags.size(); ++t) {
      if (per_tag[t].empty()) per_tag[t] = read_tag(tags[t], buf.get());
      total += per_tag[t].size();
    }
    bool missing = complete ? total < expected : total == 0;
    if (!missing) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(complete ? 100 : 50));
    if (!complete && attempt >= 2) break;
  }
  std::vector<json> all;
  for (auto& list : per_tag) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end(), [](const json& a, const json& b) { return a["id"] < b["id"]; });
  return all;
}

// The tags nuvctl lists by default: the simulator's status codes.
const std::vector<int32_t> kAllTags{nuvsim::kTagUnread, nuvsim::kTagSent, nuvsim::kTagNotSent,
                                    nuvsim::kTagDraft};

void print_messages(FILE* f, const std::vector<json>& messages) {
  if (messages.empty()) {
    std::fprintf(f, "no messages\n");
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const json& m : messages) {
    rows.push_back({std::to_string(m["id"].get<int>()), m["store"].get<std::string>(),
                    m["status"].get<std::string>(), m["number"].get<std::string>(),
                    m["time"].get<std::string>(), std::to_string(m["parts"].get<int>()),
                    one_line(m["text"].get<std::string>(), 40)});
  }
  print_table(f, {"ID", "STORE", "STATUS", "NUMBER", "TIME", "PARTS", "TEXT"}, rows);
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
    throw Failure("no outcome of the send within " + seconds());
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
  if (NUV_SMS_WriteSms(a.text.c_str(), receivers.c_str(), a.id, 0) != 0) {
    throw Failure("the save command could not be built");
  }
  uint8_t ok = 0, failed = 0;
  int state = 1;
  if (!wait_for("the outcome of the save", [&] {
        state = NUV_SMS_GetSaveSmsState(&ok, &failed);
        return state == 2 || state == 3;
      })) {
    throw Failure("no outcome of the save within " + seconds());
  }
  if (state == 3) throw Failure("the message was not saved");
  json result{{"saved", true}, {"success", ok}, {"failure", failed}};
  emit(result, [&](FILE* f) { std::fprintf(f, "saved: %u copy(ies), %u failed\n", ok, failed); });
}

void list(const std::vector<int32_t>& tags) {
  device_root();
  // Without --tag every status code of the simulator is listed, and the listing is
  // checked against the count of stored messages.
  std::vector<json> messages = tags.empty() ? read_messages(kAllTags, true) : read_messages(tags);
  emit(json{{"messages", messages}}, [&](FILE* f) { print_messages(f, messages); });
}

// The message with `id`, its text joined whole; throws when there is none.
json find_message(int32_t id, int32_t& tag) {
  json found;
  read_again_if_empty([&] {
    SmsRecord r{};
    r.tag = -1;
    r.id = -1;
    if (nuv_wms_db_get_sms_data_by_id(id, &r) != 1 || r.id != id) return false;
    tag = r.tag;
    for (const json& m : read_messages({r.tag})) {
      if (m["id"] == id) found = m;
    }
    return !found.is_null();
  }, kExpectedPatienceMs);
  if (found.is_null()) throw Failure("no message with id " + std::to_string(id));
  return found;
}

void read(int32_t id, bool keep_unread) {
  device_root();
  int32_t tag = 0;
  if (id == 0) {
    // --last: the newest received message.
    std::vector<json> inbox = read_messages({nuvsim::kTagUnread});
    if (inbox.empty()) throw Failure("no received message");
    id = inbox.back()["id"].get<int32_t>();
  }
  json m = find_message(id, tag);
  bool marked = false;
  if (tag == nuvsim::kTagUnread && !keep_unread && listening(Service::kWms)) {
    marked = NUV_SMS_ModifyMsgTag(static_cast<uint32_t>(id)) == 0;
  }
  m["marked_read"] = marked;
  emit(m, [&](FILE* f) {
    print_pairs(f, {{"id", std::to_string(id)},
                    {"from/to", m["number"].get<std::string>()},
                    {"status", m["status"].get<std::string>() + (marked ? " (now marked read)" : "")},
                    {"store", m["store"].get<std::string>()},
                    {"time", m["time"].get<std::string>()},
                    {"parts", std::to_string(m["parts"].get<int>())}});
    std::fprintf(f, "\n%s\n", m["text"].get<std::string>().c_str());
  });
}

struct DeleteArgs {
  std::vector<uint32_t> ids;
  bool all = false;
  std::string store;
  int32_t tag = -1;
  bool vorn = false;
};

void erase(const DeleteArgs& a) {
  int chosen = (!a.ids.empty()) + a.all + !a.store.empty() + (a.tag >= 0 && a.store.empty());
  if (chosen != 1) throw bad_argument("give ids, --all, --store or --tag (with --store: both)");
  if (a.ids.size() > nuvsim::kDeleteMaxIds) throw bad_argument("at most 1050 ids at a time");
  if (a.vorn && (a.ids.size() > 1 || a.tag >= 0)) {
    throw bad_argument("--vorn deletes one id, --all or one --store");
  }
  int32_t store = a.store == "sim" ? nuvsim::kStoreSim : nuvsim::kStoreNv;
  require_ready(Service::kWms);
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
      int state = 1;
      wait_for("the outcome of the delete", [&] {
        state = NUV_SMS_GetDeleteSmsState();
        return state == 2 || state == 3;
      });
      if (state != 2) throw Failure("the SIM store could not be emptied");
      rc = NUV_SMS_DeleteSms(nuvsim::kDeleteByStore, nuvsim::kStoreNv, list.data());
    }
  }
  if (rc != 0) throw Failure("the delete command could not be built");
  int state = 1;
  if (!wait_for("the outcome of the delete", [&] {
        state = NUV_SMS_GetDeleteSmsState();
        return state == 2 || state == 3;
      })) {
    throw Failure("no outcome of the delete within " + seconds());
  }
  if (state != 2) throw Failure("the WMS service could not delete the messages");
  emit(json{{"deleted", true}}, [](FILE* f) { std::fprintf(f, "deleted\n"); });
}

void mark(int32_t id) {
  device_root();
  int32_t tag = 0;
  find_message(id, tag);
  require_ready(Service::kWms);
  if (NUV_SMS_ModifyMsgTag(static_cast<uint32_t>(id)) != 0) {
    throw Failure("the tag command could not be built");
  }
  int32_t now = tag;
  if (tag == nuvsim::kTagUnread) {
    // The command has no flag: watch the message itself.
    wait_for("the tag change", [&] {
      SmsRecord r{};
      r.tag = tag;
      nuv_wms_db_get_sms_data_by_id(id, &r);
      now = r.tag;
      return now != tag;
    });
  }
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
      throw Failure("no new message within " + seconds());
    }
    flagged = true;
  }
  int32_t ids[NUV_VORN_NEW_MSG_IDS] = {};
  bool readable = true;
  read_again_if_empty([&] {
    std::memset(ids, 0, sizeof ids);
    readable = nuv_wms_db_vorn_get_new_msg_id(ids) == 0;
    return readable && (!flagged || ids[0] > 0);
  }, kExpectedPatienceMs);
  if (!readable) throw Failure("sms.db cannot be read");
  json list = json::array();
  std::vector<json> messages;
  for (int32_t id : ids) {
    if (id <= 0) continue;
    int32_t tag = 0;
    try {
      messages.push_back(find_message(id, tag));
    } catch (const Failure&) {
    }
  }
  if (clear && nuv_wms_db_vorn_update_new_msg_flag() != 0) throw Failure("the marks could not be cleared");
  json result{{"new_message_flag", flagged}, {"messages", messages}, {"cleared", clear}};
  emit(result, [&](FILE* f) {
    std::fprintf(f, "new-message flag: %s\n", flagged ? "raised (now cleared)" : "not raised");
    print_messages(f, messages);
  });
}

void reports(bool wait) {
  device_root();
  bool flagged = NUV_SMS_GetStatusReportFlag() == 1;
  if (!flagged && wait) {
    if (!wait_for("a status report", [&] { return NUV_SMS_GetStatusReportFlag() == 1; })) {
      throw Failure("no status report within " + seconds());
    }
    flagged = true;
  }
  auto buf = std::make_unique<SmsStatusReport[]>(NUV_SMS_LIST_MAX);
  uint8_t n = 0;
  read_again_if_empty([&] {
    n = NUV_SMS_GetStatusReport(buf.get());
    return n > 0 || !flagged;
  }, kExpectedPatienceMs);
  json list = json::array();
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i < n && i < NUV_SMS_LIST_MAX; ++i) {
    const SmsStatusReport& r = buf[i];
    std::string time = field(r.year) + "-" + field(r.month) + "-" + field(r.day) + " " +
                       field(r.hour) + ":" + field(r.minute) + ":" + field(r.second) + " " +
                       field(r.time_zone);
    list.push_back({{"number", field(r.number)}, {"time", time}});
    rows.push_back({field(r.number), time});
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
      throw Failure("no outcome of the settings within " + seconds());
    }
    if (state != 2) throw Failure("the WMS service refused the settings");
  } else {
    require_ready(Service::kWms);
  }
  json now = current_settings();
  emit(now, [&](FILE* f) {
    print_pairs(f, {{"service centre", now["sca"].get<std::string>()},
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
