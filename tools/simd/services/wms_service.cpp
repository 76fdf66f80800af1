#include "tools/simd/services/wms_service.h"

#include <algorithm>
#include <cstdint>
#include <exception>

#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/plumbing/reserve.h"
#include "tools/simd/services/params.h"

namespace simd {
namespace {

using nlohmann::json;

constexpr char kCommand[] = "command";  // a command buffer whose outcome is due later
constexpr char kOutcome[] = "outcome";  // the counts and flag of a send not yet stored

// The library keeps a message of at most five parts in one row.
constexpr int kMostParts = 5;

std::string to_hex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    hex.push_back(kDigits[p[i] >> 4]);
    hex.push_back(kDigits[p[i] & 0xF]);
  }
  return hex;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

wire::Bytes bytes_of(const std::string& hex) {
  wire::Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    b.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return b;
}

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
      store_(settings, scheduler.clock()),
      notes_(scheduler.clock()) {}

bool WmsService::start() {
  open_state();
  if (!store_.create()) return false;
  // Settings survive a restart: only missing ones get the defaults.
  if (params::sms_get_text(names::kSca, "").empty()) params::sms_text(names::kSca, settings_.sca);
  if (params::sms_get_int(names::kValid, -1) < 0) params::sms_int(names::kValid, 167);
  if (params::sms_get_int(names::kReportSwitch, -1) < 0) params::sms_int(names::kReportSwitch, 0);
  store_.refresh();
  set_ready(settings_.ready_at_start && started_ && radio_up_);
  if (radio_up_) refresh_from_radio();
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
  // The command stays kept until the outcome takes its place (below), not when this
  // returns: the radio sends on its own thread.
  const int64_t command = current_command_;
  current_command_ = 0;
  struct Sent {
    bool accepted = false;
    std::vector<int> refs;
    std::string why = "not sent (the radio stopped)";
  };
  auto sent = std::make_shared<std::vector<Sent>>(m.receivers.size());
  port_->run(
      [m, validity, reports, sent](Radio& radio) {
        for (size_t i = 0; i < m.receivers.size(); ++i) {
          Sent& s = (*sent)[i];
          s.why.clear();
          s.accepted = radio.send(m.receivers[i], m.units, validity, reports, s.refs, s.why);
        }
      },
      [this, m, seven_bit, sent, command] {
        try {
          finish_send(m, seven_bit, *sent, command);
        } catch (...) {
          say("wms: send not finished: %s", exception_text().c_str());
          finish(names::kSmsSendFlag, names::kOpFailed);
          commands_.remove(command);
        }
      });
}

template <typename SentList>
void WmsService::finish_send(const wire::OutgoingMessage& m, bool seven_bit, const SentList& sent,
                             int64_t command) {
  int ok = 0, failed = 0;
  for (size_t i = 0; i < m.receivers.size(); ++i) {
    const std::string& to = m.receivers[i];
    bool accepted = sent[i].accepted;
    // A status report finds its receiver by the message reference of its part.
    for (int ref : sent[i].refs) notes_.remember_sent(ref, to);
    accepted ? ++ok : ++failed;
    MessageToStore copy{to, m.units, seven_bit, accepted ? nuvsim::kTagSent : nuvsim::kTagNotSent,
                        nuvsim::kStoreNv, false, false};
    // The copy of a message sent says the parts it went out in: a modem's encoder cuts by
    // its own rules (a text of the GSM alphabet goes in 7-bit parts, whatever the command
    // said), and holds one message reference for each part. The simulated network sends
    // what split_into_parts cuts and tells no references.
    const size_t went_out = accepted ? sent[i].refs.size() : 0;
    copy.parts_out = std::min<size_t>(went_out, kMostParts);
    std::string note;
    if (went_out > static_cast<size_t>(kMostParts)) {
      note = " in " + std::to_string(went_out) + " parts; the copy is kept in " +
             std::to_string(kMostParts) + " (a message row holds no more)";
    } else if (went_out > 1) {
      note = " in " + std::to_string(went_out) + " parts";
    }
    say("wms:   to \"%s\": %s%s", personal(to).c_str(), accepted ? "sent" : sent[i].why.c_str(),
        note.c_str());
    StoreResult r = store_.store_message(copy);
    if (r.code != 0) say("wms:   sent copy not kept (%s)", r.code == 2 ? "store full" : "write failed");
  }
  // What the network delivers back was kept by the network when it accepted the message.
  // The outcome takes the command's place until its flag is stored, so that a restart
  // in between tells it rather than sends again.
  std::vector<PendingEntry> outcome{PendingEntry::of(kOutcome, scheduler_.clock().wall_ms(), json{{"ok", ok}, {"failed", failed}})};
  commands_.keep(outcome, command);
  params::sms_int_if_changed(names::kSuccessNumFlag, ok);
  params::sms_int_if_changed(names::kFailureNumFlag, failed);
  finish(names::kSmsSendFlag, ok > 0 ? names::kOpSucceeded : names::kOpFailed);
  commands_.remove(outcome[0].id);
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
  struct Taken {
    bool own = false;  // the network keeps one
    bool ok = false;
    std::string why = "the radio stopped";
  };
  auto taken = std::make_shared<Taken>();
  const int64_t command = current_command_;
  current_command_ = 0;
  port_->run(
      [sca, taken](Radio& radio) {
        std::string current;
        taken->own = radio.get_sca(current);
        taken->why.clear();
        taken->ok = (taken->own && current == sca) || radio.set_sca(sca, taken->why);
      },
      [this, s, sca, taken, command] {
        commands_.remove(command);
        if (!taken->ok) {
          say("wms: settings refused: the modem did not take service centre %s (%s)", sca.c_str(),
              taken->why.c_str());
          finish(names::kSmsSetParamFlag, names::kOpFailed);
          return;
        }
        bool ok = params::sms_text(names::kSca, sca) && params::sms_int(names::kValid, s.valid) &&
                  params::sms_int(names::kReportSwitch, s.report_switch);
        say("wms: settings: sca %s%s, validity %u, status reports %s", sca.c_str(),
            taken->own ? " (the modem's)" : "", s.valid, s.report_switch > 0 ? "on" : "off");
        finish(names::kSmsSetParamFlag, ok ? names::kOpSucceeded : names::kOpFailed);
      });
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
  room_made();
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
  room_made();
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

// ---- The commands kept across a restart ----------------------------------------------

void WmsService::open_state() {
  if (settings_.root.empty()) return;  // no root given: kept in memory only
  std::string dir = settings_.root + kStateDir;
  reserve::setup(dir, settings_.root + nuvsim::kSmsDbDir,
                 static_cast<size_t>(std::max(0, settings_.reserve_kib)) * 1024);
  std::string error;
  if (!commands_.open(dir, "commands.db", error)) {
    say("wms: %s; commands are kept in memory only", error.c_str());
  }
  if (!notes_.open(dir, error)) {
    say("wms: %s; the parts stored are remembered in memory only", error.c_str());
  }
}

void WmsService::recover() {
  size_t found = 0;
  for (int64_t id : commands_.ids()) {
    PendingEntry* e = commands_.find(id);
    if (e == nullptr || !e->recovered) continue;
    ++found;
    if (e->kind == kCommand) {
      recover_command(*e);
    } else if (e->kind == kOutcome) {
      recover_outcome(*e);
    } else {
      say("wms: entry %lld of unknown kind \"%s\" dropped", static_cast<long long>(id),
          printable(e->kind).c_str());
      commands_.remove(id);
    }
  }
  if (found > 0) {
    say("wms: %zu command%s kept from before the restart", found, found == 1 ? "" : "s");
  }
}

void WmsService::recover_command(PendingEntry& e) {
  wire::Bytes b = bytes_of(e.body.value("bytes", ""));
  uint32_t code = 0;
  if (!wire::command_code(b, code) || b.size() != sizeof(SmsCmdBuf)) {
    say("wms: unreadable command entry %lld dropped", static_cast<long long>(e.id));
    commands_.remove(e.id);
    return;
  }
  const char* flag = sms_flag_of(code);
  if (code == NUV_SMS_CMD_SEND && params::sms_get_int(flag, 0) != names::kOpInProgress) {
    // Its client was told an outcome already (it gave up on it, or another command's
    // came): carrying it out now would send what the user was told had failed.
    say("wms: send kept from before the restart dropped: %s = %d", flag, params::sms_get_int(flag, 0));
    commands_.remove(e.id);
    return;
  }
  if (e.started && code == NUV_SMS_CMD_SEND) {
    // Handed over and cut short: sent once more (a receiver reached before the stop may
    // get it twice; none is left without it).
    say("wms: send cut short by a restart: carried out again");
  } else if (e.started && code == NUV_SMS_CMD_WRITE) {
    // Cut short by the crash: part of it may be stored, so it is not carried out again.
    // Its flag, still in progress, tells the caller it failed.
    if (flag != nullptr && params::sms_get_int(flag, 0) == names::kOpInProgress) {
      params::sms_int(flag, names::kOpFailed);
      say("wms: command %u was cut short by a restart; %s = %d", code, flag, names::kOpFailed);
    }
    commands_.remove(e.id);
    return;
  }
  // Not begun, or one that does the same when carried out again (delete, tag, settings).
  replaying_ = &e;
  replay_taken_ = false;
  dispatch(code, b);
  replaying_ = nullptr;
  if (!replay_taken_) commands_.remove(e.id);
}

void WmsService::recover_outcome(PendingEntry& e) {
  // Stored already unless the flag still says in progress.
  if (params::sms_get_int(names::kSmsSendFlag, 0) == names::kOpInProgress) {
    int ok = e.body.value("ok", 0), failed = e.body.value("failed", 0);
    params::sms_int(names::kSuccessNumFlag, ok);
    params::sms_int(names::kFailureNumFlag, failed);
    int32_t state = ok > 0 ? names::kOpSucceeded : names::kOpFailed;
    params::sms_int(names::kSmsSendFlag, state);
    say("wms: %s = %d (outcome kept from before the restart)", names::kSmsSendFlag, state);
    announce(nuvsim::kIndSendDone);
  }
  commands_.remove(e.id);
}

void WmsService::later(const wire::Bytes& b, std::function<void()> work) {
  uint32_t code = 0;
  const char* flag = wire::command_code(b, code) ? sms_flag_of(code) : nullptr;
  int64_t id;
  int64_t delay = port_ != nullptr ? port_->latency_ms() : 0;
  if (replaying_ != nullptr) {
    id = replaying_->id;
    delay = std::max<int64_t>(0, replaying_->due_ms - scheduler_.clock().wall_ms());
    replay_taken_ = true;
  } else {
    id = commands_.keep(PendingEntry::of(kCommand, scheduler_.clock().wall_ms() + delay, json{{"bytes", to_hex(b.data(), b.size())}}));
  }
  scheduler_.after(static_cast<int>(delay), [this, id, flag, work = std::move(work)] {
    commands_.mark_started(id);
    current_command_ = id;
    try {
      work();
    } catch (...) {
      // Nothing leaves a handler: the command is logged and, where it has a flag,
      // answered with 3.
      say("wms: command not carried out: %s", exception_text().c_str());
      if (flag != nullptr) {
        params::sms_int(flag, names::kOpFailed);
        say("wms: %s = %d", flag, names::kOpFailed);
      }
    }
    // A send has put its outcome in the command's place already.
    if (current_command_ != 0) commands_.remove(current_command_);
    current_command_ = 0;
  });
}

// ---- What the radio hands up -----------------------------------------------------------

void WmsService::attach(RadioPort* port, bool started) {
  port_ = port;
  started_ = started;
  // The simulated network is there from the start; a modem tells when it is.
  radio_up_ = port_ != nullptr && port_->ready();
}

void WmsService::room_made() {
  if (port_ != nullptr) port_->run([](Radio& radio) { radio.room_made(); });
}

void WmsService::radio_ready(bool ready) {
  if (ready) {
    radio_up_ = true;
    refresh_from_radio();
    set_ready(started_);
  } else {
    if (radio_up_) started_ = ready_;
    radio_up_ = false;
    set_ready(false);
  }
  say("wms: %s", ready_ ? "ready (the modem answers)" : ready ? "waiting for the start command" : "not ready (no modem)");
  indications_.notify(nuvsim::kIndNone);
}

bool WmsService::on_radio_datagram(const Datagram& d) {
  uint32_t code = 0;
  // What is malformed is the common path's to refuse.
  if (radio_up_ || !wire::command_code(d.bytes, code) || d.sent_length != NUV_SMS_CMD_BUF_SIZE) {
    return false;
  }
  try {
    if (code == NUV_SMS_CMD_TEST) return false;
    if (code == NUV_SMS_CMD_INIT) {
      started_ = true;
      say("wms: start command; ready once the modem is");
      return true;
    }
    // The stored messages go on without the modem (drafts, deletes, tags); what needs
    // the network ends at once.
    bool device_only = code == NUV_SMS_CMD_WRITE || code == NUV_SMS_CMD_DELETE ||
                       code == NUV_SMS_CMD_DELETE_FOR_VORN || code == NUV_SMS_CMD_MODIFY_TAG;
    if (device_only && started_) {
      dispatch(code, d.bytes);
      return true;
    }
    say("wms: command %u while the modem is not ready, refused%s", code,
        device_only ? " (waiting for the start command)" : ": it needs the network");
    if (const char* flag = sms_flag_of(code)) finish(flag, names::kOpFailed);
  } catch (...) {
    say("wms: command %u dropped: %s", code, exception_text().c_str());
    if (const char* flag = sms_flag_of(code)) finish(flag, names::kOpFailed);
  }
  return true;
}

void WmsService::refresh_from_radio() {
  if (port_ == nullptr) return;
  struct Told {
    bool sca = false, sim = false;
    std::string centre;
    int used = 0, size = 0;
  };
  auto told = std::make_shared<Told>();
  port_->run(
      [told](Radio& radio) {
        told->sca = radio.get_sca(told->centre);
        told->sim = radio.sim_sms_status(told->used, told->size);
      },
      [this, told] {
        if (told->sca && !told->centre.empty()) params::sms_text_if_changed(names::kSca, told->centre);
        if (told->sim) store_.set_sim_status(told->used, told->size);
        store_.refresh();
      });
}

void WmsService::receive_parts(const std::vector<RadioPart>& parts, std::vector<bool>& stored) {
  stored.assign(parts.size(), false);
  // Noted as being stored, all at once, before the first is stored: the parts a note
  // decides on (a text that converts, not a WAP push segment).
  std::vector<std::string> keys;
  for (const RadioPart& part : parts) {
    if (part.text_ok && !is_wap_push(part)) keys.push_back(part.key);
  }
  struct Round {
    WmsService& wms;
    bool notes;
    ~Round() {
      wms.store_.end_round();
      if (notes) wms.notes_.end_round();
    }
  } round{*this, parts.size() > 1 && notes_.begin_round(keys)};
  store_.begin_round();
  for (size_t i = 0; i < parts.size(); ++i) stored[i] = receive_part(parts[i]);
}

bool WmsService::receive_part(const RadioPart& received) {
  const std::string from = personal(received.sender);
  if (!received.text_ok) {
    if (logged_keys_.insert(received.key).second) {
      say("wms: message from %s holds a text that does not convert (part %d of %d); it stays on the modem",
          from.c_str(), received.seq, received.total);
    }
    return false;
  }
  if (is_wap_push(received)) return receive_wap_part(received);
  // 8-bit data is kept byte by byte (received_kinds.h); an empty text is a message too.
  const RadioPart p = as_stored(received);
  ModemState::Part state = notes_.part(p.key);
  if (state == ModemState::Part::kStored) {
    say("wms: part %d of %d from %s was stored before; not stored again", p.seq, p.total, from.c_str());
    return true;
  }
  // A header that makes no sense leaves a sound text: it is kept as a message of its own.
  bool alone = p.total <= 1;
  if (!alone && p.total > kMostParts) {
    say("wms: message from %s in %d parts, more than %d: part %d kept as a message of its own",
        from.c_str(), p.total, kMostParts, p.seq);
    alone = true;
  } else if (!alone && (p.seq < 1 || p.seq > p.total)) {
    say("wms: message from %s: part numbered %d of %d kept as a message of its own", from.c_str(),
        p.seq, p.total);
    alone = true;
  } else if (!alone && p.sender.empty()) {
    say("wms: a part without a sender kept as a message of its own");
    alone = true;
  } else if (p.sender.empty()) {
    say("wms: a message without a sender");
  }
  // A store that a stop may have cut short (noted as begun, never as done): a message of
  // its own may be in sms.db already, a part of several in its place in its row.
  const bool maybe_stored = state == ModemState::Part::kStoring;
  if (alone && maybe_stored && store_.received_part_stored(p)) {
    notes_.set_part(p.key, ModemState::Part::kStored);
    say("wms: message from %s was stored before; not stored again", from.c_str());
    return true;
  }
  if (!maybe_stored) notes_.set_part(p.key, ModemState::Part::kStoring);
  StoreResult r = store_.store_received_part(p, alone, maybe_stored);
  if (r.code != 0) {
    refusal_ = r.no_room ? "the disk is full" : r.code == 2 ? "the store is full" : "sms.db did not take it";
    refused_for_good_ = r.code == 2 || r.no_room;
    if (logged_keys_.insert(p.key).second) {
      say("wms: message from %s not stored yet (%s); the network keeps it", from.c_str(), refusal_.c_str());
    }
    // Not begun: a later attempt is a new store.
    notes_.set_part(p.key, ModemState::Part::kUnknown);
    if (r.no_room) store_.refresh();
    return false;
  }
  refusal_.clear();
  refused_for_good_ = false;
  logged_keys_.erase(p.key);
  notes_.set_part(p.key, ModemState::Part::kStored);
  ++stored_in_round_;
  if (alone) {
    say("wms: received from %s: %s", from.c_str(), size_note(p).c_str());
    return true;
  }
  say("wms: part %d of %d from %s stored, reference %u%s, %s", p.seq, p.total, from.c_str(), p.ref,
      p.ref16 ? " (16 bits)" : "", size_note(p).c_str());
  // The message is told as received once its last part is in (as far as this run saw).
  Assembly& a = assembling_[p.sender + "|" + std::to_string(p.ref) + (p.ref16 ? "w" : "") + "|" +
                            std::to_string(p.total)];
  if (r.new_row) a = Assembly{};
  a.order.push_back(p.seq);
  a.units += p.units.size();
  if (a.order.size() >= static_cast<size_t>(p.total)) {
    std::string order;
    for (int k : a.order) order += (order.empty() ? "" : ",") + std::to_string(k);
    say("wms: received from %s: %zu character(s) in %d part(s), stored in the order %s", from.c_str(),
        a.units, p.total, order.c_str());
    assembling_.erase(p.sender + "|" + std::to_string(p.ref) + (p.ref16 ? "w" : "") + "|" +
                      std::to_string(p.total));
  }
  return true;
}

void WmsService::parts_done(size_t taken) {
  // The radio counts what it may forget, which takes in parts met before and WAP push
  // segments: the indication is for the messages stored in this round only.
  (void)taken;
  const size_t stored = stored_in_round_;
  stored_in_round_ = 0;
  if (stored > 0) params::sms_text(names::kNewMsgFlag, names::kTrue);
  if (port_ == nullptr) return;
  struct Told {
    bool sim = false;
    int used = 0, size = 0;
  };
  auto told = std::make_shared<Told>();
  port_->run([told](Radio& radio) { told->sim = radio.sim_sms_status(told->used, told->size); },
             [this, told, stored] {
               if (told->sim) store_.set_sim_status(told->used, told->size);
               if (stored == 0) {
                 store_.refresh();
               } else {
                 announce(nuvsim::kIndNewMessage);
               }
             });
}

bool WmsService::receive_report(const RadioReport& report) {
  std::string number = report.msg_ref >= 0 ? notes_.sent_to(report.msg_ref) : std::string();
  if (number.empty()) number = report.number;
  if (!store_.store_status_report(number)) {
    say("wms: status report for %s not stored yet; the network keeps it", personal(number).c_str());
    return false;
  }
  if (report.msg_ref >= 0) {
    say("wms: status report: message reference %d to %s, status %d", report.msg_ref,
        personal(number).c_str(), report.status);
  } else {
    say("wms: status report: delivered to %s", personal(number).c_str());
  }
  params::sms_text(names::kStatusReportFlag, names::kTrue);
  announce(nuvsim::kIndStatusReport);
  return true;
}

}  // namespace simd
