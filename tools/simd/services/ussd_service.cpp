#include "tools/simd/services/ussd_service.h"

#include <cstring>
#include <exception>
#include <memory>

#include "nuv_ussd.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/services/wire.h"

namespace simd {
namespace {

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  size_t e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

}  // namespace

UssdService::Outcome UssdService::outcome_of(const RadioUssd& a) {
  int32_t action = a.result == nuvsim::kUssdWaiting     ? nuvsim::kUssdActionReply
                   : a.result == nuvsim::kUssdCancelled ? nuvsim::kUssdActionClosed
                                                        : nuvsim::kUssdActionEnd;
  return {a.result, a.error, action, a.text};
}

void UssdService::ask(const char* what, const std::string& text, uint32_t code) {
  if (port_ == nullptr || !port_->ready()) {
    say("ussd: %s refused: the network is not ready", what);
    respond(what, Outcome{nuvsim::kUssdFailed, nuvsim::kUssdErrBadRequest, nuvsim::kUssdActionEnd,
                          "Network not ready"});
    return;
  }
  if (code == NUV_USSD_CMD_CANCEL) {
    say("ussd: cancel");
  } else {
    say("ussd: %s \"%s\"", what, text.c_str());
  }
  struct Asked {
    bool answered = false;
    RadioUssd answer;
    std::string failure = "the radio stopped";
  };
  auto asked = std::make_shared<Asked>();
  std::string request = trim(text);
  port_->run(
      [asked, code, request](Radio& radio) {
        try {
          asked->answer = code == NUV_USSD_CMD_CANCEL ? radio.ussd_cancel()
                          : code == NUV_USSD_CMD_ORIG ? radio.ussd_dial(request)
                                                      : radio.ussd_answer(request);
          asked->answered = true;
        } catch (...) {
          asked->failure = exception_text();
        }
      },
      [this, asked, label = std::string(what)] {
        if (!asked->answered) {
          say("ussd: request not carried out: %s", asked->failure.c_str());
          respond("request", Outcome{nuvsim::kUssdFailed, nuvsim::kUssdErrBadRequest,
                                     nuvsim::kUssdActionEnd, "Request not carried out"});
          return;
        }
        respond(label.c_str(), outcome_of(asked->answer));
      });
}

// The ussd row of an outcome; the text cut to the row's field.
UssdRecord UssdService::record_of(const Outcome& outcome) {
  UssdRecord r{};
  r.result = outcome.result;
  r.error = outcome.error;
  r.action = outcome.action;
  size_t n = outcome.text.size() < sizeof r.data - 1 ? outcome.text.size() : sizeof r.data - 1;
  std::memcpy(r.data, outcome.text.data(), n);
  return r;
}

void UssdService::on_answer(const RadioUssd& a) {
  Outcome outcome = outcome_of(a);
  UssdRecord r = record_of(outcome);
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
  say("ussd: ready; %s", port_ != nullptr ? port_->ussd_hint().c_str() : "no network attached");
  return true;
}

void UssdService::on_datagram(const Datagram& d) {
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
  if (d.sent_length != sizeof(UssdCmdBuf)) {
    say("ussd: command %u in a buffer of %zu bytes (not %zu), ignored", code, d.sent_length,
        sizeof(UssdCmdBuf));
    return;
  }
  std::string text, why;
  switch (code) {
    case nuvsim::kProbeCode:
      say("ussd: probe");
      return;
    case NUV_USSD_CMD_ORIG:
    case NUV_USSD_CMD_ANSWER:
      if (!wire::parse_ussd_request(d.bytes, text, why)) {
        say("ussd: request refused: %s", why.c_str());
        respond(code == NUV_USSD_CMD_ORIG ? "dial" : "answer",
                Outcome{nuvsim::kUssdFailed, nuvsim::kUssdErrBadRequest, nuvsim::kUssdActionEnd,
                        "Request not understood"});
        return;
      }
      ask(code == NUV_USSD_CMD_ORIG ? "dial" : "answer", text, code);
      return;
    case NUV_USSD_CMD_CANCEL:
      ask("cancel", text, code);
      return;
    default:
      say("ussd: unknown command code %u, ignored", code);
      return;
  }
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
  scheduler_.after(port_ != nullptr ? port_->latency_ms() : 0, [outcome, label] {
    UssdRecord r = record_of(outcome);
    if (nuv_ussd_db_update_data(&r) != 0) {
      say("ussd: %s: cannot write the outcome", label.c_str());
      return;
    }
    say("ussd: %s: result %d, error %d, action %d", label.c_str(), r.result, r.error, r.action);
  });
}

}  // namespace simd
