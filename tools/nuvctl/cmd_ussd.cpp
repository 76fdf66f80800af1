// nuvctl ussd: USSD dialogues (dial, answer, cancel) and their outcome.
#include <cstring>

#include "nuv_ussd.h"
#include "tools/common/sim_model.h"
#include "tools/nuvctl/commands.h"
#include "tools/client/io.h"
#include "tools/client/service.h"
#include "tools/client/text.h"

namespace ctl {
namespace {

using nlohmann::json;

// The last USSD outcome with its row number. An id of 0 means that no outcome is stored, and the
// record is then not to be interpreted.
struct Row {
  int32_t id = 0;
  UssdRecord record{};
};

// Any return value but 1 is an error. An empty store is not treated as one here: it shows as id 0,
// which print_row and row_json handle.
Row read_row() {
  Row row;
  if (NUV_USSD_GetUssdContent_For_Vorn(&row.id, &row.record) != 1) {
    throw unreadable("the USSD outcome cannot be read (ussd.db)");
  }
  return row;
}

std::string result_name(int32_t result) {
  switch (result) {
    case nuvsim::kUssdPending: return "no answer yet";
    case nuvsim::kUssdEnded: return "dialogue ended";
    case nuvsim::kUssdWaiting: return "the network waits for an answer: nuvctl ussd answer TEXT";
    case nuvsim::kUssdCancelled: return "dialogue cancelled";
    case nuvsim::kUssdFailed: return "failed";
    // A code without a name keeps its number, so 42 reads "result 42". result_code returns
    // "unknown" instead, and row_json puts the raw number beside it.
    default: return "result " + std::to_string(result);
  }
}

// The result as a stable code: pending (no answer yet), ended, waiting_for_answer,
// cancelled, failed; unknown for a code of the service's own.
const char* result_code(int32_t result) {
  switch (result) {
    case nuvsim::kUssdPending: return "pending";
    case nuvsim::kUssdEnded: return "ended";
    case nuvsim::kUssdWaiting: return "waiting_for_answer";
    case nuvsim::kUssdCancelled: return "cancelled";
    case nuvsim::kUssdFailed: return "failed";
    default: return "unknown";
  }
}

// Why a dialogue failed: unknown_code, no_dialogue, bad_request; none; unknown.
const char* failure_code(int32_t error) {
  switch (error) {
    case nuvsim::kUssdErrNone: return "none";
    case nuvsim::kUssdErrUnknownCode: return "unknown_code";
    case nuvsim::kUssdErrNoDialogue: return "no_dialogue";
    case nuvsim::kUssdErrBadRequest: return "bad_request";
    default: return "unknown";
  }
}

// The id is tested before the result, so a row that holds no outcome gets the state "none" and not
// the name of whatever its record contains. The two failure keys exist only for a failed dialogue.
json row_json(const Row& row) {
  json j{{"row", row.id},
         {"result", row.record.result},
         {"state", row.id == 0 ? "none" : result_code(row.record.result)},
         {"text", field(row.record.data)},
         {"waits_for_answer", row.record.result == nuvsim::kUssdWaiting}};
  if (row.record.result == nuvsim::kUssdFailed) {
    j["failure"] = failure_code(row.record.error);
    j["failure_code"] = row.record.error;
  }
  return j;
}

void print_row(FILE* f, const Row& row) {
  if (row.id == 0) {
    std::fprintf(f, "no USSD outcome stored\n");
    return;
  }
  std::string text = field(row.record.data);
  if (!text.empty()) std::fprintf(f, "%s\n", shown(text, true).c_str());
  if (row.record.result == nuvsim::kUssdFailed) {
    std::string why = failure_code(row.record.error);
    // Makes the stable code readable: "no_dialogue" prints as "no dialogue".
    for (char& c : why) {
      if (c == '_') c = ' ';
    }
    std::fprintf(f, "(failed: %s, error %d)\n", why.c_str(), row.record.error);
  } else {
    std::fprintf(f, "(%s)\n", result_name(row.record.result).c_str());
  }
}

// Checks the text and packs it into the opaque request. The limit counts bytes, not characters, so
// an "é" in UTF-8 uses two of them.
UssdRequest make_request(const std::string& text) {
  if (text.empty()) throw bad_argument("the USSD text must not be empty");
  if (text.size() > nuvsim::kUssdTextMax) {
    throw bad_argument("USSD text too long: at most " + std::to_string(nuvsim::kUssdTextMax) + " bytes");
  }
  // The same rule as for the texts of messages and phonebook entries.
  std::string why;
  // Replaces the first three characters of the reason with "the USSD". Reasons from
  // check_utf8_text must keep an opening that can be cut this way; substr throws if the text is
  // shorter than three.
  if (!check_utf8_text(text, why)) throw bad_argument("the USSD" + why.substr(3));
  nuvsim::UssdRequestFields fields{};
  fields.coding = nuvsim::kUssdCodingText;
  fields.length = static_cast<uint32_t>(text.size());
  // memcpy checks no bounds; the length test above limits the copy. The bytes after the text stay
  // zero from the initialisation.
  std::memcpy(fields.text, text.data(), text.size());
  UssdRequest req;
  // The count is the size of the destination, so UssdRequestFields must not become smaller than
  // req.bytes.
  std::memcpy(req.bytes, &fields, sizeof req.bytes);
  return req;
}

// Hands a command over and waits until a new row carries its outcome.
void run_command(const char* what, const std::function<int()>& command) {
  require_listening(Service::kUssd);
  // Held until the function returns, so that reading the old row, handing over the command and
  // waiting for the new row form one unit. The new row is recognised only by its changed id, and
  // another command in between could supply it.
  CommandLock lock(Service::kUssd);
  require_writable(Service::kUssd, nullptr);
  // Must be read before the command is sent. Read afterwards, it could already be the answer, and
  // the wait would then look for a change that has happened.
  Row before = read_row();
  if (command() != 0) throw not_handed_over(std::string("the USSD ") + what + " command could not be handed over");
  Row now;
  bool done = wait_for("the network's USSD answer", [&] {
    now = read_row();
    // Both conditions are needed. If the old id is 7, a poll that finds 7 goes on, 8 with a
    // pending result goes on, and 8 with a final result ends the wait.
    return now.id != before.id && now.record.result != nuvsim::kUssdPending;
  });
  if (!done) {
    throw timed_out("no USSD answer within " + timeout_text());
  }
  auto human = [&](FILE* f) { print_row(f, now); };
  // Only a failed dialogue ends in an error. One that waits for an answer or was cancelled counts
  // as a successful command.
  if (now.record.result == nuvsim::kUssdFailed) {
    emit_failing(row_json(now), human, refused("the USSD " + std::string(what) + " failed: " + field(now.record.data)));
  }
  emit(row_json(now), human);
}

}  // namespace

void add_ussd_commands(CLI::App& app, Action& action) {
  CLI::App* ussd = app.add_subcommand("ussd", "USSD dialogues with the network");
  ussd->require_subcommand(1);
  // Shared ownership keeps the string alive: the parser fills it and the action reads it after
  // this function has returned, when a plain local would be gone.
  auto code = std::make_shared<std::string>();
  CLI::App* dial = ussd->add_subcommand("dial", "start a dialogue (e.g. *100#) and show the answer");
  dial->add_option("code", *code, "the USSD string")->required();
  dial->callback([&action, code] {
    action = [code] {
      // The text is checked when the action runs, not while parsing. req lives until run_command
      // returns, so the inner lambda can hold it by reference.
      UssdRequest req = make_request(*code);
      run_command("dial", [&req] { return NUV_USSD_Orig_Ussd(&req); });
    };
  });
  auto reply = std::make_shared<std::string>();
  CLI::App* answer = ussd->add_subcommand("answer", "answer the network within the dialogue");
  answer->add_option("text", *reply, "the answer (e.g. a menu choice)")->required();
  answer->callback([&action, reply] {
    action = [reply] {
      UssdRequest req = make_request(*reply);
      run_command("answer", [&req] { return NUV_USSD_Ans_Ussd(&req); });
    };
  });
  ussd->add_subcommand("cancel", "cancel the open dialogue")->callback([&action] {
    action = [] { run_command("cancel", [] { return NUV_USSD_Cancel_Ussd(); }); };
  });
  // Only reads the stored row, without a lock or a listening service. A failed dialogue is printed
  // normally here, whereas run_command turns it into an error.
  ussd->add_subcommand("show", "show the last outcome")->callback([&action] {
    action = [] {
      device_root();
      Row row = read_row();
      emit(row_json(row), [&](FILE* f) { print_row(f, row); });
    };
  });
}

}  // namespace ctl
