// The WMS service on a real phone or modem (radio.h): received parts are stored as the
// network numbered them and deleted from the modem only once stored; sends go out
// through the modem's encoder; status reports are matched by their message reference.
#include <string>
#include <vector>

#include "tools/common/sim_model.h"
#include "tools/simd/log.h"
#include "tools/simd/params.h"
#include "tools/simd/wms_service.h"

namespace simd {
namespace {

// The library keeps a message of at most five parts in one row.
constexpr int kMostParts = 5;

void finish(const char* flag, int32_t state) {
  params::sms_int(flag, state);
  say("wms: %s = %d", flag, state);
}

}  // namespace

void WmsService::attach(Radio* radio) {
  radio_ = radio;
  radio_up_ = radio == nullptr || radio->ready();
  if (radio == nullptr || settings_.root.empty()) return;
  std::string error;
  if (!modem_state_.open(settings_.root + kStateDir, error)) {
    say("modem: %s; what was stored is remembered in memory only", error.c_str());
  }
}

void WmsService::radio_ready(bool ready) {
  radio_up_ = ready;
  if (ready) refresh_from_radio();
  set_ready(ready_);
  say("wms: %s", ready && ready_ ? "ready (the modem answers)" : "not ready (no modem)");
  indications_.notify(nuvsim::kIndNone);
}

void WmsService::refresh_from_radio() {
  if (radio_ == nullptr) return;
  std::string sca;
  if (radio_->get_sca(sca) && !sca.empty()) params::sms_text_if_changed("sca", sca);
  int used = 0, size = 0;
  if (radio_->sim_sms_status(used, size)) store_.set_sim_status(used, size);
  store_.refresh();
}

bool WmsService::receive_part(const RadioPart& p) {
  const std::string from = printable(p.sender);
  if (!p.text_ok || p.units.empty()) {
    say("wms: message from %s holds no text that converts (part %d of %d); dropped", from.c_str(),
        p.seq, p.total);
    return true;
  }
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
  // in sms.db already (a part of several is stored again in its place, unchanged).
  if (state == ModemState::Part::kStoring && alone && store_.received_part_stored(p)) {
    modem_state_.set_part(p.key, ModemState::Part::kStored);
    say("wms: message from %s was stored before the restart", from.c_str());
    return true;
  }
  modem_state_.set_part(p.key, ModemState::Part::kStoring);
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
  if (alone) {
    say("wms: received from %s: %zu character(s)", from.c_str(), p.units.size());
  } else {
    say("wms: received from %s: part %d of %d, reference %u%s, %zu character(s)", from.c_str(), p.seq,
        p.total, p.ref, p.ref16 ? " (16 bits)" : "", p.units.size());
  }
  return true;
}

void WmsService::parts_done(size_t stored) {
  int used = 0, size = 0;
  if (radio_ != nullptr && radio_->sim_sms_status(used, size)) store_.set_sim_status(used, size);
  if (stored == 0) {
    store_.refresh();
    return;
  }
  params::sms_text("new_msg_flag", "TRUE");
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
  params::sms_text("status_report_flag", "TRUE");
  announce(nuvsim::kIndStatusReport);
  return true;
}

void WmsService::send_on_radio(const wire::OutgoingMessage& m) {
  say("wms: send id %u, %zu character(s), to %zu receiver(s) through the modem", m.id, m.units.size(),
      m.receivers.size());
  auto validity = static_cast<uint8_t>(params::sms_get_int("valid", 167));
  bool reports = params::sms_get_int("report_switch", 0) > 0;
  int ok = 0, failed = 0;
  for (const std::string& to : m.receivers) {
    std::vector<int> refs;
    std::string why = "no number the network can dial";
    bool accepted = dialable(to) && radio_->send(to, m.units, validity, reports, refs, why);
    for (int ref : refs) modem_state_.remember_sent(ref, to);
    accepted ? ++ok : ++failed;
    say("wms:   to \"%s\": %s", printable(to).c_str(), accepted ? "sent" : why.c_str());
    MessageToStore copy{to, m.units, m.dcs == 1, accepted ? nuvsim::kTagSent : nuvsim::kTagNotSent,
                        nuvsim::kStoreNv, false, false};
    StoreResult r = store_.store_message(copy);
    if (r.code != 0) say("wms:   sent copy not kept (%s)", r.code == 2 ? "store full" : "write failed");
  }
  params::sms_int_if_changed("success_num_flag", ok);
  params::sms_int_if_changed("failure_num_flag", failed);
  finish("sms_send_flag", ok > 0 ? params::kSucceeded : params::kFailed);
  announce(nuvsim::kIndSendDone);
}

bool WmsService::settings_on_radio(const std::string& sca) {
  std::string current;
  if (radio_->get_sca(current) && current == sca) return true;
  std::string why;
  if (!radio_->set_sca(sca, why)) {
    say("wms: settings refused: the modem did not take service centre %s (%s)", sca.c_str(), why.c_str());
    return false;
  }
  return true;
}

}  // namespace simd
