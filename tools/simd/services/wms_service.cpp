#include "tools/simd/services/wms_service.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/services/params.h"
#include "tools/simd/plumbing/reserve.h"

namespace simd {
namespace {

void finish(const char* flag, int32_t state) {
  params::sms_int(flag, state);
  say("wms: %s = %d", flag, state);
}

bool valid_sca(const std::string& sca) {
  if (sca.empty() || sca.size() > 31) return false;
  size_t from = sca[0] == '+' ? 1 : 0;
  if (from == sca.size()) return false;
  return std::all_of(sca.begin() + static_cast<std::ptrdiff_t>(from), sca.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

const char* sms_flag_of(uint32_t code) {
  switch (code) {
    case NUV_SMS_CMD_SET_CFG_PARA: return names::kSmsSetParamFlag;
    case NUV_SMS_CMD_SEND: return names::kSmsSendFlag;
    case NUV_SMS_CMD_WRITE: return names::kSmsSaveFlag;
    case NUV_SMS_CMD_DELETE:
    case NUV_SMS_CMD_DELETE_FOR_VORN: return names::kSmsDeleteFlag;
    default: return nullptr;
  }
}

WmsService::WmsService(const Settings& settings, Scheduler& scheduler, Indications& indications)
    : settings_(settings),
      scheduler_(scheduler),
      indications_(indications),
      store_(settings),
      simulated_(settings) {}

bool WmsService::start() {
  open_state();
  if (!store_.create()) return false;
  // Settings survive a restart: only missing ones get the defaults.
  if (params::sms_get_text(names::kSca, "").empty()) params::sms_text(names::kSca, settings_.sca);
  if (params::sms_get_int(names::kValid, -1) < 0) params::sms_int(names::kValid, 167);
  if (params::sms_get_int(names::kReportSwitch, -1) < 0) params::sms_int(names::kReportSwitch, 0);
  store_.refresh();
  set_ready(settings_.ready_at_start && started_ && radio_up_);
  say("wms: %s; sca %s, validity %d, status reports %s", ready_ ? "ready" : "waiting for the start command",
      params::sms_get_text(names::kSca, "").c_str(), params::sms_get_int(names::kValid, 0),
      params::sms_get_int(names::kReportSwitch, 0) > 0 ? "on" : "off");
  recover();
  return true;
}

void WmsService::stop() { set_ready(false); }

void WmsService::set_ready(bool ready) {
  ready_ = ready;
  params::sms_text(names::kSmsReadyFlag, ready ? names::kTrue : names::kFalse);
  indications_.set_status(ready_, store_.nv_unread());
}

void WmsService::announce(nuvsim::IndEvent event) {
  store_.refresh();
  indications_.set_status(ready_, store_.nv_unread());
  indications_.notify(event);
}

void WmsService::on_datagram(const Datagram& d) {
  if (on_radio_datagram(d)) return;
  try {
    handle(d);
  } catch (...) {
    uint32_t code = 0;
    const char* flag = wire::command_code(d.bytes, code) ? sms_flag_of(code) : nullptr;
    say("wms: command %u dropped: %s", code, exception_text().c_str());
    if (flag != nullptr) finish(flag, names::kOpFailed);
  }
}

void WmsService::handle(const Datagram& d) {
  uint32_t code = 0;
  if (!wire::command_code(d.bytes, code)) {
    say_counted("wms: datagram of %zu bytes without a command code, ignored", d.sent_length);
    return;
  }
  if (d.sent_length != sizeof(SmsCmdBuf)) {
    // No command of this service: it changes no outcome a client waits for.
    say_counted("wms: command %u in a buffer of %zu bytes (not %zu), ignored", code, d.sent_length,
                sizeof(SmsCmdBuf));
    return;
  }
  if (!ready_ && code != NUV_SMS_CMD_INIT && code != NUV_SMS_CMD_TEST) {
    say("wms: command %u while not ready, refused", code);
    if (const char* flag = sms_flag_of(code)) finish(flag, names::kOpFailed);
    return;
  }
  dispatch(code, d.bytes);
}

void WmsService::dispatch(uint32_t code, const wire::Bytes& b) {
  std::string why;
  switch (code) {
    case NUV_SMS_CMD_TEST: {
      uint8_t value = 0;
      wire::parse_test(b, value, why);
      say("wms: test command, byte 0x%02x", value);
      return;
    }
    case NUV_SMS_CMD_INIT:
      say("wms: start command");
      set_ready(true);
      return;
    case NUV_SMS_CMD_SET_CFG_PARA: {
      wire::SettingsCommand s;
      if (!wire::parse_settings(b, s, why)) break;
      later(b, [this, s] { settings(s); });
      return;
    }
    case NUV_SMS_CMD_SEND:
    case NUV_SMS_CMD_WRITE: {
      wire::OutgoingMessage m;
      if (!wire::parse_message(b, m, why)) break;
      if (code == NUV_SMS_CMD_SEND) {
        later(b, [this, m] { send(m); });
      } else {
        later(b, [this, m] { save(m); });
      }
      return;
    }
    case NUV_SMS_CMD_DELETE: {
      wire::DeleteCommand del;
      if (!wire::parse_delete(b, del, why)) break;
      later(b, [this, del] { erase(del); });
      return;
    }
    case NUV_SMS_CMD_DELETE_FOR_VORN: {
      wire::VornDeleteCommand del;
      if (!wire::parse_vorn_delete(b, del, why)) break;
      later(b, [this, del] { erase_for_vorn(del); });
      return;
    }
    case NUV_SMS_CMD_MODIFY_TAG: {
      uint32_t id = 0;
      if (!wire::parse_tag(b, id, why)) break;
      later(b, [this, id] { mark_read(id); });
      return;
    }
    default:
      say_counted("wms: unknown command code %u, ignored", code);
      return;
  }
  say("wms: malformed command %u: %s", code, why.c_str());
  if (const char* flag = sms_flag_of(code)) finish(flag, names::kOpFailed);
}

void WmsService::send(const wire::OutgoingMessage& m) {
  bool seven_bit = m.dcs == NUV_SMS_DCS_7BIT;
  say("wms: send id %u, %zu character(s) %s, to %zu receiver(s)", m.id, m.units.size(),
      seven_bit ? "7-bit" : "UCS-2", m.receivers.size());
  auto validity = static_cast<uint8_t>(params::sms_get_int(names::kValid, 167));
  bool reports = params::sms_get_int(names::kReportSwitch, 0) > 0;
  int ok = 0, failed = 0;
  std::vector<std::string> delivered;
  for (const std::string& to : m.receivers) {
    std::vector<int> refs;
    std::string why;
    bool accepted = radio_->send(to, m.units, validity, reports, refs, why);
    // A status report finds its receiver by the message reference of its part.
    for (int ref : refs) modem_state_.remember_sent(ref, to);
    accepted ? ++ok : ++failed;
    say("wms:   to \"%s\": %s", personal(to).c_str(), accepted ? "sent" : why.c_str());
    MessageToStore copy{to, m.units, seven_bit, accepted ? nuvsim::kTagSent : nuvsim::kTagNotSent,
                        nuvsim::kStoreNv, false, false};
    StoreResult r = store_.store_message(copy);
    if (r.code != 0) say("wms:   sent copy not kept (%s)", r.code == 2 ? "store full" : "write failed");
    if (accepted) delivered.push_back(to);
  }
  // What the simulated network still delivers is kept before the outcome is told (a
  // modem holds what it delivers itself).
  int64_t outcome =
      radio_->simulated() ? keep_deliveries(m.units, seven_bit, delivered, reports, ok, failed) : 0;
  params::sms_int_if_changed(names::kSuccessNumFlag, ok);
  params::sms_int_if_changed(names::kFailureNumFlag, failed);
  finish(names::kSmsSendFlag, ok > 0 ? names::kOpSucceeded : names::kOpFailed);
  if (outcome != 0) pending_.remove(outcome);
  current_outcome_ = 0;
  announce(nuvsim::kIndSendDone);
}

void WmsService::save(const wire::OutgoingMessage& m) {
  std::vector<std::string> receivers = m.receivers;
  if (receivers.empty()) receivers.emplace_back();
  int ok = 0, failed = 0;
  for (const std::string& to : receivers) {
    MessageToStore draft{to, m.units, m.dcs == NUV_SMS_DCS_7BIT, nuvsim::kTagDraft, nuvsim::kStoreNv,
                         false, false};
    StoreResult r = store_.store_message(draft);
    r.code == 0 ? ++ok : ++failed;
  }
  say("wms: save id %u: %d draft(s) stored, %d not", m.id, ok, failed);
  params::sms_int_if_changed(names::kSuccessNumFlag, ok);
  params::sms_int_if_changed(names::kFailureNumFlag, failed);
  finish(names::kSmsSaveFlag, failed == 0 ? names::kOpSucceeded : names::kOpFailed);
  store_.refresh();
}

void WmsService::settings(const wire::SettingsCommand& s) {
  std::string sca = s.sca.empty() ? params::sms_get_text(names::kSca, settings_.sca) : s.sca;
  if (!valid_sca(sca)) {
    say("wms: settings refused: service centre \"%s\" is no number", printable(sca).c_str());
    finish(names::kSmsSetParamFlag, names::kOpFailed);
    return;
  }
  // A network that keeps a service centre of its own takes the new one first.
  std::string current, why;
  if ((!radio_->get_sca(current) || current != sca) && !radio_->set_sca(sca, why)) {
    say("wms: settings refused: the modem did not take service centre %s (%s)", sca.c_str(), why.c_str());
    finish(names::kSmsSetParamFlag, names::kOpFailed);
    return;
  }
  bool ok = params::sms_text(names::kSca, sca) && params::sms_int(names::kValid, s.valid) &&
            params::sms_int(names::kReportSwitch, s.report_switch);
  say("wms: settings: sca %s%s, validity %u, status reports %s", sca.c_str(),
      radio_->simulated() ? "" : " (the modem's)", s.valid, s.report_switch > 0 ? "on" : "off");
  finish(names::kSmsSetParamFlag, ok ? names::kOpSucceeded : names::kOpFailed);
}

void WmsService::erase(const wire::DeleteCommand& d) {
  int rc = 1;
  switch (d.arg1) {
    case nuvsim::kDeleteById: {
      if (d.arg2 == 0 || d.arg2 > nuvsim::kDeleteMaxIds) {
        say("wms: delete by id with a count of %u, refused", d.arg2);
        break;
      }
      rc = 0;
      for (size_t i = 0; i < d.arg2; ++i) {
        int32_t id = static_cast<int32_t>(d.list[i]);
        if (reserve::again_if_full([id] { return nuv_wms_db_delete_sms_data(id); }) != 0) rc = 1;
      }
      say("wms: delete %u message(s) by id", d.arg2);
      break;
    }
    case nuvsim::kDeleteByStore:
      if (d.arg2 != nuvsim::kStoreSim && d.arg2 != nuvsim::kStoreNv) {
        say("wms: delete of unknown store %u, refused", d.arg2);
        break;
      }
      rc = store_.erase(d.arg2, -1);
      say("wms: delete every message of store %u", d.arg2);
      break;
    case nuvsim::kDeleteByTag:
      rc = store_.erase(-1, d.arg2);
      say("wms: delete every message with status %u", d.arg2);
      break;
    case nuvsim::kDeleteByStoreAndTag:
      rc = store_.erase(d.arg2, static_cast<int32_t>(d.list[0]));
      say("wms: delete the messages of store %u with status %u", d.arg2, d.list[0]);
      break;
    default:
      say("wms: delete with unknown mode %u, refused", d.arg1);
      break;
  }
  finish(names::kSmsDeleteFlag, rc == 0 ? names::kOpSucceeded : names::kOpFailed);
  store_.refresh();
  retry_waiting();
}

void WmsService::erase_for_vorn(const wire::VornDeleteCommand& d) {
  bool ok = false;
  switch (d.mode) {
    case nuvsim::kVornDeleteOne:
      ok = reserve::again_if_full([&d] {
             return nuv_wms_db_delete_sms_data(static_cast<int32_t>(d.value));
           }) == 0;
      say("wms: delete message %u (Vorn)", d.value);
      break;
    case nuvsim::kVornDeleteAll:
      ok = store_.erase(-1, -1) == 0;
      say("wms: delete every message (Vorn)");
      break;
    case nuvsim::kVornDeleteStore:
      ok = (d.value == nuvsim::kStoreSim || d.value == nuvsim::kStoreNv) &&
           store_.erase(static_cast<int32_t>(d.value), -1) == 0;
      say("wms: delete every message of store %u (Vorn)", d.value);
      break;
    default:
      say("wms: Vorn delete with unknown mode %u, refused", d.mode);
      break;
  }
  finish(names::kSmsDeleteFlag, ok ? names::kOpSucceeded : names::kOpFailed);
  store_.refresh();
  retry_waiting();
}

void WmsService::mark_read(uint32_t id) {
  SmsRecord r{};
  r.tag = -1;
  if (nuv_wms_db_get_sms_data_by_id(static_cast<int32_t>(id), &r) != 1 || r.tag == -1) {
    say("wms: tag change for message %u: no such message", id);
    return;
  }
  if (r.tag != nuvsim::kTagUnread) {
    say("wms: tag change for message %u: status %d kept", id, r.tag);
    return;
  }
  if (nuv_wms_db_update_sms_tag(static_cast<int32_t>(id), nuvsim::kTagRead) == 0) {
    say("wms: message %u marked read", id);
  } else {
    say("wms: message %u: tag change failed", id);
  }
  store_.refresh();
  indications_.set_status(ready_, store_.nv_unread());
}

struct WmsService::WapJob {
  std::string from;
  uint16_t ref = 0;
  std::vector<uint8_t> bytes;
  size_t segment_bytes = 0;
  std::vector<uint16_t> order;
  size_t next = 0;  // segments of `order` stored so far
  int failures = 0;  // failed attempts at segment `next`
  std::function<void(size_t, size_t)> progress;
  std::function<void(size_t)> done;
  std::chrono::steady_clock::time_point told;
};

void WmsService::deliver_wap(const std::string& from, uint16_t ref, std::vector<uint8_t> bytes,
                             size_t segment_bytes, std::function<void(size_t, size_t)> progress,
                             std::function<void(size_t)> done) {
  auto job = std::make_shared<WapJob>();
  job->from = from;
  job->ref = ref;
  job->bytes = std::move(bytes);
  job->segment_bytes = segment_bytes;
  job->order = store_.wap_order(SmsStore::wap_segment_count(job->bytes.size(), segment_bytes), ref);
  job->progress = std::move(progress);
  job->done = std::move(done);
  job->told = std::chrono::steady_clock::now();
  if (job->order.empty()) {
    say("wms: WAP push from %s not stored: no segments", personal(from).c_str());
    job->done(0);
    return;
  }
  if (reserve::store_full()) {
    say("wms: WAP push from %s not stored: the disk is full", personal(from).c_str());
    store_.refresh();  // nv_full_flag
    job->done(0);
    return;
  }
  store_wap_slice(job);
}

void WmsService::store_wap_slice(const std::shared_ptr<WapJob>& job) {
  // A slice ends after a few milliseconds; the services' own work comes between two.
  constexpr auto kSlice = std::chrono::milliseconds(20);
  constexpr auto kProgressEvery = std::chrono::seconds(1);
  using Clock = std::chrono::steady_clock;
  // A segment that could not be stored (a file kept locked by readers and writers of
  // other processes) is tried again in the next slice, a few times.
  constexpr int kAttempts = 3;
  bool ok = true;
  try {
    auto end = Clock::now() + kSlice;
    for (bool first = true; job->next < job->order.size() && (first || Clock::now() < end);
         first = false) {
      if (!store_.store_wap_segment(job->from, job->ref, job->bytes, job->segment_bytes,
                                    job->order[job->next])) {
        // A full disk is no passing lock: no other attempt.
        ok = ++job->failures < kAttempts && !reserve::store_full();
        break;
      }
      ++job->next;
      job->failures = 0;
    }
  } catch (...) {
    say("wms: WAP push from %s: %s", personal(job->from).c_str(), exception_text().c_str());
    ok = false;
  }
  if (!ok) {
    say("wms: WAP push from %s not stored (segment %zu of %zu failed)", personal(job->from).c_str(),
        job->next + 1, job->order.size());
    store_.refresh();  // nv_full_flag after a full disk
    job->done(0);
    return;
  }
  if (job->next < job->order.size()) {
    if (Clock::now() - job->told >= kProgressEvery) {
      job->told = Clock::now();
      job->progress(job->next, job->order.size());
    }
    scheduler_.after(0, [this, job] { store_wap_slice(job); });
    return;
  }
  say("wms: WAP push from %s: %zu byte(s) in %zu segment(s), reference %u",
      personal(job->from).c_str(), job->bytes.size(), job->order.size(), job->ref);
  announce(nuvsim::kIndWapPush);
  job->done(job->order.size());
}

}  // namespace simd
