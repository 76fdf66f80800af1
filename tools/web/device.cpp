/*
 * Carries out the page's phone operations through the NUV libraries and returns their results as
 * JSON; failures leave as exceptions that carry a code. Reads query the stores directly. Most
 * commands take the service's CommandLock, check that it can be written to, hand the command over,
 * and then poll through `wait_until` until an outcome shows or 60 s have passed. The lock spans
 * both the hand-over and the polling, because the outcome is read from state the service shares
 * between commands, not from the call itself. The check functions let a caller reject bad input
 * before a command starts.
 */
#include "tools/web/device.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "common/names.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/common/sim_text.h"
#include "tools/client/io.h"
#include "tools/client/messages.h"
#include "tools/client/names.h"
#include "tools/client/outgoing.h"
#include "tools/client/phonebook.h"
#include "tools/client/service.h"
#include "tools/client/status.h"
#include "tools/client/text.h"

namespace web::device {

using ctl::Failure;
using ctl::Service;
namespace code = ctl::code;
namespace names = nuv::names;

namespace {

// How long a command's outcome may take before the operation says "timeout".
constexpr int kOutcomeLimitMs = 60000;

// Serves both the plain read and `change_settings`, which fills unchanged values from it. Return
// code 2 is kept apart from the other errors, since a service that is not ready may become so,
// while the others are reported as unreadable.
json read_settings() {
  char sca[NUV_PARAM_TEXT_SIZE] = {};
  uint8_t valid = 0, report = 0;
  int rc = NUV_SMS_GetCfgPara_Sca(sca);
  if (rc == 2) throw Failure("the SMS service is not ready", code::kNotReady);
  if (rc != 0 || NUV_SMS_GetCfgPara_Valid(&valid) != 0 || NUV_SMS_GetCfgPara_StatusReport(&report) != 0) {
    throw ctl::unreadable("the settings cannot be read");
  }
  return json{{"sca", ctl::field(sca)},
              {"validity", valid},
              {"validity_minutes", ctl::validity_minutes(valid)},
              {"status_reports", report == 1}};
}

int32_t pbm_store(bool sim) { return sim ? nuvsim::kPbmStoreSim : NUV_PBM_STORE_NV; }

// N is deduced from the array, so each field brings its own limit. One byte stays free for the
// terminating zero: a field of 32 bytes takes 31. Sizes are bytes, not characters, so "é" counts
// as two. The field is cleared first, so a shorter text leaves nothing of an earlier one behind
// it.
template <size_t N>
void put(char (&f)[N], const std::string& text, const char* what) {
  std::string why;
  if (!ctl::check_utf8_text(text, why)) throw ctl::bad_argument(std::string("the ") + what + ": " + why);
  if (text.size() > N - 1) {
    throw ctl::bad_argument(std::string(what) + " too long: " + std::to_string(text.size()) +
                            " bytes of UTF-8, at most " + std::to_string(N - 1));
  }
  std::memset(f, 0, N);
  std::memcpy(f, text.data(), text.size());
}

// Other states, "none" included, count as still running.
bool finished(int state) { return state == names::kOpSucceeded || state == names::kOpFailed; }

}  // namespace

// `done` is tested before the first pause, so a command that is already finished costs no delay,
// and once more after the last pause. Pauses double up to kMaxPollMs. `waited` adds up the
// requested pauses and not clock time, so slow calls of `done` and the last pause can carry the
// real wait past `limit_ms`. An exception from `done` or `wait` ends the polling and reaches the
// caller.
bool wait_until(const std::function<bool()>& done, const Waiter& wait, int limit_ms) {
  int waited = 0, pause = ctl::kFirstPollMs;
  while (!done()) {
    if (waited >= limit_ms) return false;
    wait(pause);
    waited += pause;
    pause = std::min(pause * 2, ctl::kMaxPollMs);
  }
  return true;
}

// ---- Reads -------------------------------------------------------------------------------

json status(const json& indications) {
  std::string why;
  return ctl::status_json(indications, why);
}

json messages(int32_t store, const std::vector<int32_t>& tags, size_t offset, size_t limit) {
  static const std::vector<int32_t> kAllTags{nuvsim::kTagUnread, nuvsim::kTagSent, nuvsim::kTagNotSent,
                                             nuvsim::kTagDraft};
  // An empty tag list and store 0 each mean "no restriction".
  auto wanted = [&](int32_t tag, int32_t mem_store) {
    return (tags.empty() || std::find(tags.begin(), tags.end(), tag) != tags.end()) &&
           (store == 0 || mem_store == store);
  };
  // Tags that share a group must enter it once, or the same group would be listed twice for
  // read_messages.
  std::vector<int32_t> fallback;
  for (int32_t t : tags.empty() ? kAllTags : tags) {
    if (std::find(fallback.begin(), fallback.end(), ctl::tag_group(t)) == fallback.end()) {
      fallback.push_back(ctl::tag_group(t));
    }
  }
  ctl::Listing listing = ctl::read_messages([&](const ctl::IndexRow& r) { return wanted(r.tag, r.store); }, fallback);
  auto& all = listing.messages;
  // The filter runs again on the messages themselves, so the result holds just the wanted ones,
  // whether they were chosen by index row or by fallback group.
  all.erase(std::remove_if(all.begin(), all.end(), [&](const ctl::Message& m) { return !wanted(m.tag, m.store); }),
            all.end());
  // Highest id first. Sorting must come before the paging, or the pages would overlap or leave
  // gaps.
  std::sort(all.begin(), all.end(), [](const ctl::Message& a, const ctl::Message& b) { return a.id > b.id; });
  json page = json::array();
  // With 45 messages, offset 40 and limit 20 the page holds five, while `total` below still says
  // 45. An offset past the end gives an empty page, not an error.
  for (size_t i = offset; i < all.size() && page.size() < limit; ++i) page.push_back(all[i].to_json());
  json j = listing.to_json();
  j["messages"] = page;
  j["total"] = all.size();
  j["offset"] = offset;
  j["limit"] = limit;
  return j;
}

std::optional<json> message(int32_t id) {
  std::optional<ctl::Message> m = ctl::read_message(id);
  if (!m) return std::nullopt;
  return m->to_json();
}

std::vector<int32_t> missing_messages(const std::vector<int32_t>& ids) {
  // One read of the index answers for the whole list. If it cannot be read, each id is looked up
  // by itself, so an unreadable index does not make messages count as missing.
  std::optional<std::vector<ctl::IndexRow>> index = ctl::read_index();
  std::vector<int32_t> missing;
  for (int32_t id : ids) {
    bool there = index ? std::any_of(index->begin(), index->end(), [id](const ctl::IndexRow& r) { return r.id == id; })
                       : ctl::message_exists(id);
    if (!there) missing.push_back(id);
  }
  return missing;
}

json mark_read(int32_t id) {
  std::optional<ctl::Message> m = ctl::read_message(id);
  if (!m) throw ctl::not_found("no such message (id " + std::to_string(id) + ")");
  int32_t tag = m->tag, now = tag;
  // Another tag means there is nothing to do: no command goes out and the answer says `changed`
  // false.
  if (tag == nuvsim::kTagUnread) {
    require_sms_ready();
    if (NUV_SMS_ModifyMsgTag(static_cast<uint32_t>(id)) != 0) {
      throw ctl::not_handed_over("the tag command could not be handed over");
    }
    // The command has no flag: the message itself tells.
    wait_until([&] {
      // Starting from the old tag makes a read that fills in nothing count as "not changed yet"
      // and not as a new tag.
      SmsRecord r{};
      r.tag = tag;
      nuv_wms_db_get_sms_data_by_id(id, &r);
      now = r.tag;
      return now != tag;
    }, [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }, 5000);
  }
  // A wait that ran out is no error here: `now` is then still the old tag and `changed` is false,
  // so the caller has to look at that field.
  return json{{"id", id}, {"status", ctl::status_code(now)}, {"tag", now}, {"changed", now != tag}};
}

// Reading takes the reports away from the device, so the returned list is the caller's one chance
// to keep them.
json fetch_reports() {
  auto buf = std::make_unique<SmsStatusReport[]>(NUV_SMS_LIST_MAX);
  json list = json::array();
  // Each call fetches (and removes) at most 255 reports: fetch until fewer come.
  for (;;) {
    uint8_t n = NUV_SMS_GetStatusReport(buf.get());
    for (size_t i = 0; i < n && i < NUV_SMS_LIST_MAX; ++i) {
      const SmsStatusReport& r = buf[i];
      using ctl::field;
      std::optional<std::string> iso = ctl::iso_time(field(r.year), field(r.month), field(r.day), field(r.hour),
                                                     field(r.minute), field(r.second), field(r.time_zone));
      list.push_back({{"number", field(r.number)}, {"time", iso ? json(*iso) : json(nullptr)}});
    }
    // A full batch may have left more behind: 300 reports come as 255 and 45. With exactly 255 a
    // second call returns none and ends the loop.
    if (n < NUV_SMS_LIST_MAX) break;
  }
  return list;
}

json phonebook(bool device, bool sim) {
  json j{{"entries", ctl::phonebook_entries(device, sim)}};
  // Just the SIM's entries can still be loading. The two keys appear only in that case, so an
  // answer without `complete` is a whole list.
  std::string reading = sim ? ctl::sim_phonebook_still_read() : std::string();
  if (!reading.empty()) {
    j["complete"] = false;
    j["incomplete_reason"] = reading;
  }
  return j;
}

json phonebook_limits() {
  PbmSimParam sim{};
  int sim_rc = NUV_PBM_GetSimParam(&sim);
  uint16_t nv = 0;
  NUV_PBM_GetNvParam(&nv);
  // This call reports success as kOpSucceeded and not as 0, unlike most of the SMS calls here;
  // `check_entry` and `write_entry` test it the same way.
  if (sim_rc != names::kOpSucceeded) throw ctl::unreadable("the SIM phonebook limits cannot be read");
  return json{{"sim", {{"capacity", sim.max_records}, {"name_length", sim.max_name_len},
                       {"number_length", sim.max_number_len}}},
              {"device", {{"capacity", nv}}}};
}

namespace {

// The newest USSD row with its id. An id of 0 stands for "no row yet", and `ussd` compares ids to
// tell a new outcome from the one before.
struct UssdRow {
  int32_t id = 0;
  UssdRecord record{};
};

UssdRow read_ussd() {
  UssdRow row;
  if (NUV_USSD_GetUssdContent_For_Vorn(&row.id, &row.record) != 1) {
    throw ctl::unreadable("the USSD outcome cannot be read (ussd.db)");
  }
  return row;
}

const char* ussd_result_code(int32_t result) {
  switch (result) {
    case nuvsim::kUssdPending: return "pending";
    case nuvsim::kUssdEnded: return "ended";
    case nuvsim::kUssdWaiting: return "waiting_for_answer";
    case nuvsim::kUssdCancelled: return "cancelled";
    case nuvsim::kUssdFailed: return "failed";
    default: return "unknown";
  }
}

const char* ussd_failure_code(int32_t error) {
  switch (error) {
    case nuvsim::kUssdErrNone: return "none";
    case nuvsim::kUssdErrUnknownCode: return "unknown_code";
    case nuvsim::kUssdErrNoDialogue: return "no_dialogue";
    case nuvsim::kUssdErrBadRequest: return "bad_request";
    default: return "unknown";
  }
}

// The raw numbers go out beside the code words, so a value that maps to "unknown" can still be
// identified. The failure keys are present only for a failed row.
json ussd_json(const UssdRow& row) {
  json j{{"row", row.id},
         {"result", row.record.result},
         {"state", row.id == 0 ? "none" : ussd_result_code(row.record.result)},
         {"text", ctl::valid_utf8(ctl::field(row.record.data))},
         {"waits_for_answer", row.record.result == nuvsim::kUssdWaiting}};
  if (row.record.result == nuvsim::kUssdFailed) {
    j["failure"] = ussd_failure_code(row.record.error);
    j["failure_code"] = row.record.error;
  }
  return j;
}

}  // namespace

json ussd_row() { return ussd_json(read_ussd()); }

json settings() {
  require_sms_ready();
  return read_settings();
}

namespace {
// Called once per row found, in the manner of sqlite3_exec: the row's content does not matter, and
// returning 0 lets the query go on.
int on_row(void* ctx, int, char**, char**) {
  *static_cast<bool*>(ctx) = true;
  return 0;
}
}  // namespace

std::optional<json> wap_push(int ref) {
  // Whether sms.db says for certain that no segment is stored (a busy one says nothing).
  bool found = false;
  std::string sql = "SELECT Id FROM wappush WHERE Cc_Ref = " + std::to_string(ref) + " LIMIT 1";
  // Only a query that worked and found no row settles the matter at once. If the query failed, the
  // slower read below decides.
  if (nuv_wms_db_open_exec_sql(sql.c_str(), on_row, &found) == 0 && !found) return std::nullopt;
  std::vector<uint8_t> bytes(NUV_WAPPUSH_MAX_BYTES, 0);
  uint16_t length = 0;
  bool readable = true;
  // An empty result may be passing, so it is read again for a limited time. The lambda returns
  // true to stop: on content, or on an error that more tries are not meant to cover.
  ctl::read_again_if_empty([&] {
    length = 0;
    readable = nuv_wms_db_get_wappush_content_send_to_omadm(ref, &length, bytes.data()) == 1;
    return !readable || length > 0;
  }, ctl::kExpectedPatienceMs);
  if (!readable) throw ctl::unreadable("the WAP push store cannot be read (sms.db)");
  if (length == 0) return std::nullopt;
  // The reported length is capped at the buffer's size, so the hex loop stays within the bytes
  // that were provided.
  bytes.resize(std::min<size_t>(length, bytes.size()));
  std::string hex;
  static const char d[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    hex.push_back(d[b >> 4]);
    hex.push_back(d[b & 0xF]);
  }
  return json{{"ref", ref}, {"length", bytes.size()}, {"hex", hex}};
}

json reset_settings() {
  if (NUV_UI_sms_Reset() != 0) throw Failure("the settings could not be reset (sms.db)", code::kReadOnly);
  // The values are the fixed ones after a reset and are not read back from the service.
  return json{{"reset", true}, {"validity", 255}, {"validity_minutes", ctl::validity_minutes(255)},
              {"status_reports", false}};
}

json start_services(const Waiter& wait) {
  // Both services are checked before either gets its start command, so that one missing service
  // does not leave the other started alone.
  ctl::require_listening(Service::kWms);
  ctl::require_listening(Service::kPbm);
  if (NUV_SMS_Init() != 0) throw ctl::not_handed_over("the SMS start command was not delivered");
  if (NUV_PBM_CmdInit() != 0) throw ctl::not_handed_over("the phonebook start command was not delivered");
  // Both must be ready in the same poll; the 60 s cover the two together.
  if (!wait_until([] { return nuv_sms_isSmsPrepared() == 1 && nuv_pbm_isPbmPrepared() == 1; }, wait,
                  kOutcomeLimitMs)) {
    throw ctl::timed_out("the services did not become ready within 60 s");
  }
  return json{{"ready", true}};
}

// ---- Checks ------------------------------------------------------------------------------

void require_sms_ready() { ctl::require_ready(Service::kWms); }
void require_pbm_ready() { ctl::require_ready(Service::kPbm); }
void require_ussd_listening() {
  if (!ctl::listening(Service::kUssd)) {
    throw Failure("the USSD service is not running under " + ctl::device_root(), code::kNotRunning);
  }
}

// Checks the characters and leaves the joining to ctl. `need_one` is false where a text may be
// kept without a receiver. An empty string in the list passes the loop here, as it has no
// character to reject.
std::string join_receivers(const std::vector<std::string>& to, bool need_one) {
  if (need_one && to.empty()) throw ctl::bad_argument("no receiver: give at least one number in \"to\"");
  // A number: an optional "+" and digits (and the * # of service numbers).
  for (const std::string& r : to) {
    for (size_t i = 0; i < r.size() && i <= NUV_SMS_RECEIVER_SIZE; ++i) {
      char c = r[i];
      // "+4912" passes, while "49+12" fails at its third character, since a plus is accepted in
      // first place only.
      bool ok = (c >= '0' && c <= '9') || c == '*' || c == '#' || (c == '+' && i == 0);
      if (!ok) {
        // The quoted part is cut at 40 bytes, which can split a character; valid_utf8 keeps the
        // message fit for JSON.
        throw ctl::bad_argument("receiver \"" + ctl::valid_utf8(r.substr(0, 40)) +
                                "\" is not a number: digits, a leading +");
      }
    }
  }
  return ctl::join_receivers(to);
}

json check_text(const std::string& text, const std::string& receivers, bool to_send) {
  nuvtools::gsm::Size size = ctl::check_text(text, receivers, to_send);
  return json{{"coding", size.seven_bit ? "gsm7" : "ucs2"}, {"size", size.size}, {"parts", size.parts}};
}

// Throws at the first rule that is broken. The texts are put into a scratch record with the same
// `put` calls that `write_entry` uses, so an entry that passes here also fits the real record.
void check_entry(const Entry& e) {
  if (e.name.empty()) throw ctl::bad_argument("the name must not be empty");
  if (e.number.empty()) throw ctl::bad_argument("the number must not be empty");
  if (e.sim && (!e.email.empty() || !e.second_name.empty() || !e.groups.empty() || !e.additional.empty())) {
    throw ctl::bad_argument("SIM entries carry only a name and a number");
  }
  if (e.additional.size() > 3) throw ctl::bad_argument("at most three additional numbers");
  if (e.index < 0) throw ctl::bad_argument("the index must be 1 or more (0: the first free slot)");
  PbmRecord r{};
  put(r.name, e.name, "name");
  put(r.number, e.number, "number");
  put(r.email, e.email, "e-mail address");
  put(r.sne, e.second_name, "second name");
  put(r.groups, e.groups, "group text");
  // One field is enough to test the lengths, each number overwriting the one before; `write_entry`
  // gives each its own field.
  for (const std::string& a : e.additional) put(r.anr, a, "additional number");
  if (e.sim) {
    PbmSimParam limits{};
    if (NUV_PBM_GetSimParam(&limits) != names::kOpSucceeded) {
      throw ctl::unreadable("the SIM phonebook limits cannot be read");
    }
    // The SIM's own coding decides a name's length.
    nuvtools::SimTextSize size = nuvtools::sim_text_size(e.name);
    // A limit of 0 counts as unknown and is not applied, here and in the two checks below.
    if (limits.max_name_len > 0 && size.bytes > limits.max_name_len) {
      throw ctl::bad_argument("name too long for the SIM: it takes " + std::to_string(size.bytes) + " bytes, at most " +
                              std::to_string(limits.max_name_len) +
                              (size.ucs2 ? " (in UCS-2, two bytes per character: a character is outside the GSM alphabet)"
                                         : " (one byte per character)"));
    }
    if (limits.max_number_len > 0 && e.number.size() > limits.max_number_len) {
      throw ctl::bad_argument("number too long for the SIM: it takes " + std::to_string(e.number.size()) +
                              " digits, at most " + std::to_string(limits.max_number_len));
    }
    if (limits.max_records > 0 && e.index > limits.max_records) {
      throw ctl::bad_argument("index above the SIM's " + std::to_string(limits.max_records) + " entries");
    }
  } else if (e.index > NUV_PBM_NV_CAPACITY) {
    throw ctl::bad_argument("index above the device phonebook's 500 entries");
  }
}

// ---- Commands ----------------------------------------------------------------------------

json send(const std::string& text, const std::string& receivers, const Waiter& wait, bool save) {
  // Held until the outcome is read: the state calls name no message, so a second send or save in
  // between could be mistaken for this one.
  ctl::CommandLock lock(Service::kWms);
  ctl::require_writable(Service::kWms, save ? names::kSmsSaveFlag : names::kSmsSendFlag);
  uint8_t extra[24] = {};
  int rc = save ? NUV_SMS_WriteSms(text.c_str(), receivers.c_str(), 0, 0)
                : NUV_SMS_SendSms(text.c_str(), receivers.c_str(), 0, 0, extra);
  if (rc != 0) throw ctl::not_handed_over(std::string("the ") + (save ? "save" : "send") + " command could not be handed over");
  uint8_t ok = 0, failed = 0;
  int state = names::kOpInProgress;
  if (!wait_until([&] {
        state = save ? NUV_SMS_GetSaveSmsState(&ok, &failed) : NUV_SMS_GetSendSmsState(&ok, &failed);
        return finished(state);
      }, wait, kOutcomeLimitMs)) {
    // A time-out says just that no outcome was seen. The command is not withdrawn and may still
    // succeed, so trying again can send the message twice.
    throw ctl::timed_out(std::string("no outcome of the ") + (save ? "save" : "send") + " within 60 s");
  }
  // Only a complete failure throws. A send that reached some receivers returns normally, with the
  // refused ones counted in `failure`.
  if (state == names::kOpFailed) {
    throw ctl::refused(save ? "the message was not saved" : "the message was not sent (every receiver refused it)");
  }
  return json{{"success", ok}, {"failure", failed}};
}

json delete_messages(const std::vector<int32_t>& ids, const Waiter& wait) {
  ctl::CommandLock lock(Service::kWms);
  ctl::require_writable(Service::kWms, names::kSmsDeleteFlag);
  // The service gets an array of fixed length with zeros behind the ids, and the count tells how
  // many are meant: three ids give a count of 3 and zeros from the fourth place on.
  std::vector<uint32_t> list(nuvsim::kDeleteMaxIds, 0);
  for (size_t i = 0; i < ids.size() && i < list.size(); ++i) list[i] = static_cast<uint32_t>(ids[i]);
  if (NUV_SMS_DeleteSms(nuvsim::kDeleteById, static_cast<int32_t>(ids.size()), list.data()) != 0) {
    throw ctl::not_handed_over("the delete command could not be handed over");
  }
  int state = names::kOpInProgress;
  // The assignment inside the call keeps the last state for the test after the wait.
  if (!wait_until([&] { return finished(state = NUV_SMS_GetDeleteSmsState()); }, wait, kOutcomeLimitMs)) {
    throw ctl::timed_out("no outcome of the delete within 60 s");
  }
  if (state != names::kOpSucceeded) throw ctl::refused("the SMS service could not delete the messages");
  // The ids are those that were asked for, echoed after the service reported success.
  return json{{"deleted", ids}};
}

// Runs in three steps: fill the record and look for a free slot, hand it over under the lock, then
// search the phonebook for what was stored. The record is built before the lock, so a text that
// does not fit fails without holding up other commands.
json write_entry(const Entry& e, const Waiter& wait) {
  PbmRecord r{};
  r.mem_store = pbm_store(e.sim);
  r.sim_index = e.index;
  r.type = e.type;
  put(r.name, e.name, "name");
  put(r.number, e.number, "number");
  put(r.email, e.email, "e-mail address");
  put(r.sne, e.second_name, "second name");
  put(r.groups, e.groups, "group text");
  if (e.additional.size() > 0) put(r.anr, e.additional[0], "additional number");
  if (e.additional.size() > 1) put(r.anr1, e.additional[1], "additional number");
  if (e.additional.size() > 2) put(r.anr2, e.additional[2], "additional number");
  size_t capacity = NUV_PBM_NV_CAPACITY;
  if (e.sim) {
    PbmSimParam limits{};
    if (NUV_PBM_GetSimParam(&limits) == names::kOpSucceeded) capacity = limits.max_records;
  }
  // A new entry needs a free slot; one written over an existing entry does not.
  size_t stored = static_cast<size_t>(std::max(nuv_wms_pbm_db_get_pbm_num(r.mem_store), 0));
  // With 500 of 500 device entries, index 0 is refused as full, and so is an unused index; an
  // index that already holds an entry passes because the count does not grow. A capacity of 0
  // switches the check off.
  if (capacity > 0 && stored >= capacity &&
      (e.index == 0 || nuv_wms_pbm_db_find_by_mem_store_and_index(r.mem_store, e.index) < 0)) {
    throw Failure(std::string("the ") + (e.sim ? "SIM" : "device") + " phonebook is full (" + std::to_string(stored) +
                      " of " + std::to_string(capacity) + " entries)",
                  code::kFull);
  }
  {
    // The block ends the lock before the phonebook is read back, so other commands need not wait
    // for that.
    ctl::CommandLock lock(Service::kPbm);
    ctl::require_writable(Service::kPbm, names::kPbmWriteFlag);
    if (NUV_PBM_WriteRecord(&r) != 0) throw ctl::not_handed_over("the write command could not be handed over");
    int state = names::kOpInProgress;
    if (!wait_until([&] {
          state = NUV_PBM_GetWriteRecordState();
          // Unlike `finished`, this takes any state except "in progress" and "none" as the
          // outcome, so an unfamiliar error state ends the wait at once and is reported as
          // refused.
          return state != names::kOpInProgress && state != names::kOpNone;
        }, wait, kOutcomeLimitMs)) {
      throw ctl::timed_out("no outcome of the phonebook write within 60 s");
    }
    if (state != names::kOpSucceeded) throw ctl::refused("the phonebook service refused the entry");
  }
  // The stored entry (the service chooses the slot for index 0).
  json found;
  // With index 0 the slot is unknown, so name, number and store identify the entry; of several
  // equal ones the last in the list is taken. If none matches, `entry` is null although the write
  // succeeded.
  for (const json& x : ctl::phonebook_entries(!e.sim, e.sim)) {
    if (x["name"] == e.name && x["number"] == e.number && x["store_code"] == r.mem_store &&
        (e.index == 0 || x["index"] == e.index)) {
      found = x;
    }
  }
  return json{{"entry", found}};
}

json delete_entry(bool sim, int32_t index, const Waiter& wait) {
  ctl::CommandLock lock(Service::kPbm);
  ctl::require_writable(Service::kPbm, names::kPbmDeleteFlag);
  nuvsim::PbmDeleteFields fields{};
  fields.store = pbm_store(sim);
  fields.count = 1;
  fields.indexes[0] = index;
  PbmDeleteRequest req;
  // The request type is a plain block of bytes, and PbmDeleteFields gives it its layout. The two
  // must agree in size and order, or the service would read the store, count and index from the
  // wrong places.
  std::memcpy(req.bytes, &fields, sizeof req.bytes);
  if (NUV_PBM_DeleteRecord(&req) != 0) throw ctl::not_handed_over("the delete command could not be handed over");
  int state = names::kOpInProgress;
  if (!wait_until([&] {
        state = NUV_PBM_GetDeleteRecordState();
        return state != names::kOpInProgress && state != names::kOpNone;
      }, wait, kOutcomeLimitMs)) {
    throw ctl::timed_out("no outcome of the phonebook delete within 60 s");
  }
  if (state != names::kOpSucceeded) throw ctl::refused("the phonebook service could not delete the entry");
  return json{{"store", sim ? "sim" : "device"}, {"index", index}};
}

// Starts a dialogue, answers one or cancels it; a command value that is neither ORIG nor ANSWER
// cancels. The text is checked before the lock is taken, and a cancel ignores it.
json ussd(int command, const std::string& text, const Waiter& wait) {
  UssdRequest req{};
  if (command != NUV_USSD_CMD_CANCEL) {
    if (text.empty()) throw ctl::bad_argument("the USSD text must not be empty");
    // This limit also keeps the memcpy below within `fields.text`.
    if (text.size() > nuvsim::kUssdTextMax) {
      throw ctl::bad_argument("USSD text too long: at most " + std::to_string(nuvsim::kUssdTextMax) + " bytes");
    }
    nuvsim::UssdRequestFields fields{};
    fields.coding = nuvsim::kUssdCodingText;
    fields.length = static_cast<uint32_t>(text.size());
    std::memcpy(fields.text, text.data(), text.size());
    std::memcpy(req.bytes, &fields, sizeof req.bytes);
  }
  ctl::CommandLock lock(Service::kUssd);
  ctl::require_writable(Service::kUssd, nullptr);
  // Must be read under the lock and before the command goes out: it is the mark by which the new
  // row is known. Read later, it could already be the answer, and the wait would run into its
  // time-out.
  UssdRow before = read_ussd();
  int rc = command == NUV_USSD_CMD_ORIG   ? NUV_USSD_Orig_Ussd(&req)
           : command == NUV_USSD_CMD_ANSWER ? NUV_USSD_Ans_Ussd(&req)
                                            : NUV_USSD_Cancel_Ussd();
  if (rc != 0) throw ctl::not_handed_over("the USSD command could not be handed over");
  UssdRow now;
  if (!wait_until([&] {
        now = read_ussd();
        // If row 7 was the last one, row 7 is ignored whatever it says, row 8 while pending keeps
        // the wait going, and row 8 with another result ends it.
        return now.id != before.id && now.record.result != nuvsim::kUssdPending;
      }, wait, kOutcomeLimitMs)) {
    throw ctl::timed_out("no USSD answer within 60 s");
  }
  json j = ussd_json(now);
  // A failure becomes an exception carrying the row's text. A dialogue that waits for an answer is
  // a normal result, which the caller sees in `waits_for_answer`.
  if (now.record.result == nuvsim::kUssdFailed) {
    Failure f = ctl::refused("the USSD command failed: " + ctl::valid_utf8(ctl::field(now.record.data)));
    throw f;
  }
  return json{{"ussd", j}};
}

// At least one field of `c` must be set: when neither the validity nor the status reports are,
// `c.sca` is used without a test.
json change_settings(const SettingsChange& c, const Waiter& wait) {
  ctl::CommandLock lock(Service::kWms);
  ctl::require_writable(Service::kWms, names::kSmsSetParamFlag);
  int rc;
  if (!c.validity && !c.status_reports) {
    char field32[32] = {};
    // At most 31 bytes are copied into the zeroed field, so the last byte stays a terminator and a
    // longer text is cut.
    std::memcpy(field32, c.sca->data(), std::min<size_t>(c.sca->size(), 31));
    rc = NUV_SMS_SetCfgPara_Sca(field32);
  } else {
    // The general call sets all three values together, so those not given are taken from the
    // current settings. A change of the validity alone sends the stored centre and report flag
    // back unchanged. Reading under the lock keeps another locked change from slipping in between
    // and being undone.
    json now = read_settings();
    std::string sca = c.sca ? *c.sca : now["sca"].get<std::string>();
    char field32[32] = {};
    std::memcpy(field32, sca.data(), std::min<size_t>(sca.size(), 31));
    int valid = c.validity ? *c.validity : now["validity"].get<int>();
    int report = c.status_reports ? (*c.status_reports ? 1 : 0) : (now["status_reports"].get<bool>() ? 1 : 0);
    rc = NUV_SMS_SetCfgPara(field32, valid, report);
  }
  if (rc == 2) throw Failure("the SMS service is not ready", code::kNotReady);
  if (rc != 0) throw ctl::not_handed_over("the settings command could not be handed over");
  int state = names::kOpInProgress;
  if (!wait_until([&] { return finished(state = NUV_SMS_GetCfgParaState()); }, wait, kOutcomeLimitMs)) {
    throw ctl::timed_out("no outcome of the settings within 60 s");
  }
  if (state != names::kOpSucceeded) throw ctl::refused("the SMS service refused the settings");
  // Read again after success, so the answer shows what the service now holds and not what was
  // requested.
  return json{{"settings", read_settings()}};
}

}  // namespace web::device
