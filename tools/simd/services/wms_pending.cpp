// What the simulated network still has to deliver to the WMS service, kept in the pending
// store so that a crash of the simulator loses nothing that was acknowledged:
//
// - a command, from its arrival until its outcome is due (the network's latency);
// - the outcome of a send (its counts and flag), from the moment the send is done until
//   the flag is stored;
// - a received message or status report, from its arrival (an injection, or a send to
//   the own number, kept before the send's flag is stored) until it is stored.
//
// A delivery that sms.db does not take (busy, or the disk full) is tried again with a
// growing pause (up to 30 s between attempts), and kept meanwhile; deletes that make
// room give the waiting ones another attempt at once.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>

#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/services/params.h"
#include "tools/simd/plumbing/reserve.h"
#include "tools/simd/services/wms_service.h"

namespace simd {
namespace {

using nlohmann::json;

constexpr char kCommand[] = "command";  // a command buffer whose outcome is due later
constexpr char kOutcome[] = "outcome";  // the counts and flag of a send not yet stored
constexpr char kMessage[] = "message";  // a message the network delivers to the device
constexpr char kReport[] = "report";    // a delivery status report


constexpr int64_t kFirstPauseMs = 250;
// Most received messages that wait for sms.db; the network holds back more (an injection
// is refused) rather than let the queue grow without end when sms.db never takes them.
constexpr size_t kMostWaiting = 1000;
constexpr int64_t kLongestPauseMs = 30000;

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

std::vector<uint16_t> units_of(const std::string& hex) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i + 3 < hex.size(); i += 4) {
    uint16_t u = 0;
    for (size_t k = 0; k < 4; ++k) u = static_cast<uint16_t>(u << 4 | std::max(0, hex_digit(hex[i + k])));
    units.push_back(u);
  }
  return units;
}

json body_of(const MessageToStore& m) {
  const TimeStamp& t = m.time;
  return json{{"number", m.number},
              {"units", units_to_hex(m.units)},
              {"seven_bit", m.seven_bit},
              {"tag", m.tag},
              {"store", m.store},
              {"new", m.is_new},
              {"shuffled", m.shuffled},
              {"ref", m.ref},
              {"msg_ref", m.msg_ref},
              {"index", m.index},
              {"time", {t.year, t.month, t.day, t.hour, t.minute, t.second, t.zone}}};
}

MessageToStore message_of(const PendingEntry& e) {
  const json& b = e.body;
  MessageToStore m;
  m.number = b.value("number", "");
  m.units = units_of(b.value("units", ""));
  m.seven_bit = b.value("seven_bit", true);
  m.tag = b.value("tag", static_cast<int32_t>(nuvsim::kTagUnread));
  m.store = b.value("store", nuvsim::kStoreNv);
  m.is_new = b.value("new", true);
  m.shuffled = b.value("shuffled", true);
  m.ref = b.value("ref", static_cast<uint16_t>(0));
  m.msg_ref = b.value("msg_ref", static_cast<uint8_t>(0));
  m.index = b.value("index", static_cast<uint8_t>(0));
  json t = b.value("time", json::array());
  if (t.is_array() && t.size() == 7) {
    std::string* fields[] = {&m.time.year, &m.time.month, &m.time.day, &m.time.hour,
                             &m.time.minute, &m.time.second, &m.time.zone};
    for (size_t i = 0; i < 7; ++i) {
      if (t[i].is_string()) *fields[i] = t[i].get<std::string>();
    }
  } else {
    m.time = now_stamp();
  }
  m.prepared = true;
  m.stored_parts = e.stored_parts;
  m.row_made = e.row_made;
  return m;
}

PendingEntry entry(const char* kind, int64_t due_ms, json body) {
  PendingEntry e;
  e.kind = kind;
  e.due_ms = due_ms;
  e.body = std::move(body);
  return e;
}

}  // namespace

void WmsService::open_state() {
  if (settings_.root.empty()) return;  // no root given: kept in memory only
  std::string dir = settings_.root + kStateDir;
  reserve::setup(dir, settings_.root + nuvsim::kSmsDbDir,
                 static_cast<size_t>(std::max(0, settings_.reserve_kib)) * 1024);
  std::string error;
  if (!pending_.open(dir, error)) {
    say("network: %s; what the network still delivers is kept in memory only", error.c_str());
  }
}

void WmsService::recover() {
  size_t found = 0;
  int64_t now = wall_ms();
  for (int64_t id : pending_.ids()) {
    PendingEntry* e = pending_.find(id);
    if (e == nullptr || !e->recovered) continue;
    ++found;
    if (e->kind == kCommand) {
      recover_command(*e);
    } else if (e->kind == kOutcome) {
      recover_outcome(*e);
    } else if (e->kind == kMessage || e->kind == kReport) {
      if (e->kind == kMessage) store_.hold(message_of(*e));
      schedule(id, std::max<int64_t>(0, e->due_ms - now));
    } else {
      say("network: entry %lld of unknown kind \"%s\" dropped", static_cast<long long>(id),
          printable(e->kind).c_str());
      pending_.remove(id);
    }
  }
  if (found > 0) {
    say("network: %zu entr%s kept from before the restart", found, found == 1 ? "y" : "ies");
  }
}

