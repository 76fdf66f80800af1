#include "tools/simd/ussd_service.h"

#include <cstring>
#include <exception>

#include "nuv_ussd.h"
#include "tools/common/sim_model.h"
#include "tools/simd/log.h"
#include "tools/simd/wire.h"

namespace simd {
namespace {

constexpr uint32_t kCodeOrig = 1;
constexpr uint32_t kCodeAnswer = 2;
constexpr uint32_t kCodeCancel = 5;

const char kMainMenu[] = "Main menu:\n1 Balance\n2 Data bundles\n3 My number";
const char kDataMenu[] = "Data bundles:\n1 1 GB, 7 days: 5.00 EUR\n2 5 GB, 30 days: 15.00 EUR";
const char kBalance[] = "Your balance is 12.34 EUR, valid until 31.12.";

// Text of blanks alone gives an empty string. For " *100# " b is 1 and e is 5, so five characters
// are kept.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

// A result that is neither waiting nor cancelled gets the end action. That includes a pending one,
// but respond returns before writing it.
UssdService::Outcome UssdService::outcome_of(const RadioUssd& a) {
  int32_t action = a.result == nuvsim::kUssdWaiting     ? nuvsim::kUssdActionReply
                   : a.result == nuvsim::kUssdCancelled ? nuvsim::kUssdActionClosed
                                                        : nuvsim::kUssdActionEnd;
  return {a.result, a.error, action, a.text};
}

bool UssdService::on_radio_datagram(const Datagram& d) {
  uint32_t code = 0;
  if (!wire::command_code(d.bytes, code) || d.sent_length != NUV_USSD_CMD_BUF_SIZE) return false;
  if (code != NUV_USSD_CMD_ORIG && code != NUV_USSD_CMD_ANSWER && code != NUV_USSD_CMD_CANCEL) return false;
  try {
    if (code == NUV_USSD_CMD_CANCEL) {
      say("ussd: cancel");
      respond("cancel", outcome_of(radio_->ussd_cancel()));
      return true;
    }
    std::string text, why;
    // A request that is not understood is the common path's to answer.
    if (!wire::parse_ussd_request(d.bytes, text, why)) return false;
    const char* what = code == NUV_USSD_CMD_ORIG ? "dial" : "answer";
    say("ussd: %s \"%s\" (to the network)", what, text.c_str());
    respond(what, outcome_of(code == NUV_USSD_CMD_ORIG ? radio_->ussd_dial(trim(text))
                                                       : radio_->ussd_answer(trim(text))));
  } catch (...) {
    say("ussd: request not carried out: %s", exception_text().c_str());
    respond("request", Outcome{nuvsim::kUssdFailed, nuvsim::kUssdErrBadRequest, nuvsim::kUssdActionEnd,
                               "Request not carried out"});
  }
  return true;
}

void UssdService::on_answer(const RadioUssd& a) {
  Outcome outcome = outcome_of(a);
  UssdRecord r{};
  r.result = outcome.result;
  r.error = outcome.error;
  r.action = outcome.action;
  size_t n = outcome.text.size() < sizeof r.data - 1 ? outcome.text.size() : sizeof r.data - 1;
  std::memcpy(r.data, outcome.text.data(), n);
  if (nuv_ussd_db_update_data(&r) != 0) {
    say("ussd: cannot write the network's answer");
    return;
  }
  say("ussd: the network answered: result %d, error %d, action %d", r.result, r.error, r.action);
}

bool UssdService::start() {
  if (nuv_ussd_db_create_all() != 0) {
    say("ussd.db: cannot create the table");
    return false;
  }
  if (radio_ != nullptr) {
    say("ussd: ready; requests go to the network through the modem");
  } else {
    say("ussd: ready; try *100# (balance), *#100# (own number), *123# (menu)");
  }
  return true;
}

void UssdService::on_datagram(const Datagram& d) {
  if (radio_ != nullptr && on_radio_datagram(d)) return;
  try {
    handle(d);
  } catch (...) {
    // USSD commands have no flag: the row tells the client that its command failed.
    const char* what = "unknown exception";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    say("ussd: command dropped: %s", what);
    menu_ = Menu::kNone;
    UssdRecord r{};
    r.result = nuvsim::kUssdFailed;
    r.error = nuvsim::kUssdErrBadRequest;
    r.action = nuvsim::kUssdActionEnd;
    std::memcpy(r.data, "Request not carried out", sizeof "Request not carried out");
    if (nuv_ussd_db_update_data(&r) != 0) say("ussd: cannot write the outcome");
  }
}

void UssdService::handle(const Datagram& d) {
  uint32_t code = 0;
  if (!wire::command_code(d.bytes, code)) {
    say("ussd: datagram of %zu bytes without a command code, ignored", d.sent_length);
    return;
  }
  if (d.sent_length != nuvsim::kUssdCmdSize) {
    say("ussd: command %u in a buffer of %zu bytes (not %zu), ignored", code, d.sent_length,
        nuvsim::kUssdCmdSize);
    return;
  }
  std::string text, why;
  switch (code) {
    case nuvsim::kProbeCode:
      say("ussd: probe");
      return;
    case kCodeOrig:
    case kCodeAnswer:
      if (!wire::parse_ussd_request(d.bytes, text, why)) {
        say("ussd: request refused: %s", why.c_str());
        respond(code == kCodeOrig ? "dial" : "answer",
                Outcome{nuvsim::kUssdFailed, nuvsim::kUssdErrBadRequest, nuvsim::kUssdActionEnd,
                        "Request not understood"});
        return;
      }
      say("ussd: %s \"%s\"", code == kCodeOrig ? "dial" : "answer", text.c_str());
      respond(code == kCodeOrig ? "dial" : "answer",
              code == kCodeOrig ? originate(trim(text)) : answer(trim(text)));
      return;
    case kCodeCancel:
      say("ussd: cancel");
      respond("cancel", cancel());
      return;
    default:
      say("ussd: unknown command code %u, ignored", code);
      return;
  }
}

UssdService::Outcome UssdService::originate(const std::string& code) {
  menu_ = Menu::kNone;
  if (code == "*100#") return {nuvsim::kUssdEnded, 0, nuvsim::kUssdActionEnd, kBalance};
  if (code == "*#100#") {
    return {nuvsim::kUssdEnded, 0, nuvsim::kUssdActionEnd, "Your number is " + settings_.own_number};
  }
  if (code == "*123#") {
    menu_ = Menu::kMain;
    return {nuvsim::kUssdWaiting, 0, nuvsim::kUssdActionReply, kMainMenu};
  }
  return {nuvsim::kUssdFailed, nuvsim::kUssdErrUnknownCode, nuvsim::kUssdActionEnd,
          "Unknown service code " + code};
}

UssdService::Outcome UssdService::answer(const std::string& text) {
  switch (menu_) {
    case Menu::kNone:
      return {nuvsim::kUssdFailed, nuvsim::kUssdErrNoDialogue, nuvsim::kUssdActionEnd,
              "No dialogue to answer"};
    case Menu::kMain:
      if (text == "1") {
        menu_ = Menu::kNone;
        return {nuvsim::kUssdEnded, 0, nuvsim::kUssdActionEnd, kBalance};
      }
      if (text == "2") {
        menu_ = Menu::kData;
        return {nuvsim::kUssdWaiting, 0, nuvsim::kUssdActionReply, kDataMenu};
      }
      if (text == "3") {
        menu_ = Menu::kNone;
        return {nuvsim::kUssdEnded, 0, nuvsim::kUssdActionEnd,
                "Your number is " + settings_.own_number};
      }
      return {nuvsim::kUssdWaiting, 0, nuvsim::kUssdActionReply,
              std::string("Invalid choice.\n") + kMainMenu};
    case Menu::kData:
      if (text == "1" || text == "2") {
        menu_ = Menu::kNone;
        return {nuvsim::kUssdEnded, 0, nuvsim::kUssdActionEnd,
                text == "1" ? "1 GB bundle activated." : "5 GB bundle activated."};
      }
      return {nuvsim::kUssdWaiting, 0, nuvsim::kUssdActionReply,
              std::string("Invalid choice.\n") + kDataMenu};
  }
  return {};
}

UssdService::Outcome UssdService::cancel() {
  if (menu_ == Menu::kNone) {
    return {nuvsim::kUssdFailed, nuvsim::kUssdErrNoDialogue, nuvsim::kUssdActionEnd,
            "No dialogue to cancel"};
  }
  menu_ = Menu::kNone;
  return {nuvsim::kUssdCancelled, 0, nuvsim::kUssdActionClosed, "Dialogue cancelled"};
}

void UssdService::respond(const char* what, Outcome outcome) {
  // The fresh row tells a reader that its command was taken; the outcome follows.
  if (nuv_ussd_db_init_data() != 0) {
    say("ussd: cannot reset the ussd row");
    return;
  }
  std::string label = what;
  // No answer yet: the network's answer comes later (on_answer).
  if (outcome.result == nuvsim::kUssdPending) return;
  scheduler_.after(settings_.latency_ms, [outcome, label] {
    UssdRecord r{};
    r.result = outcome.result;
    r.error = outcome.error;
    r.action = outcome.action;
    size_t n = outcome.text.size() < sizeof r.data - 1 ? outcome.text.size() : sizeof r.data - 1;
    std::memcpy(r.data, outcome.text.data(), n);
    if (nuv_ussd_db_update_data(&r) != 0) {
      say("ussd: %s: cannot write the outcome", label.c_str());
      return;
    }
    say("ussd: %s: result %d, error %d, action %d", label.c_str(), r.result, r.error, r.action);
  });
}

}  // namespace simd
