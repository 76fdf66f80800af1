// nuvctl sms: send and save messages, list and read them, delete them, change their
// status, new messages, status reports, settings and their reset.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <set>

#include "common/names.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tools/common/gsm_alphabet.h"
#include "tools/common/sim_model.h"
#include "tools/common/utf8.h"
#include "tools/nuvctl/commands.h"
#include "tools/client/io.h"
#include "tools/client/messages.h"
#include "tools/client/outgoing.h"
#include "tools/client/names.h"
#include "tools/client/service.h"
#include "tools/client/text.h"

namespace ctl {
namespace {

using nlohmann::json;

// The longest text nuvctl reads from standard input: far beyond what a message takes, so
// that the length check names the limit.
constexpr size_t kStdinTextMax = 64 * 1024;

// The text of sms send and save: --text TEXT, or standard input for --text - (and without
// --text when standard input is no terminal), one line feed at its end left out.
std::string message_text(bool given, const std::string& text) {
  // An explicit --text is returned as it stands, even when it is empty; the check for empty input
  // further down covers standard input alone.
  if (given && text != "-") return text;
  // Without --text a terminal is refused instead of waiting silently for typing. With --text - a
  // terminal is read all the same, since the user asked for it.
  if (!given && ::isatty(STDIN_FILENO) == 1) {
    throw bad_argument("no text: give --text TEXT, or --text - to read it from standard input");
  }
  std::string in;
  char buf[4096];
  for (;;) {
    // Called before each read, so a read broken off by a signal (EINTR) passes here again before
    // it can block a second time.
    check_interrupt("reading the text from standard input");
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw bad_argument(std::string("standard input cannot be read: ") + std::strerror(errno));
    if (n == 0) break;
    in.append(buf, static_cast<size_t>(n));
    // Tested after the append, so the buffer can pass the limit by one chunk at most: 65536 bytes
    // go through, 65537 are refused. An endless input thus ends here instead of filling memory.
    if (in.size() > kStdinTextMax) {
      throw bad_argument("text too long: more than " + std::to_string(kStdinTextMax) +
                         " bytes on standard input");
    }
  }
  // The line feed goes first, then a carriage return, so "hi\r\n" gives "hi". One line end is
  // taken off at most: "hi\n\n" keeps its first line feed.
  if (!in.empty() && in.back() == '\n') in.pop_back();
  if (!in.empty() && in.back() == '\r') in.pop_back();
  // Tested after the line end was cut, so that input of a single line feed counts as no text too.
  if (in.empty()) throw bad_argument("no text: standard input is empty; give --text TEXT");
  return in;
}

// ---- Messages ------------------------------------------------------------------------

Failure no_such_message(int32_t id) { return not_found("no such message (id " + std::to_string(id) + ")"); }

// Takes the name from the message's own JSON form, so that the tables and the JSON output call a
// store the same.
std::string store_name(const Message& m) { return m.to_json()["store"].get<std::string>(); }

// Empty input gives a sentence in place of a bare table head, so a caller whose listing was cut
// must decide first whether "no messages" would be true.
void print_messages(FILE* f, const std::vector<Message>& messages) {
  if (messages.empty()) {
    std::fprintf(f, "no messages\n");
    return;
  }
  std::vector<std::vector<std::string>> rows;
  for (const Message& m : messages) {
    // Seven cells in the order of the head below. The flash mark shares the status cell, so the
    // count of cells stays the same for each message.
    rows.push_back({std::to_string(m.id), store_name(m), status_name(m.tag) + (m.is_flash() ? ", flash" : ""),
                    shown(m.number),
                    shown(m.time_text()), m.parts_text(), one_line(m.shown_text(), 40)});
  }
  print_table(f, {"ID", "STORE", "STATUS", "NUMBER", "TIME", "PARTS", "TEXT"}, rows);
}

// The table of a listing; a cut one says so on standard output too, so that the table is
// never taken for the whole store.
void print_listing(FILE* f, const Listing& listing) {
  // A cut listing without messages skips the table, because "no messages" would claim an empty
  // store when the reading merely stopped early; the cut line alone is printed then.
  if (listing.complete || !listing.messages.empty()) print_messages(f, listing.messages);
  if (!listing.complete) std::fprintf(f, "(%s)\n", listing.cut_line().c_str());
}

// Prints a listing; a cut one fails after it was shown.
void emit_listing(const Listing& listing, json result) {
  // The listing's keys are laid over the caller's result, so a key of the same name in `result` is
  // replaced by the listing's.
  json l = listing.to_json();
  for (auto& [key, value] : l.items()) result[key] = value;
  auto human = [&](FILE* f) { print_listing(f, listing); };
  // The emit below is meant for a complete listing. This path relies on emit_failing not coming
  // back, or the result would be given out twice.
  if (!listing.complete) emit_failing(result, human, Failure(listing.cut_line(), code::kIncomplete));
  emit(result, human);
}

// ---- Commands -------------------------------------------------------------------------

struct SendArgs {
  // Shared by send and save. Send needs at least one entry here, while save accepts none.
  std::vector<std::string> to;
  std::string text;
  // Tells a missing --text from one with an empty value, which `text` alone cannot; the parser
  // callbacks set it from the option's count.
  bool text_given = false;
  uint32_t id = 0;
  // Looked at by send; the save command has no such option and leaves it false.
  bool no_wait = false;
};

// Checks the text and the receivers before it turns to the device, so a bad argument fails with
// nothing handed over. Then it makes sure of the service, takes the lock, hands the command over
// and polls the outcome until it is final or the time is up.
void send(const SendArgs& a) {
  std::string receivers = join_receivers(a.to);
  if (a.to.empty()) throw bad_argument("no receiver: give --to");
  std::string text = message_text(a.text_given, a.text);
  const nuvtools::gsm::Size size = check_text(text, receivers, true);
  device_root();
  require_ready(Service::kWms);
  // Held until the function returns, the polling included: the state call names no message, so the
  // outcome of another send under way could not be told from this one's.
  CommandLock lock(Service::kWms);
  require_writable(Service::kWms, nuv::names::kSmsSendFlag);
  // Built before the hand-over, since the --no-wait result and the full result both carry it.
  json coding{{"coding", size.seven_bit ? "gsm7" : "ucs2"}, {"size", size.size}, {"parts", size.parts}};
  uint8_t extra[24] = {};
  if (NUV_SMS_SendSms(text.c_str(), receivers.c_str(), 0, a.id, extra) != 0) {
    throw not_handed_over("the send command could not be handed over");
  }
  // Returns before the outcome is known, and so gives "handed_over" and no "sent". The lock is
  // released here while the service may still be working.
  if (a.no_wait) {
    emit(json{{"handed_over", true}, {"network", coding}}, [&](FILE* f) {
      std::fprintf(f, "send command handed over (%s)\n", size_text(size).c_str());
    });
    return;
  }
  // Filled by the polling lambda through its references, and read after the wait. The values of
  // the last poll are therefore the ones reported.
  uint8_t ok = 0, failed = 0;
  // Starts as unfinished. Whatever the state call returns besides succeeded or failed keeps the
  // wait going, so an unexpected value ends in the timeout and not in a false success.
  int state = nuv::names::kOpInProgress;
  if (!wait_for("the outcome of the send", [&] {
        state = NUV_SMS_GetSendSmsState(&ok, &failed);
        return state == nuv::names::kOpSucceeded || state == nuv::names::kOpFailed;
      }, Wake::kIndications)) {
    // The command was handed over: the service may still send it (a copy of every
    // message it sends is stored with the status "sent" or "not sent").
    throw timed_out("no outcome of the send within " + timeout_text() +
                    ": the message was handed over and may still go out; see its copy with "
                    "nuvctl sms list --tag sent (or --tag unsent)");
  }
  // The failed state is the total failure. A send that reached some of its receivers goes on
  // below, where the counts tell.
  if (state == nuv::names::kOpFailed) throw refused("the message was not sent (every receiver refused it)");
  json result{{"sent", true}, {"success", ok}, {"failure", failed}, {"network", coding}};
  auto human = [&](FILE* f) {
    std::fprintf(f, "sent: %s reached, %u failed (%s)\n", plural(ok, "receiver", "receivers").c_str(), failed,
                 size_text(size).c_str());
  };
  // With ok 2 and failed 1 the result still says sent, success 2 and failure 1, but the command
  // ends with kPartlyFailed, so a script sees from the exit that someone was left out.
  if (failed > 0) {
    emit_failing(result, human,
                 Failure(plural(failed, "receiver", "receivers") + " could not be reached", code::kPartlyFailed));
  }
  emit(result, human);
}

// Follows the same path as send: check, ready, lock, hand over, poll. Receivers may be missing
// here, since a draft can be stored without one, and there is no way to skip the wait.
void save(const SendArgs& a) {
  std::string receivers = join_receivers(a.to);
  std::string text = message_text(a.text_given, a.text);
  check_text(text, receivers, false);
  device_root();
  require_ready(Service::kWms);
  CommandLock lock(Service::kWms);
  require_writable(Service::kWms, nuv::names::kSmsSaveFlag);
  // The id is the third argument here but the fourth in NUV_SMS_SendSms; take care when copying
  // between the two calls.
  if (NUV_SMS_WriteSms(text.c_str(), receivers.c_str(), a.id, 0) != 0) {
    throw not_handed_over("the save command could not be handed over");
  }
  // Counts of copies here, not of receivers, filled by the state call as in send.
  uint8_t ok = 0, failed = 0;
  int state = nuv::names::kOpInProgress;
  if (!wait_for("the outcome of the save", [&] {
        state = NUV_SMS_GetSaveSmsState(&ok, &failed);
        return state == nuv::names::kOpSucceeded || state == nuv::names::kOpFailed;
      }, Wake::kIndications)) {
    throw timed_out("no outcome of the save within " + timeout_text());
  }
  // Just the failed state raises an error; failed copies beside saved ones appear as a count in
  // the result.
  if (state == nuv::names::kOpFailed) throw refused("the message was not saved");
  json result{{"saved", true}, {"success", ok}, {"failure", failed}};
  emit(result, [&](FILE* f) { std::fprintf(f, "saved: %s, %u failed\n", plural(ok, "copy", "copies").c_str(), failed); });
}

// The status codes nuvctl reads without an index: the simulator's.
const std::vector<int32_t> kAllTags{nuvsim::kTagUnread, nuvsim::kTagSent, nuvsim::kTagNotSent,
                                    nuvsim::kTagDraft};

// The status codes that the words of --tag select. A number that is none of the model's
// codes must be the code of a stored message (a service may use codes of its own);
// otherwise it is refused with the names.
std::set<int32_t> chosen_tags(const std::vector<std::string>& words) {
  // A set, because several words may select the same code: a status named twice gives one entry,
  // and so one delete command in erase. No words give an empty set, which list takes as "no
  // restriction".
  std::set<int32_t> tags;
  std::optional<std::vector<IndexRow>> index;
  // Kept apart from `index`, which stays empty when the reading fails. Without this flag a failed
  // reading would be repeated for each further unknown code.
  bool index_read = false;
  for (const std::string& w : words) {
    for (int32_t t : status_codes_of(w)) {
      if (!known_status(t)) {
        if (!index_read) index = read_index();
        index_read = true;
        // An unreadable index lets the code through unchecked, as its absence cannot be shown. A
        // readable index without rows refuses it, since none_of is true for an empty range.
        if (index && std::none_of(index->begin(), index->end(), [t](const IndexRow& r) { return r.tag == t; })) {
          throw bad_argument("unknown status '" + w + "': no stored message has it; give " + status_choices());
        }
      }
      tags.insert(t);
    }
  }
  return tags;
}

// Everything but "sim" becomes the device store, the empty string included, so callers must test
// for an empty name before they use the result.
int32_t store_of(const std::string& name) { return name == "sim" ? nuvsim::kStoreSim : nuvsim::kStoreNv; }

// Filters twice with the same rule: once on the index rows, to choose what is read, and once on
// the messages themselves, for the case where the index could not be used.
void list(const std::vector<std::string>& words, const std::string& store) {
  device_root();
  std::set<int32_t> tags = chosen_tags(words);
  // Without --tag every stored message is listed, whatever its status code.
  std::vector<int32_t> fallback = tags.empty() ? kAllTags : std::vector<int32_t>(tags.begin(), tags.end());
  // Both conditions must hold, and an empty one restricts nothing: --store sim alone takes each
  // status of the SIM store, --tag with --store takes the overlap.
  auto wanted = [&](int32_t tag, int32_t mem_store) {
    return (tags.empty() || tags.count(tag) != 0) && (store.empty() || mem_store == store_of(store));
  };
  Listing listing = read_messages([&](const IndexRow& r) { return wanted(r.tag, r.store); }, fallback);
  // Without the index the list readers return a status group (unread and read together).
  listing.messages.erase(std::remove_if(listing.messages.begin(), listing.messages.end(),
                                        [&](const Message& m) { return !wanted(m.tag, m.store); }),
                         listing.messages.end());
  emit_listing(listing, json::object());
}

// The message with `id`, its text joined whole; throws when there is none.
Message find_message(int32_t id) {
  std::optional<Message> m = read_message(id);
  if (!m) throw no_such_message(id);
  return *m;
}

// Waits (up to --timeout) until the message `id` no longer has the status `tag`; returns
// the status seen last.
int32_t await_tag_change(int32_t id, int32_t tag) {
  // Holds the status seen last, so after a timeout the old status comes back. Callers compare it
  // with what they passed in to learn whether the change was seen.
  int32_t now = tag;
  wait_for("the status change", [&] {
    SmsRecord r{};
    // Preset to the old status and the call's return value is not looked at: a lookup that writes
    // nothing into the record then reads as "no change yet", and the wait goes on.
    r.tag = tag;
    nuv_wms_db_get_sms_data_by_id(id, &r);
    now = r.tag;
    return now != tag;
  }, Wake::kIndications);
  return now;
}

// Shows one message and, unless told otherwise, asks for an unread one to be marked read. Trouble
// with the marking becomes a note in the output, not an error, because the text itself could be
// read.
void read(int32_t id, bool keep_unread) {
  device_root();
  // 0 stands for --last: the command's callback refuses a call that has neither an id nor --last.
  if (id == 0) {
    // --last: the newest received message.
    std::optional<std::vector<IndexRow>> index = read_index();
    if (index) {
      // The whole index is walked and the last match wins, so "newest" means last in index order.
      // The group comparison takes in received messages already read, not just unread ones. The
      // fallback below likewise takes the last entry.
      for (const IndexRow& r : *index) {
        if (tag_group(r.tag) == nuvsim::kTagUnread) id = r.id;
      }
    } else {
      Listing inbox = read_messages([](const IndexRow&) { return false; }, {nuvsim::kTagUnread});
      if (!inbox.messages.empty()) id = inbox.messages.back().id;
    }
    if (id == 0) throw not_found("no received message");
  }
  Message m = find_message(id);
  // Marking as read (command 103) has no outcome flag: the message itself tells.
  std::string mark;  // "done", "requested", or why not
  // For a message already read, or with --keep-unread, `mark` stays empty: no command is sent and
  // no note is shown.
  if (m.tag == nuvsim::kTagUnread && !keep_unread) {
    if (!listening(Service::kWms)) {
      mark = "not marked read: no SMS service is listening";
    } else if (NUV_SMS_ModifyMsgTag(static_cast<uint32_t>(id)) != 0) {
      mark = "not marked read: the command could not be handed over";
    } else {
      int32_t now = await_tag_change(id, m.tag);
      // The new status is put into the message before its JSON form is made, so the output shows
      // the state after the marking. A wait without a change is reported as "requested" and does
      // not fail the command.
      if (now != m.tag) {
        m.tag = now;
        mark = "done";
      } else {
        mark = "requested";
      }
    }
  }
  // Made after the marking, for the status above. The two keys differ on purpose: marked_read
  // needs a change that was seen, mark_read_requested is true as well when the command was handed
  // over and nothing was seen yet.
  json j = m.to_json();
  j["marked_read"] = mark == "done";
  j["mark_read_requested"] = mark == "done" || mark == "requested";
  // Whatever is neither "done", "requested" nor empty is itself the reason why the message was not
  // marked, and is shown in brackets as it is.
  std::string note = mark == "done"        ? " (marked read now)"
                     : mark == "requested" ? " (marking as read was requested; no change seen within " +
                                                 timeout_text() + ")"
                     : mark.empty()        ? ""
                                           : " (" + mark + ")";
  emit(j, [&](FILE* f) {
    print_pairs(f, {{"id", std::to_string(id)},
                    {"from/to", shown(m.number)},
                    {"status", status_name(m.tag) + note + (m.is_flash() ? " (a flash message)" : "")},
                    {"store", store_name(m)},
                    {"time", shown(m.time_text())},
                    {"parts", m.parts_text()}});
    std::fprintf(f, "\n%s\n", shown(m.shown_text(), true).c_str());
  });
}

// What to delete: ids, everything, or a store and a status alone or together. These three ways
// exclude each other; erase enforces that, not the parser.
struct DeleteArgs {
  std::vector<uint32_t> ids;
  bool all = false;
  std::string store;
  std::vector<std::string> tags;
  bool vorn = false;
};

// Every id must name a stored message; throws "no such message" otherwise.
void require_messages(const std::vector<uint32_t>& ids) {
  // Read once for all ids. When it cannot be read, each id is looked up on its own instead.
  std::optional<std::vector<IndexRow>> index = read_index();
  std::vector<uint32_t> missing;
  for (uint32_t id : ids) {
    // The range test comes first, so that the casts to the signed id type cannot turn a large
    // number into a negative id.
    bool there = id <= INT32_MAX &&
                 (index ? std::any_of(index->begin(), index->end(),
                                      [id](const IndexRow& r) { return r.id == static_cast<int32_t>(id); })
                        : message_exists(static_cast<int32_t>(id)));
    if (!there) missing.push_back(id);
  }
  if (missing.empty()) return;
  if (missing.size() == 1) throw no_such_message(static_cast<int32_t>(missing[0]));
  // All the missing ids are named at once, such as "ids 4, 9". The promise that nothing was
  // deleted holds because erase calls this before it hands over any command.
  std::string list;
  for (uint32_t id : missing) list += (list.empty() ? "" : ", ") + std::to_string(id);
  throw not_found("no such messages (ids " + list + "); nothing was deleted");
}

// Returns one of the two final states and throws on a timeout. What a failure means is left to the
// caller, who knows what was to be deleted. The state call names no command, so each delete has to
// be awaited before the next is sent.
int await_delete() {
  int state = nuv::names::kOpInProgress;
  if (!wait_for("the outcome of the delete", [&] {
        state = NUV_SMS_GetDeleteSmsState();
        return state == nuv::names::kOpSucceeded || state == nuv::names::kOpFailed;
      }, Wake::kIndications)) {
    throw timed_out("no outcome of the delete within " + timeout_text());
  }
  return state;
}

// Settles what is wanted, checks that it exists, and then turns it into one or more delete
// commands that run one after the other under a single lock.
void erase(const DeleteArgs& a) {
  const bool by_tag = !a.tags.empty();
  // Counts the ways chosen, with --store and --tag as one. Nothing given makes 0, and ids together
  // with --all make 2; both are refused. The branches below rely on exactly one way being left.
  int chosen = (!a.ids.empty()) + a.all + (!a.store.empty() || by_tag);
  if (chosen != 1) throw bad_argument("give ids, --all, --store or --tag (--store and --tag together: both)");
  // The same constant sizes the id list below, so the copying loop cannot run past its end. The
  // message spells the number out and has to change along with the constant.
  if (a.ids.size() > nuvsim::kDeleteMaxIds) throw bad_argument("at most 1050 ids at a time");
  // With the count above this leaves three forms for the Vorn command: one id, --all, or a store
  // without a status.
  if (a.vorn && (a.ids.size() > 1 || by_tag)) {
    throw bad_argument("--vorn deletes one id, --all or one --store");
  }
  device_root();
  // For an empty name this is the device store, which means nothing; the branches below use it
  // just where --store was given.
  int32_t store = store_of(a.store);
  require_ready(Service::kWms);
  // Ids and unknown statuses are checked before the lock is taken, so a mistyped one fails without
  // holding up other commands.
  if (!a.ids.empty()) require_messages(a.ids);
  std::set<int32_t> tags = chosen_tags(a.tags);
  CommandLock lock(Service::kWms);
  require_writable(Service::kWms, nuv::names::kSmsDeleteFlag);
  // The delete commands to send, one after the other.
  struct Command {
    uint32_t mode;
    // Its meaning follows the mode: the number of ids, a store, or a status code.
    int32_t arg2;
    std::vector<uint32_t> list;  // delete_list, as 32-bit words
    // Points to a string literal in each call below, so nothing has to own or free it.
    const char* what;  // for a failure
  };
  std::vector<Command> commands;
  // The reference returned points into the vector and holds until the next command is added, so
  // fill the list before calling this again.
  auto command = [&](uint32_t mode, int32_t arg2, const char* what) -> Command& {
    // Each list has the full length and is zero-filled, also for the modes that put nothing into
    // it, so the service call gets a buffer of the same size each time.
    commands.push_back({mode, arg2, std::vector<uint32_t>(nuvsim::kDeleteMaxIds, 0), what});
    return commands.back();
  };
  if (a.vorn) {
    int rc;
    if (a.all) {
      rc = NUV_SMS_DeleteSms_For_Vorn(nuvsim::kVornDeleteAll, 0);
    } else if (!a.store.empty()) {
      rc = NUV_SMS_DeleteSms_For_Vorn(nuvsim::kVornDeleteStore, static_cast<uint32_t>(store));
    } else {
      rc = NUV_SMS_DeleteSms_For_Vorn(nuvsim::kVornDeleteOne, a.ids[0]);
    }
    if (rc != 0) throw not_handed_over("the delete command could not be handed over");
    if (await_delete() != nuv::names::kOpSucceeded) throw refused("the WMS service could not delete the messages");
  } else {
    if (!a.ids.empty()) {
      // The second argument carries the number of ids, which tells how many words of the list are
      // filled.
      Command& c = command(nuvsim::kDeleteById, static_cast<int32_t>(a.ids.size()), "the messages");
      for (size_t i = 0; i < a.ids.size(); ++i) c.list[i] = a.ids[i];
    } else if (a.all) {
      // Both stores, one after the other.
      command(nuvsim::kDeleteByStore, nuvsim::kStoreSim, "the SIM store");
      command(nuvsim::kDeleteByStore, nuvsim::kStoreNv, "the device store");
    } else if (by_tag && a.store.empty()) {
      // One command per status code, as this mode takes a single code in its second argument.
      for (int32_t t : tags) command(nuvsim::kDeleteByTag, t, "the messages");
    } else if (by_tag) {
      for (int32_t t : tags) {
        // The second argument is taken by the store here, so the status code travels in the first
        // word of the list.
        command(nuvsim::kDeleteByStoreAndTag, store, "the messages").list[0] = static_cast<uint32_t>(t);
      }
    } else {
      command(nuvsim::kDeleteByStore, store, "the messages");
    }
    // Each command must succeed before the next is sent, and the first failure ends the loop. What
    // went before stays deleted: with --all, a refusal for the device store comes when the SIM
    // store has been dealt with, and the error names the part that failed.
    for (Command& c : commands) {
      if (NUV_SMS_DeleteSms(c.mode, c.arg2, c.list.data()) != 0) {
        throw not_handed_over("the delete command could not be handed over");
      }
      if (await_delete() != nuv::names::kOpSucceeded) throw refused(std::string("the WMS service could not delete ") + c.what);
    }
  }
  emit(json{{"deleted", true}}, [](FILE* f) { std::fprintf(f, "deleted\n"); });
}

// Looks the message up first, so an unknown id is reported as such before the service is asked for
// anything.
void mark(int32_t id) {
  device_root();
  Message m = find_message(id);
  require_ready(Service::kWms);
  if (NUV_SMS_ModifyMsgTag(static_cast<uint32_t>(id)) != 0) {
    throw not_handed_over("the tag command could not be handed over");
  }
  // The status from before the command, to compare with. Just an unread message is watched for a
  // change; for the others the old status is reported at once instead of sitting out the timeout.
  int32_t tag = m.tag;
  // The command has no flag: watch the message itself.
  int32_t now = tag == nuvsim::kTagUnread ? await_tag_change(id, tag) : tag;
  // A wait that ran out is no error here: the old status comes back and "changed" is false.
  json result{{"id", id}, {"status", status_code(now)}, {"tag", now}, {"changed", now != tag}};
  emit(result, [&](FILE* f) {
    std::fprintf(f, "message %d: %s%s\n", id, status_name(now).c_str(),
                 now != tag ? "" : " (unchanged)");
  });
}

// Handles two separate things: the flag that a new message came, and the marks on the messages
// themselves. The flag is read first, then the marked messages, and the marks are cleared last
// when --clear asks for it.
void new_messages(bool wait, bool clear) {
  device_root();
  // The value has to be kept, because this very call lowers a raised flag; asking again later
  // would say that it was not raised.
  bool flagged = NUV_SMS_GetNewMsgFlag() == 1;
  if (!flagged && wait) {
    // The poll lowers the flag as well once it sees it raised, which is why `flagged` is then set
    // by hand and not read again.
    if (!wait_for("a new message", [&] { return NUV_SMS_GetNewMsgFlag() == 1; }, Wake::kIndications)) {
      throw timed_out("no new message within " + timeout_text());
    }
    flagged = true;
  }
  // Reading a raised flag lowers it; a database that cannot be written keeps it raised.
  std::string not_cleared;
  if (flagged) {
    char value[NUV_PARAM_TEXT_SIZE] = {};
    // Reads the stored value itself. If it is still true after the lowering, either the database
    // cannot be written, and write_problem says why, or another message has raised it again.
    if (nuv_wms_db_get_cfg_param_string(nuv::names::kNewMsgFlag, value) == 0 &&
        std::strcmp(value, nuv::names::kTrue) == 0) {
      not_cleared = write_problem(Service::kWms);  // empty: raised again meanwhile
    }
  }
  // Filled by one of two readers below, depending on whether the index can be read; the output
  // after them is common to both.
  Listing listing;
  if (read_index()) {
    // The flag is raised once the message is stored: a raised flag with no marked message
    // is a read that met the service writing.
    read_again_if_empty([&] {
      listing = read_messages([](const IndexRow& r) { return r.new_msg == 1; }, {});
      // An empty listing is a fair answer when the flag was down, so it ends the repetition at
      // once. With the flag raised, it ends with the first message found or with a cut listing.
      return !flagged || !listing.messages.empty() || !listing.complete;
    }, kExpectedPatienceMs);
  } else {
    // The Vorn reader: the ten lowest marked ids.
    int32_t ids[NUV_VORN_NEW_MSG_IDS] = {};
    bool readable = true;
    read_again_if_empty([&] {
      // Cleared before each try, so that ids from an earlier try cannot mix with those of a later
      // one.
      std::fill(std::begin(ids), std::end(ids), 0);
      readable = nuv_wms_db_vorn_get_new_msg_id(ids) == 0;
      // A failed reading counts as a reason to try again too. If it still fails when the patience
      // is used up, the error below is raised.
      return readable && (!flagged || ids[0] > 0);
    }, kExpectedPatienceMs);
    if (!readable) throw unreadable("sms.db cannot be read");
    for (int32_t id : ids) {
      // Unused places are 0. An id whose message can no longer be found is left out without an
      // error.
      if (id <= 0) continue;
      if (std::optional<Message> m = read_message(id)) listing.messages.push_back(*m);
    }
    // Marked as cut even when fewer than ten ids came, so this way ends with kIncomplete. A filled
    // last place means there may be more: three ids give "sms.db was busy", ten give the note
    // about the limit.
    listing.complete = false;
    listing.why = ids[NUV_VORN_NEW_MSG_IDS - 1] > 0 ? "sms.db was busy; at most ten new messages shown"
                                                     : "sms.db was busy";
  }
  // Must come after the reading above, which chooses messages by these marks. A failure here ends
  // the command before the listing is printed.
  if (clear && nuv_wms_db_vorn_update_new_msg_flag() != 0) {
    throw Failure("the new marks could not be cleared (sms.db)", code::kReadOnly);
  }
  json result{{"new_message_flag", flagged}, {"cleared", clear}};
  // Present just when the flag was raised; for a flag that was down there was nothing to clear.
  if (flagged) result["flag_cleared"] = not_cleared.empty();
  json l = listing.to_json();
  for (auto& [key, value] : l.items()) result[key] = value;
  auto human = [&](FILE* f) {
    // The text built for the last case is a temporary; it lives until the fprintf call has ended,
    // so its c_str() may be passed here but not kept.
    std::fprintf(f, "new-message flag: %s\n",
                 !flagged               ? "not raised"
                 : not_cleared.empty() ? "raised (now cleared)"
                                       : ("raised (it could not be cleared: sms.db is read-only, " + not_cleared + ")").c_str());
    print_listing(f, listing);
  };
  // Comes before the test for a cut listing, so when both apply the exit code is the one for the
  // read-only database.
  if (!not_cleared.empty()) {
    emit_failing(result, human,
                 Failure("the new-message flag could not be cleared: " + database_path(Service::kWms) +
                             " is read-only (" + not_cleared + ")",
                         code::kReadOnly));
  }
  if (!listing.complete) emit_failing(result, human, Failure(listing.cut_line(), code::kIncomplete));
  emit(result, human);
}

// Fetching removes the reports, so what is gathered here is their last copy: everything is
// collected first and printed once at the end.
void reports(bool wait) {
  device_root();
  bool flagged = NUV_SMS_GetStatusReportFlag() == 1;
  if (!flagged && wait) {
    if (!wait_for("a status report", [&] { return NUV_SMS_GetStatusReportFlag() == 1; },
                  Wake::kIndications)) {
      throw timed_out("no status report within " + timeout_text());
    }
    flagged = true;
  }
  // One buffer for all the calls, overwritten by each, so its records are turned into strings
  // before the next fetch.
  auto buf = std::make_unique<SmsStatusReport[]>(NUV_SMS_LIST_MAX);
  json list = json::array();
  std::vector<std::vector<std::string>> rows;
  // Each call fetches (and removes) at most 255 reports: fetch until fewer come.
  for (bool first = true;; first = false) {
    uint8_t n = 0;
    // Just the first fetch is repeated when it comes back empty although the flag was raised. In
    // later rounds an empty answer is the normal end.
    if (first) {
      read_again_if_empty([&] {
        n = NUV_SMS_GetStatusReport(buf.get());
        return n > 0 || !flagged;
      }, kExpectedPatienceMs);
    } else {
      n = NUV_SMS_GetStatusReport(buf.get());
    }
    // The second bound keeps the loop inside the buffer whatever count was returned.
    for (size_t i = 0; i < n && i < NUV_SMS_LIST_MAX; ++i) {
      const SmsStatusReport& r = buf[i];
      // The time as its raw parts joined together, shown in the table when they do not form a
      // valid time; the JSON has null in that case.
      std::string stored = field(r.year) + "-" + field(r.month) + "-" + field(r.day) + " " +
                           field(r.hour) + ":" + field(r.minute) + ":" + field(r.second) + " " +
                           field(r.time_zone);
      std::optional<std::string> iso = iso_time(field(r.year), field(r.month), field(r.day), field(r.hour),
                                                field(r.minute), field(r.second), field(r.time_zone));
      list.push_back({{"number", field(r.number)}, {"time", iso ? json(*iso) : json(nullptr)}});
      // Puts a space in place of the one character between date and time: "2024-05-01T12:30:00" is
      // shown as "2024-05-01 12:30:00".
      std::string shown_time = iso ? iso->substr(0, 10) + " " + iso->substr(11) : stored;
      rows.push_back({shown(field(r.number)), shown(shown_time)});
    }
    // A full batch may have more behind it. 300 reports come as 255 and 45; exactly 255 need a
    // second call, which returns 0 and ends the loop.
    if (n < NUV_SMS_LIST_MAX) break;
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
  // In all three fields an empty string means "not given", so the setting keeps its value.
  std::string sca;
  std::string validity;  // a code or a period
  std::string report;
};

// Reads the three settings as one JSON object, used for the output and also to fill in what a
// change does not name. The first call alone is tested for "not ready" (2); other failures mean
// unreadable settings.
json current_settings() {
  char sca[NUV_PARAM_TEXT_SIZE] = {};
  uint8_t valid = 0, report = 0;
  int rc = NUV_SMS_GetCfgPara_Sca(sca);
  if (rc == 2) throw Failure("the SMS service is not ready", code::kNotReady);
  if (rc != 0 || NUV_SMS_GetCfgPara_Valid(&valid) != 0 ||
      NUV_SMS_GetCfgPara_StatusReport(&report) != 0) {
    throw unreadable("the settings cannot be read");
  }
  return json{{"sca", field(sca)},
              {"validity", valid},
              {"validity_minutes", validity_minutes(valid)},
              {"status_reports", report == 1}};
}

// Without options it shows the settings; with any option it changes them first. Either way the
// output is read back at the end, so it shows what is stored and not what was asked for.
void settings(const SettingsArgs& a) {
  std::string why;
  std::optional<Validity> validity;
  // Parsed before the device is touched. An empty result means the text was no valid code or
  // period, and `why` then holds the reason.
  if (!a.validity.empty() && !(validity = parse_validity(a.validity, why))) throw bad_argument(why);
  device_root();
  bool change = !a.sca.empty() || validity || !a.report.empty();
  if (change) {
    // 31 characters leave the last byte of the 32-byte field as its closing zero; a longer one
    // would overrun the copy below.
    if (a.sca.size() > 31) throw bad_argument("service centre address too long: at most 31 characters");
    require_ready(Service::kWms);
    // Taken before the present values are read, so that another holder of this lock cannot change
    // them between that reading and the writing back.
    CommandLock lock(Service::kWms);
    require_writable(Service::kWms, nuv::names::kSmsSetParamFlag);
    int rc;
    // With --sca alone its own call is used, and validity and reports need not be read or written.
    if (!validity && a.report.empty()) {
      char field32[32] = {};
      std::memcpy(field32, a.sca.data(), a.sca.size());
      rc = NUV_SMS_SetCfgPara_Sca(field32);
    } else {
      // The common call writes all three values, so those not given are filled from the present
      // ones: --report on alone sends the old address and the old validity along with report 1.
      json now = current_settings();
      std::string sca = a.sca.empty() ? now["sca"].get<std::string>() : a.sca;
      char field32[32] = {};
      // The address may be the stored one, which the length check above did not see, so it is cut
      // to 31 characters here.
      std::memcpy(field32, sca.data(), sca.size() < 31 ? sca.size() : 31);
      int valid = validity ? validity->code : now["validity"].get<int>();
      int report = a.report.empty() ? (now["status_reports"].get<bool>() ? 1 : 0) : (a.report == "on" ? 1 : 0);
      rc = NUV_SMS_SetCfgPara(field32, valid, report);
    }
    if (rc == 2) throw Failure("the SMS service is not ready", code::kNotReady);
    if (rc != 0) throw not_handed_over("the settings command could not be handed over");
    int state = nuv::names::kOpInProgress;
    if (!wait_for("the outcome of the settings", [&] {
          state = NUV_SMS_GetCfgParaState();
          return state == nuv::names::kOpSucceeded || state == nuv::names::kOpFailed;
        }, Wake::kIndications)) {
      throw timed_out("no outcome of the settings within " + timeout_text());
    }
    if (state != nuv::names::kOpSucceeded) throw refused("the WMS service refused the settings");
  } else {
    require_ready(Service::kWms);
  }
  // Read after the change has succeeded and its lock has been released.
  json now = current_settings();
  int valid = now["validity"].get<int>();
  std::string validity_line = std::to_string(valid) + ": " + validity_text(valid);
  // Explains a rounded period, and just when the stored code is the one asked for. With --validity
  // 7m there is no code for 7 minutes; code 1, (1+1) x 5 = 10 minutes, is the next one up.
  if (validity && !validity->exact && validity->code == valid) {
    validity_line += " (the shortest period not shorter than " + a.validity + ")";
  }
  emit(now, [&](FILE* f) {
    print_pairs(f, {{"service centre", shown(now["sca"].get<std::string>())},
                    {"validity", validity_line},
                    {"status reports", now["status_reports"].get<bool>() ? "on" : "off"}});
  });
}

// A single call without an outcome to wait for. The values printed are fixed here and not read
// back, so they have to match what the call sets; 255 is 255-192 = 63 weeks.
void reset() {
  device_root();
  if (NUV_UI_sms_Reset() != 0) throw Failure("the settings could not be reset (sms.db)", code::kReadOnly);
  emit(json{{"reset", true}, {"validity", 255}, {"validity_minutes", validity_minutes(255)}, {"status_reports", false}},
       [](FILE* f) { std::fprintf(f, "settings reset: validity 255 (63 weeks), status reports off\n"); });
}

}  // namespace

// Describes the subcommands to the parser. Their callbacks run during parsing and merely store in
// `action` what is to be done, so the work starts after the whole command line was accepted. The
// arguments sit in shared pointers because this function returns before parsing begins; `action`
// is held by reference and must outlive the parsing.
void add_sms_commands(CLI::App& app, Action& action) {
  CLI::App* sms = app.add_subcommand("sms", "short messages");
  sms->require_subcommand(1);
  const std::string text_help =
      "the text, UTF-8; - (or no --text, with standard input no terminal) reads it from standard input";

  auto sa = std::make_shared<SendArgs>();
  CLI::App* s = sms->add_subcommand("send", "send a message and wait for the outcome");
  s->add_option("--to", sa->to, "receiver (up to five: repeat --to)")->required();
  CLI::Option* send_text = s->add_option("--text", sa->text, text_help);
  s->add_option("--id", sa->id, "message id passed to the service")->capture_default_str();
  s->add_flag("--no-wait", sa->no_wait, "return once the command is handed over");
  // A message carries no validity of its own: the service gives each the one of its
  // settings. --validity here says where it is set instead of being an unknown option.
  auto validity = std::make_shared<std::string>();
  CLI::Option* send_validity = s->add_option("--validity", *validity)->group("");
  s->footer("The validity of a message is a setting of the service: nuvctl sms settings --validity.");
  // `validity` is not read in here; capturing it keeps the string alive that the option writes to
  // while parsing.
  s->callback([&action, sa, send_text, send_validity, validity] {
    if (send_validity->count() > 0) {
      throw CLI::ValidationError("--validity", "a message takes the validity of the service's settings; "
                                               "set it first with nuvctl sms settings --validity PERIOD");
    }
    // The count is known once the options are parsed, so it is taken here and not when the option
    // is declared.
    sa->text_given = send_text->count() > 0;
    action = [sa] { send(*sa); };
  });

  // An object of its own, so that send and save cannot leave values in each other's arguments.
  auto wa = std::make_shared<SendArgs>();
  CLI::App* w = sms->add_subcommand("save", "save a message as a draft");
  w->add_option("--to", wa->to, "receiver (up to five: repeat --to)");
  CLI::Option* save_text = w->add_option("--text", wa->text, text_help);
  w->add_option("--id", wa->id, "message id passed to the service");
  w->callback([&action, wa, save_text] {
    wa->text_given = save_text->count() > 0;
    action = [wa] { save(*wa); };
  });

  auto tags = std::make_shared<std::vector<std::string>>();
  auto list_store = std::make_shared<std::string>();
  CLI::App* l = sms->add_subcommand("list", "list the stored messages");
  l->add_option("--tag", *tags, "only messages with this status (a name or a code); repeatable")
      ->check(status_validator());
  l->add_option("--store", *list_store, "only the messages of this store")->check(store_validator());
  l->footer("Status: " + status_choices() +
            ".\nA code the service uses beyond these is taken when a stored message has it.");
  l->callback([&action, tags, list_store] { action = [tags, list_store] { list(*tags, *list_store); }; });

  // Stays 0 when no id is given, which read takes as --last.
  auto rid = std::make_shared<int32_t>(0);
  auto keep = std::make_shared<bool>(false);
  auto last = std::make_shared<bool>(false);
  CLI::App* r = sms->add_subcommand("read", "show one message, its parts joined; marks it read");
  CLI::Option* id_opt = r->add_option("id", *rid, "message id")->check(number_from_one("a message id"));
  CLI::Option* last_opt = r->add_flag("--last", *last, "the newest received message");
  id_opt->excludes(last_opt);
  r->add_flag("--keep-unread", *keep, "do not mark it read");
  r->callback([&action, rid, keep, last, id_opt] {
    // Giving both is refused by excludes above, giving neither is refused here; so a 0 that
    // reaches read means --last.
    if (!*last && id_opt->count() == 0) throw CLI::RequiredError("a message id or --last");
    action = [rid, keep] { read(*rid, *keep); };
  });

  auto da = std::make_shared<DeleteArgs>();
  CLI::App* d = sms->add_subcommand("delete", "delete messages and wait for the outcome");
  d->add_option("id", da->ids, "ids of the messages")->check(number_from_one("a message id"));
  d->add_flag("--all", da->all, "every message of both stores");
  d->add_option("--store", da->store, "every message of one store")->check(store_validator());
  d->add_option("--tag", da->tags, "every message with this status (with --store: of that store); repeatable")
      ->check(status_validator());
  d->add_flag("--vorn", da->vorn, "use the Vorn client's delete command");
  d->footer("Status: " + status_choices() + ".");
  // How ids, --all, --store, --tag and --vorn may be combined is checked in erase, before it
  // touches the device.
  d->callback([&action, da] { action = [da] { erase(*da); }; });

  auto tid = std::make_shared<int32_t>(0);
  CLI::App* t = sms->add_subcommand("tag", "change a message's status: an unread one becomes read");
  t->add_option("id", *tid, "message id")->required()->check(number_from_one("a message id"));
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
  se->add_option("--sca", st->sca,
                 "service centre address; on a modem (nuv-simd --gammurc) it is written to the SIM card "
                 "and stays there for good, for every program and after a restart");
  // Kept as text and parsed again in settings, which needs to know whether the period was matched
  // exactly and how the user wrote it.
  se->add_option("--validity", st->validity, "how long the network keeps a message: a code (0 to 255) or a period")
      ->check(validity_validator());
  se->add_option("--report", st->report, "status reports on or off")->check(CLI::IsMember({"on", "off"}));
  // Worked by these rules, 1h30m is 90 minutes and gives code 17 (18 x 5), 1d gives 167 (12 hours
  // + 24 x 30 minutes), and 25h falls between 167 and 168 and becomes 168, two days.
  se->footer(
      "A period (30m, 12h, 1d, 1w, 1h30m) becomes the shortest validity code not shorter than it.\n"
      "Codes: 0 to 143 (n+1) x 5 minutes, 144 to 167 12 hours + (n-143) x 30 minutes,\n"
      "168 to 196 (n-166) days, 197 to 255 (n-192) weeks.\n"
      "On a modem --sca changes the SIM card's own service centre, for good: note the old one\n"
      "(nuvctl sms settings) to set it back.");
  se->callback([&action, st] { action = [st] { settings(*st); }; });

  // Takes no arguments, so the function itself is stored as the action and no shared state is
  // needed.
  sms->add_subcommand("reset", "reset the settings (validity 255, status reports off)")
      ->callback([&action] { action = reset; });
}

}  // namespace ctl