void WmsService::recover_command(PendingEntry& e) {
  wire::Bytes b = bytes_of(e.body.value("bytes", ""));
  uint32_t code = 0;
  if (!wire::command_code(b, code) || b.size() != sizeof(SmsCmdBuf)) {
    say("network: unreadable command entry %lld dropped", static_cast<long long>(e.id));
    pending_.remove(e.id);
    return;
  }
  const char* flag = sms_flag_of(code);
  if (e.started && (code == NUV_SMS_CMD_SEND || code == NUV_SMS_CMD_WRITE)) {
    // Cut short by the crash: part of it may be stored, so it is not carried out again.
    // Its flag, still in progress, tells the caller it failed.
    if (flag != nullptr && params::sms_get_int(flag, 0) == names::kOpInProgress) {
      params::sms_int(flag, names::kOpFailed);
      say("wms: command %u was cut short by a restart; %s = %d", code, flag, names::kOpFailed);
    }
    pending_.remove(e.id);
    return;
  }
  // Not begun, or one that does the same when carried out again (delete, tag, settings).
  replaying_ = &e;
  replay_taken_ = false;
  dispatch(code, b);
  replaying_ = nullptr;
  if (!replay_taken_) pending_.remove(e.id);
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
  pending_.remove(e.id);
}

void WmsService::later(const wire::Bytes& b, std::function<void()> work) {
  uint32_t code = 0;
  const char* flag = wire::command_code(b, code) ? sms_flag_of(code) : nullptr;
  int64_t id;
  int64_t delay = radio_->latency_ms();
  if (replaying_ != nullptr) {
    id = replaying_->id;
    delay = std::max<int64_t>(0, replaying_->due_ms - wall_ms());
    replay_taken_ = true;
  } else {
    id = pending_.keep(entry(kCommand, wall_ms() + delay, json{{"bytes", to_hex(b.data(), b.size())}}));
  }
  scheduler_.after(static_cast<int>(delay), [this, id, flag, work = std::move(work)] {
    pending_.mark_started(id);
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
      if (current_outcome_ != 0) pending_.remove(current_outcome_);
      current_outcome_ = 0;
    }
    // A send has put its deliveries in the command's place already.
    if (current_command_ != 0) pending_.remove(current_command_);
    current_command_ = 0;
  });
}

int64_t WmsService::keep_deliveries(const std::vector<uint16_t>& units, bool seven_bit,
                                    const std::vector<std::string>& delivered, bool reports,
                                    int ok, int failed) {
  int64_t now = wall_ms();
  std::vector<PendingEntry> kept;
  kept.push_back(entry(kOutcome, now, json{{"ok", ok}, {"failed", failed}}));
  for (const std::string& to : delivered) {
    for (const RadioDelivery& d : radio_->deliveries_after(to, reports)) {
      if (d.report) {
        kept.push_back(entry(kReport, now + d.delay_ms, json{{"number", d.number}}));
        continue;
      }
      MessageToStore m{d.number, units, seven_bit, nuvsim::kTagUnread, nuvsim::kStoreNv, true, true};
      store_.prepare(m);
      store_.hold(m);
      kept.push_back(entry(kMessage, now + d.delay_ms, body_of(m)));
    }
  }
  pending_.keep(kept, current_command_);
  current_command_ = 0;
  current_outcome_ = kept[0].id;
  for (size_t i = 1; i < kept.size(); ++i) schedule(kept[i].id, kept[i].due_ms - now);
  return kept[0].id;
}

void WmsService::schedule(int64_t id, int64_t delay_ms) {
  PendingEntry* e = pending_.find(id);
  if (e == nullptr) return;
  unsigned generation = ++e->generation;
  delay_ms = std::clamp<int64_t>(delay_ms, 0, INT32_MAX);
  scheduler_.after(static_cast<int>(delay_ms), [this, id, generation] { attempt(id, generation); });
}

void WmsService::attempt(int64_t id, unsigned generation) {
  PendingEntry* e = pending_.find(id);
  // Gone, or an attempt that was brought forward made this one stale.
  if (e == nullptr || e->generation != generation) return;
  try {
    attempt_once(*e);
  } catch (...) {
    say("wms: delivery attempt failed: %s", exception_text().c_str());
    // Still kept: it gets another attempt later.
    if (PendingEntry* again = pending_.find(id)) wait_and_retry(*again, "the attempt failed");
  }
}

