// The WMS service on a real phone or modem (radio.h): received parts are stored as the
// network numbered them and deleted from the modem only once stored; commands while the
// modem is away are refused; status reports are matched by their message reference.
#include <string>
#include <vector>

#include "nuv_sms.h"

#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/services/params.h"
#include "tools/simd/services/wms_service.h"

namespace simd {
namespace {

// The library keeps a message of at most five parts in one row.
constexpr int kMostParts = 5;

void finish(const char* flag, int32_t state) {
  params::sms_int(flag, state);
  say("wms: %s = %d", flag, state);
}

}  // namespace

void WmsService::attach(Radio* radio, bool started) {
  radio_ = radio != nullptr ? radio : &simulated_;
  started_ = started;
  radio_up_ = radio_->simulated();  // always there; a modem tells when it is
  if (radio_->simulated() || settings_.root.empty()) return;
  std::string error;
  if (!modem_state_.open(settings_.root + kStateDir, error)) {
    say("modem: %s; what was stored is remembered in memory only", error.c_str());
  }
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
    say("wms: command %u while the modem is not ready, refused", code);
    if (const char* flag = sms_flag_of(code)) finish(flag, names::kOpFailed);
  } catch (...) {
    say("wms: command %u dropped: %s", code, exception_text().c_str());
    if (const char* flag = sms_flag_of(code)) finish(flag, names::kOpFailed);
  }
  return true;
}

void WmsService::refresh_from_radio() {
  std::string sca;
  if (radio_->get_sca(sca) && !sca.empty()) params::sms_text_if_changed(names::kSca, sca);
  int used = 0, size = 0;
  if (radio_->sim_sms_status(used, size)) store_.set_sim_status(used, size);
  store_.refresh();
}

bool WmsService::receive_part(const RadioPart& received) {
  const std::string from = printable(received.sender);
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
  ModemState::Part state = modem_state_.part(p.key);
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
  // Cut short by a restart between the store and its note: a message of its own may be
  // in sms.db already (a part of several is stored again in its place, unchanged). The
  // test costs a lookup, where a note before each store would cost a synced write.
  if (alone && store_.received_part_stored(p)) {
    modem_state_.set_part(p.key, ModemState::Part::kStored);
    say("wms: message from %s was stored before; not stored again", from.c_str());
    return true;
  }
  StoreResult r = store_.store_received_part(p, alone);
  if (r.code != 0) {
    if (logged_keys_.insert(p.key).second) {
      say("wms: message from %s not stored yet (%s); it stays on the modem", from.c_str(),
          r.no_room ? "the disk is full" : r.code == 2 ? "the store is full" : "write failed");
    }
    if (r.no_room) store_.refresh();
    return false;
  }
  logged_keys_.erase(p.key);
  modem_state_.set_part(p.key, ModemState::Part::kStored);
  ++stored_in_round_;
  if (alone) {
    say("wms: received from %s: %s", from.c_str(), size_note(p).c_str());
  } else {
    say("wms: received from %s: part %d of %d, reference %u%s, %s", from.c_str(), p.seq, p.total, p.ref,
        p.ref16 ? " (16 bits)" : "", size_note(p).c_str());
  }
  return true;
}

void WmsService::parts_done(size_t taken) {
  // The radio counts what it may delete, which takes in parts met before and WAP push
  // segments: the indication is for the messages stored in this round only.
  (void)taken;
  const size_t stored = stored_in_round_;
  stored_in_round_ = 0;
  int used = 0, size = 0;
  if (radio_->sim_sms_status(used, size)) store_.set_sim_status(used, size);
  if (stored == 0) {
    store_.refresh();
    return;
  }
  params::sms_text(names::kNewMsgFlag, names::kTrue);
  announce(nuvsim::kIndNewMessage);
}

bool WmsService::receive_report(const RadioReport& report) {
  std::string number = report.msg_ref >= 0 ? modem_state_.sent_to(report.msg_ref) : std::string();
  if (number.empty()) number = report.number;
  if (!store_.store_status_report(number)) {
    say("wms: status report for %s not stored yet; it stays on the modem", printable(number).c_str());
    return false;
  }
  say("wms: status report: message reference %d to %s, status %d", report.msg_ref,
      printable(number).c_str(), report.status);
  params::sms_text(names::kStatusReportFlag, names::kTrue);
  announce(nuvsim::kIndStatusReport);
  return true;
}

}  // namespace simd