void WmsService::attempt_once(PendingEntry& e) {
  if (e.kind == kMessage) {
    StoreResult r = attempt_message(e);
    if (r.code != 0) {
      if (r.no_room) store_.refresh();  // nv_full_flag
      wait_and_retry(e, r.no_room ? "the disk is full"
                         : r.code == 2 ? "the store is full"
                                       : "sms.db did not take it");
    }
  } else if (e.kind == kReport) {
    if (!attempt_report(e)) wait_and_retry(e, "sms.db did not take it");
  }
}

void WmsService::wait_and_retry(PendingEntry& e, const char* why) {
  int64_t pause = kFirstPauseMs << std::min(e.attempts, 8);
  pause = std::min(pause, kLongestPauseMs);
  ++e.attempts;
  say("wms: %s %s not stored yet (%s); kept, next attempt in %.1f s",
      e.kind == kMessage ? "message from" : "status report for",
      personal(e.body.value("number", "")).c_str(), why, static_cast<double>(pause) / 1000.0);
  schedule(e.id, pause);
}

void WmsService::retry_waiting() {
  for (int64_t id : pending_.ids()) {
    PendingEntry* e = pending_.find(id);
    if (e != nullptr && e->attempts > 0 && (e->kind == kMessage || e->kind == kReport)) schedule(id, 0);
  }
}

StoreResult WmsService::attempt_message(PendingEntry& e) {
  MessageToStore m = message_of(e);
  StoreResult r;
  // An entry from before a restart may have been stored just before the crash.
  bool stored_before = e.recovered && e.attempts == 0 && store_.already_stored(m);
  if (stored_before) {
    r.parts = 1;
  } else {
    r = store_.store_message(m);
    e.stored_parts = m.stored_parts;
    e.row_made = m.row_made;
    if (r.code != 0) return r;
  }
  std::string order;
  for (uint16_t k : r.order) {
    if (!order.empty()) order.append(",");
    order.append(std::to_string(k));
  }
  say("wms: received from %s: %zu character(s) in %zu part(s), %s%s", personal(m.number).c_str(),
      m.units.size(), r.parts, stored_before ? "stored before the restart" : "stored in the order ",
      order.c_str());
  params::sms_text(names::kNewMsgFlag, names::kTrue);
  announce(nuvsim::kIndNewMessage);
  store_.release(m);
  pending_.remove(e.id);
  return r;
}

bool WmsService::attempt_report(PendingEntry& e) {
  std::string number = e.body.value("number", "");
  if (!store_.store_status_report(number)) return false;
  say("wms: status report: delivered to %s", personal(number).c_str());
  params::sms_text(names::kStatusReportFlag, names::kTrue);
  announce(nuvsim::kIndStatusReport);
  pending_.remove(e.id);
  return true;
}

StoreResult WmsService::deliver(const std::string& from, const std::vector<uint16_t>& units,
                                bool seven_bit, int32_t store) {
  size_t waiting = 0;
  for (int64_t id : pending_.ids()) {
    const PendingEntry* w = pending_.find(id);
    if (w != nullptr && w->kind == kMessage) ++waiting;
  }
  if (waiting >= kMostWaiting) {
    say("wms: received from %s: refused, %zu messages wait for sms.db already",
        personal(from).c_str(), waiting);
    StoreResult refused;
    refused.code = 1;
    return refused;
  }
  MessageToStore m{from, units, seven_bit, nuvsim::kTagUnread, store, true, true};
  store_.prepare(m);
  bool durable = false;
  int64_t id = pending_.keep(entry(kMessage, wall_ms(), body_of(m)), &durable);
  store_.hold(m);
  PendingEntry* e = pending_.find(id);
  StoreResult r = attempt_message(*e);
  if (r.code == 0) return r;
  bool begun = e->stored_parts != 0 || e->row_made;
  if (!begun && (r.code == 2 || !durable)) {
    // Refused, or it could not be kept: the sender is told, nothing waits.
    say("wms: received from %s: not stored (%s)", personal(from).c_str(),
        r.no_room ? "the disk is full" : r.code == 2 ? "store full" : "write failed");
    store_.release(m);
    pending_.remove(id);
    store_.refresh();
    if (r.code != 2) r.code = 1;
    return r;
  }
  if (r.no_room) store_.refresh();  // nv_full_flag
  wait_and_retry(*e, r.no_room ? "the disk is full" : "sms.db did not take it");
  r.code = 3;
  return r;
}

bool WmsService::deliver_report(const std::string& number) {
  bool durable = false;
  int64_t id = pending_.keep(entry(kReport, wall_ms(), json{{"number", number}}), &durable);
  PendingEntry* e = pending_.find(id);
  if (attempt_report(*e)) return true;
  if (!durable) {
    say("wms: status report for %s not stored", personal(number).c_str());
    pending_.remove(id);
    return false;
  }
  wait_and_retry(*e, "sms.db did not take it");
  return true;
}

}  // namespace simd
