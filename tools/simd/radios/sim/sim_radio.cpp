/*
 * Plays the phone network towards the device: it turns sent or injected messages, WAP pushes and
 * status reports into queue entries, hands them up through the RadioEvents given to start(), and
 * answers a scripted USSD menu. A delivery goes through keep() first and hand_up() second, and its
 * entry leaves the queue once the device has taken the whole of it. poll() picks up entries whose
 * time has come; a refusal goes to wait_and_retry(), which moves that time back. Entries carry
 * their own progress, so a later attempt goes on where the last one stopped. USSD runs apart from
 * the queue, with menu_ as its only state.
 */
#include "tools/simd/radios/sim/sim_radio.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"

namespace simd {
namespace {

using nlohmann::json;

const char kMainMenu[] = "Main menu:\n1 Balance\n2 Data bundles\n3 My number";
const char kDataMenu[] = "Data bundles:\n1 1 GB, 7 days: 5.00 EUR\n2 5 GB, 30 days: 15.00 EUR";
const char kBalance[] = "Your balance is 12.34 EUR, valid until 31.12.";

// Only a failure carries an error code; an ended or waiting reply has 0 in that place.
RadioUssd ended(std::string text) { return {nuvsim::kUssdEnded, 0, std::move(text)}; }
RadioUssd waiting(std::string text) { return {nuvsim::kUssdWaiting, 0, std::move(text)}; }
RadioUssd failed(int32_t error, std::string text) {
  return {nuvsim::kUssdFailed, error, std::move(text)};
}

// What the network keeps until the device took it.
constexpr char kMessage[] = "message";  // a message, handed up part by part
constexpr char kReport[] = "report";    // a delivery status report
constexpr char kWap[] = "wap";          // a WAP push, handed up segment by segment

// A WAP push travels to the push port from the connectionless session port.
constexpr int kWapPushPort = 2948;
constexpr int kWapSessionPort = 9200;
// A slice of a WAP push's segments ends after a few milliseconds of real time or a few
// segments, so that the radio's other calls (a send) come between two.
constexpr auto kWapSlice = std::chrono::milliseconds(20);
// The count is per call of hand_up_wap(): a push of 40 segments needs at least three calls, 16, 16
// and 8, even when the device refuses none.
constexpr size_t kWapSliceSegments = 16;

// The pause doubles with the attempts counted in the entry: 250 ms, 500, 1000 and on to 16000 at
// the seventh, then 30000 from the eighth, where doubling would give 32000.
constexpr int64_t kFirstPauseMs = 250;
constexpr int64_t kLongestPauseMs = 30000;
// Most messages that wait for the device; the network holds back more (an injection is
// refused) rather than let the queue grow without end when the device never takes them.
constexpr size_t kMostWaiting = 1000;

// Gives -1 for a character that is no hex digit. The decoders below turn that into 0, so a damaged
// digit alters one value but does not shift the ones after it.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads four digits per 16-bit unit, high digit first: "00480069" gives 0x0048 and 0x0069. One to
// three digits left over at the end are dropped, and an empty string gives no units.
std::vector<uint16_t> units_of(const std::string& hex) {
  std::vector<uint16_t> units;
  for (size_t i = 0; i + 3 < hex.size(); i += 4) {
    uint16_t u = 0;
    for (size_t k = 0; k < 4; ++k) u = static_cast<uint16_t>(u << 4 | std::max(0, hex_digit(hex[i + k])));
    units.push_back(u);
  }
  return units;
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

// Reverses hex_of(). A single digit left at the end is dropped: "0a1" gives the one byte 0x0a.
std::vector<uint8_t> bytes_of(const std::string& hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::max(0, hex_digit(hex[i])) << 4 | std::max(0, hex_digit(hex[i + 1]))));
  }
  return bytes;
}

// Division rounded up: 250 bytes in segments of 100 make (250 + 99) / 100 = 3. A segment size of 0
// gives 0 instead of dividing by zero.
size_t segments_of(size_t bytes, size_t segment_bytes) {
  return segment_bytes == 0 ? 0 : (bytes + segment_bytes - 1) / segment_bytes;
}

// stamp_of() reads these seven fields back by position, and kept entries hold them in this order,
// so the two functions have to change together.
json time_of(const TimeStamp& t) {
  return json::array({t.year, t.month, t.day, t.hour, t.minute, t.second, t.zone});
}

// Gives the time kept in the entry, or the present time when the entry has no array of exactly
// seven fields. A field that is not a string keeps the default of TimeStamp.
TimeStamp stamp_of(const json& body, const Clock& clock) {
  json t = body.value("time", json::array());
  if (!t.is_array() || t.size() != 7) return now_stamp(clock);
  TimeStamp out;
  std::string* fields[] = {&out.year, &out.month, &out.day, &out.hour, &out.minute, &out.second, &out.zone};
  for (size_t i = 0; i < 7; ++i) {
    if (t[i].is_string()) *fields[i] = t[i].get<std::string>();
  }
  return out;
}

// An identity of a delivery that no other delivery has, before or after a restart.
std::string new_identity() {
  // Static, so the generator is seeded once per process, and each later call draws the next 64
  // bits from it.
  static std::random_device device;
  static std::mt19937_64 bits((static_cast<uint64_t>(device()) << 32) ^ device() ^
                              static_cast<uint64_t>(Clock::system().wall_ms()));
  // Sixteen hex digits, padded with zeros, and the terminating zero.
  char id[17];
  std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(bits()));
  return id;
}

}  // namespace

// May be called again, for instance after stop(): a later call only puts the new `events` in place
// and leaves the queue and the references as they are. A network.db that does not open is logged,
// and start() still returns true.
bool SimRadio::start(RadioEvents& events, std::string&) {
  events_ = &events;
  if (started_) return true;
  started_ = true;
  // Only the low 8 bits of the clock are used, so the first reference lies in 0..255, the range
  // choose_ref() stays in.
  next_ref_ = static_cast<uint16_t>(clock_.steady().time_since_epoch().count() & 0xFF);
  if (settings_.root.empty()) return true;  // no root given: kept in memory only
  // Set before the file is opened, so that keep() also insists on the file when opening it fails.
  need_file_ = true;
  std::string error;
  if (!queue_.open(settings_.root + kStateDir, "network.db", error)) {
    say("network: %s; what the network still delivers cannot be kept: messages back to the own "
        "number and status reports are refused", error.c_str());
  }
  // Entries recovered from the file are only counted here; poll() hands them up. One of an unknown
  // kind is removed first, because hand_up() treats whatever is neither a report nor a WAP push as
  // a message.
  size_t found = 0;
  for (int64_t id : queue_.ids()) {
    PendingEntry* e = queue_.find(id);
    if (e == nullptr || !e->recovered) continue;
    if (e->kind != kMessage && e->kind != kReport && e->kind != kWap) {
      // What an older service kept of its commands: the service keeps those itself now.
      say("network: entry %lld of kind \"%s\" dropped", static_cast<long long>(id),
          printable(e->kind).c_str());
      queue_.remove(id);
      continue;
    }
    ++found;
  }
  if (found > 0) {
    say("network: %zu deliver%s kept from before the restart", found, found == 1 ? "y" : "ies");
  }
  return true;
}

// The caller finds its entries again by the ids they have after this call. When the queue reports
// failure the entries can still be in memory: without a root that counts as kept, but with one
// they are taken out again, so that a refused delivery does not reach the device later.
bool SimRadio::keep(std::vector<PendingEntry>& entries, std::string& why) {
  if (queue_.keep(entries)) return true;
  if (!need_file_) return true;  // no root: memory is all there is
  for (const PendingEntry& e : entries) queue_.remove(e.id);
  why = "the network cannot keep what it delivers back (network.db did not take it)";
  return false;
}

// The receiver joins the parts of a long message by sender and reference, so two waiting messages
// from one sender must not share a reference if that can be helped.
uint16_t SimRadio::choose_ref(const std::string& from) {
  // A reference that no message of the sender still waiting for the device has.
  std::set<uint16_t> taken;
  for (int64_t id : queue_.ids()) {
    const PendingEntry* e = queue_.find(id);
    if (e != nullptr && e->kind == kMessage && e->body.value("number", "") == from) {
      taken.insert(e->body.value("ref", static_cast<uint16_t>(0)));
    }
  }
  // Tries each of the 256 values once, starting at next_ref_. With 7 taken and next_ref_ at 7, the
  // first round skips 7, the second returns 8, and next_ref_ is left at 9. If all are taken,
  // next_ref_ has come full circle and that value is used a second time.
  for (int attempt = 0; attempt < 256; ++attempt) {
    uint16_t ref = next_ref_;
    next_ref_ = static_cast<uint16_t>((next_ref_ + 1) & 0xFF);
    if (taken.count(ref) == 0) return ref;
  }
  return next_ref_;
}

// Builds the entry without queueing it. Time, reference and uid are fixed here and stored, so that
// a repeated attempt shows the device the same message. A message that fits in one part gets ref 0
// and uses up no reference; msg_ref counts on for each message and wraps from 255 to 0.
PendingEntry SimRadio::message_entry(const std::string& from, const std::vector<uint16_t>& units,
                                     bool seven_bit, bool sim_store, int64_t due_ms) {
  size_t parts = split_into_parts(units, seven_bit).size();
  return PendingEntry::of(kMessage, due_ms,
               json{{"number", from},
                    {"units", units_to_hex(units)},
                    {"seven_bit", seven_bit},
                    {"store", sim_store ? nuvsim::kStoreSim : nuvsim::kStoreNv},
                    {"ref", parts > 1 ? choose_ref(from) : 0},
                    {"msg_ref", next_msg_ref_++},
                    {"time", time_of(now_stamp(clock_))},
                    {"uid", new_identity()}});
}

// Nothing is handed up here: what comes back is queued with a later due time and left to poll().
// `refs` stays empty even on success. A send to another number without a status report leaves
// nothing to keep and succeeds at once.
bool SimRadio::send(const std::string& to, const std::vector<uint16_t>& units, uint8_t,
                    bool status_report, std::vector<int>& refs, std::string& why) {
  refs.clear();
  if (!accepts(settings_, to)) {
    why = "refused by the network";
    return false;
  }
  int64_t now = clock_.wall_ms();
  std::vector<PendingEntry> back;
  if (is_own_number(settings_, to)) {
    back.push_back(message_entry(settings_.own_number, units, all_seven_bit(units), false,
                                 now + settings_.latency_ms));
  }
  // With a latency of 300 ms the message is due after 300 ms and the report after 600. The
  // widening to 64 bits comes before the doubling, so a large latency cannot overflow an int.
  if (status_report) {
    back.push_back(PendingEntry::of(kReport, now + 2 * int64_t{settings_.latency_ms},
                         json{{"number", to}, {"uid", new_identity()}}));
  }
  if (back.empty()) return true;
  // Both entries go in with one call: if they cannot be kept, neither comes back and the send
  // fails as a whole.
  return keep(back, why);
}

// Keeps the message first and then makes the first attempt within the call, so the result already
// tells what the device took. The parts are counted up front because the entry is gone once it has
// been taken.
SimRadio::Injected SimRadio::inject_message(const std::string& from,
                                            const std::vector<uint16_t>& units, bool seven_bit,
                                            bool sim_store) {
  Injected out;
  const size_t parts = split_into_parts(units, seven_bit).size();
  if (too_many_waiting(from, out.why)) return out;
  std::vector<PendingEntry> one{message_entry(from, units, seven_bit, sim_store, clock_.wall_ms())};
  if (!keep(one, out.why)) return out;
  return injected(one[0].id, hand_up(*queue_.find(one[0].id)), parts);
}

SimRadio::Injected SimRadio::inject_wap(const std::string& from, uint8_t ref,
                                        const std::vector<uint8_t>& bytes, size_t segment_bytes) {
  Injected out;
  // A size of 0 becomes 1, so from here on a count of 0 segments can only mean that there are no
  // bytes.
  segment_bytes = std::clamp<size_t>(segment_bytes, 1, 399);
  const size_t segments = segments_of(bytes.size(), segment_bytes);
  if (segments == 0) {
    out.why = "a WAP push of no bytes";
    return out;
  }
  if (segments > kMostWapSegments) {
    // Dividing the bytes by the largest number of segments, rounded up, gives the smallest segment
    // size that would fit.
    out.why = "a WAP push travels in at most " + std::to_string(kMostWapSegments) + " segments: " +
              std::to_string(bytes.size()) + " bytes need segments of " +
              std::to_string(segments_of(bytes.size(), kMostWapSegments)) + " bytes or more";
    return out;
  }
  if (too_many_waiting(from, out.why)) return out;
  std::vector<PendingEntry> one{PendingEntry::of(kWap, clock_.wall_ms(),
                                      json{{"number", from},
                                           {"hex", hex_of(bytes)},
                                           {"segment", segment_bytes},
                                           {"ref", ref},
                                           {"msg_ref", next_msg_ref_++},
                                           {"time", time_of(now_stamp(clock_))},
                                           {"uid", new_identity()}})};
  if (!keep(one, out.why)) return out;
  return injected(one[0].id, hand_up(*queue_.find(one[0].id)), segments);
}

// Counts messages and WAP pushes, not status reports. The refusal starts when 1000 already wait,
// so the 1000th is still let in.
bool SimRadio::too_many_waiting(const std::string& from, std::string& why) const {
  size_t messages = 0;
  for (int64_t id : queue_.ids()) {
    const PendingEntry* w = queue_.find(id);
    if (w != nullptr && (w->kind == kMessage || w->kind == kWap)) ++messages;
  }
  if (messages < kMostWaiting) return false;
  say("network: message from %s refused, %zu messages wait for the device already",
      personal(from).c_str(), messages);
  why = std::to_string(messages) + " messages wait for the device already";
  return true;
}

// Turns the outcome of the first attempt into the answer for the injector. A refusal is scheduled
// for retry before delivery() reads the entry, so that `waiting` is already true in the result.
SimRadio::Injected SimRadio::injected(int64_t id, HandUp outcome, size_t parts) {
  if (outcome == HandUp::kRefused) {
    if (PendingEntry* e = queue_.find(id)) wait_and_retry(*e);
  }
  Injected out = delivery(id);
  out.parts = parts;
  // An entry that is gone no longer knows its counts, so the caller's number of parts stands for
  // both.
  if (out.stored) out.taken = parts;
  return out;
}

// Works out the state of a delivery from its queue entry alone. The absence of an entry is read as
// success, so an id that was never queued would also come out as stored.
SimRadio::Injected SimRadio::delivery(int64_t id) const {
  Injected out;
  out.kept = true;
  out.id = id;
  const PendingEntry* e = queue_.find(id);
  if (e == nullptr) {
    // Taken by the device (or withdrawn: only the injector withdraws, and asks no more).
    out.stored = true;
    return out;
  }
  if (e->kind == kWap) {
    // The bytes are kept as hex, two digits each, hence the halving.
    out.parts = segments_of(e->body.value("hex", "").size() / 2, e->body.value("segment", size_t{1}));
    out.taken = e->segments_taken;
  } else {
    out.parts = e->kind == kMessage ? split_into_parts(units_of(e->body.value("units", "")),
                                                       e->body.value("seven_bit", true)).size()
                                    : 1;
    // `handed` has one bit for each part taken, so the number of set bits is the number of parts:
    // 0b101 means two.
    out.taken = static_cast<size_t>(__builtin_popcount(e->handed));
  }
  out.waiting = e->attempts > 0;
  return out;
}

SimRadio::Injected SimRadio::inject_report(const std::string& number) {
  Injected out;
  std::vector<PendingEntry> one{PendingEntry::of(kReport, clock_.wall_ms(), json{{"number", number}, {"uid", new_identity()}})};
  if (!keep(one, out.why)) return out;
  return injected(one[0].id, hand_up(*queue_.find(one[0].id)), 1);
}

void SimRadio::withdraw(int64_t id) { queue_.remove(id); }

size_t SimRadio::deliveries_kept() const { return queue_.ids().size(); }

// Does nothing when the entry has gone in the meantime; a negative delay counts as due now.
void SimRadio::schedule(int64_t id, int64_t delay_ms) {
  // In memory: a restart hands up everything kept at once.
  if (PendingEntry* e = queue_.find(id)) e->due_ms = clock_.wall_ms() + std::max<int64_t>(0, delay_ms);
}

// Takes the smallest remaining time: deliveries due in 500 and 200 ms give 200, and an overdue one
// gives 0. With an empty queue `next` stays -1 and passes through the min unchanged.
int SimRadio::poll_interval_ms() const {
  int64_t now = clock_.wall_ms();
  int64_t next = -1;
  for (int64_t id : queue_.ids()) {
    const PendingEntry* e = queue_.find(id);
    if (e == nullptr) continue;
    int64_t in = std::max<int64_t>(0, e->due_ms - now);
    if (next < 0 || in < next) next = in;
  }
  return static_cast<int>(std::min<int64_t>(next, INT32_MAX));
}

void SimRadio::poll(bool) {
  int64_t now = clock_.wall_ms();
  for (int64_t id : queue_.ids()) {
    // Looked up afresh for each id, because handing up an earlier delivery can change the queue.
    const PendingEntry* e = queue_.find(id);
    if (e != nullptr && e->due_ms <= now) attempt(id);
  }
}

// An exception while handing up counts as a refusal: the delivery stays kept and is tried again
// after a pause, and the other due deliveries of this poll still get their turn.
void SimRadio::attempt(int64_t id) {
  PendingEntry* e = queue_.find(id);
  if (e == nullptr) return;
  HandUp outcome = HandUp::kRefused;
  try {
    outcome = hand_up(*e);
  } catch (...) {
    say("network: delivery not handed up: %s", exception_text().c_str());
  }
  // A WAP push with more to hand up stays due: the next poll goes on with it.
  if (outcome != HandUp::kRefused) return;
  if (PendingEntry* again = queue_.find(id)) wait_and_retry(*again);
}

// Makes one attempt at a delivery. kDone means the entry is no longer in the queue, so `e` must
// not be used after it; kRefused leaves the entry for a retry. After stop() there is no receiver,
// and the attempt counts as refused.
SimRadio::HandUp SimRadio::hand_up(PendingEntry& e) {
  if (events_ == nullptr) return HandUp::kRefused;
  const json& b = e.body;
  const int64_t id = e.id;
  if (e.kind == kReport) {
    RadioReport report;
    report.number = b.value("number", "");
    report.time = now_stamp(clock_);
    if (!events_->on_report(report)) return HandUp::kRefused;
    queue_.remove(id);
    return HandUp::kDone;
  }
  if (e.kind == kWap) return hand_up_wap(e);
  RadioPart part;
  part.sender = b.value("number", "");
  const bool seven_bit = b.value("seven_bit", true);
  part.coding = seven_bit ? RadioPart::Coding::kGsm7 : RadioPart::Coding::kUcs2;
  part.ref = b.value("ref", static_cast<uint16_t>(0));
  part.msg_ref = b.value("msg_ref", static_cast<uint8_t>(0));
  part.time = stamp_of(b, clock_);
  part.sim_store = b.value("store", nuvsim::kStoreNv) == nuvsim::kStoreSim;
  const std::string uid = b.value("uid", std::to_string(id));
  std::vector<std::vector<uint16_t>> parts = split_into_parts(units_of(b.value("units", "")), seven_bit);
  part.total = static_cast<int>(parts.size());
  // The order has to come out the same at each attempt, because `handed` records positions in it
  // and not part numbers. It is therefore made from the stored reference and the seed.
  std::vector<uint16_t> order = arrival_order(parts.size(), part.ref, settings_.seed);
  size_t taken = 0;
  // Copied, as id, uid and the parts are, because on_part() may change the queue and `e` and `b`
  // may then no longer be valid.
  const uint32_t handed = e.handed;
  for (size_t j = 0; j < order.size(); ++j) {
    if ((handed & (1u << j)) != 0) continue;
    part.seq = order[j];
    // Part numbers start at 1, the vector at 0.
    part.units = parts[order[j] - 1];
    // What makes this part this one, the same when it is handed up again after a restart.
    part.key = "network|" + uid + "|" + part.sender + "|" + std::to_string(part.seq) + "/" +
               std::to_string(part.total);
    // The parts taken before a refusal are still reported as done, and their bits stay set, so the
    // next attempt begins with the refused part.
    if (!events_->on_part(part)) {
      if (taken > 0) events_->on_parts_done(taken);
      return HandUp::kRefused;
    }
    // The device's work may have changed the queue: find the entry again.
    PendingEntry* again = queue_.find(id);
    if (again == nullptr) return HandUp::kDone;
    // Marked only after the device took the part. With three parts in the order 2, 3, 1, taking
    // the first sets bit 0, which stands for part 2.
    again->handed |= 1u << j;
    ++taken;
  }
  events_->on_parts_done(taken);
  queue_.remove(id);
  return HandUp::kDone;
}

// Differs from hand_up() in that it may stop between two segments and return kMore. The entry then
// stays due with its position stored, and the next poll continues from there.
SimRadio::HandUp SimRadio::hand_up_wap(PendingEntry& e) {
  const json& b = e.body;
  const int64_t id = e.id;
  const std::vector<uint8_t> bytes = bytes_of(b.value("hex", ""));
  const size_t segment = std::clamp<size_t>(b.value("segment", size_t{100}), 1, 399);
  const size_t count = segments_of(bytes.size(), segment);
  RadioPart part;
  part.sender = b.value("number", "");
  part.coding = RadioPart::Coding::kData8;
  part.dst_port = kWapPushPort;
  part.src_port = kWapSessionPort;
  part.port16 = true;
  // The reference travels as one byte (ref16 is false), while the ports take 16 bits.
  part.ref = b.value("ref", static_cast<uint16_t>(0)) & 0xFF;
  part.ref16 = false;
  part.total = static_cast<int>(count);
  part.msg_ref = b.value("msg_ref", static_cast<uint8_t>(0));
  part.time = stamp_of(b, clock_);
  const std::string uid = b.value("uid", std::to_string(id));
  const std::vector<uint16_t> order = arrival_order(count, part.ref, settings_.seed);
  using Real = std::chrono::steady_clock;
  const auto end = Real::now() + kWapSlice;
  size_t taken = 0;
  // Segments go up strictly in arrival order, so a single position is enough to resume, where a
  // message uses one bit per part.
  for (size_t j = e.segments_taken; j < order.size(); ++j) {
    // The time limit applies only once a segment was taken, so even a slow device gets one segment
    // further per call unless it refuses. Real time is used here, not clock_.
    if (taken >= kWapSliceSegments || (taken > 0 && Real::now() >= end)) return HandUp::kMore;
    part.seq = order[j];
    // With 250 bytes in segments of 100, part 3 covers bytes 200 up to 250: the end is cut to the
    // size, and the last segment may be shorter.
    const size_t from = (static_cast<size_t>(order[j]) - 1) * segment;
    part.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                     bytes.begin() + static_cast<std::ptrdiff_t>(std::min(from + segment, bytes.size())));
    part.key = "network|" + uid + "|" + part.sender + "|" + std::to_string(part.seq) + "/" +
               std::to_string(part.total);
    if (!events_->on_part(part)) {
      if (taken > 0) events_->on_parts_done(taken);
      return HandUp::kRefused;
    }
    PendingEntry* again = queue_.find(id);
    if (again == nullptr) return HandUp::kDone;
    again->segments_taken = j + 1;
    again->attempts = 0;  // it moves again
    ++taken;
  }
  events_->on_parts_done(taken);
  queue_.remove(id);
  return HandUp::kDone;
}

// The pause is taken from the attempts before this one is added. The shift is capped at 8, so a
// long row of refusals cannot overflow it.
void SimRadio::wait_and_retry(PendingEntry& e) {
  int64_t pause = kFirstPauseMs << std::min(e.attempts, 8);
  pause = std::min(pause, kLongestPauseMs);
  ++e.attempts;
  say("network: %s %s not taken by the device yet; kept, next attempt in %.1f s",
      e.kind == kMessage ? "message from" : e.kind == kWap ? "WAP push from" : "status report for",
      personal(e.body.value("number", "")).c_str(), static_cast<double>(pause) / 1000.0);
  schedule(e.id, pause);
}

// Brings forward only what the device has refused before; a delivery still waiting out its latency
// keeps its time. The attempts are not reset, so another refusal goes on with the longer pauses.
void SimRadio::room_made() {
  for (int64_t id : queue_.ids()) {
    PendingEntry* e = queue_.find(id);
    if (e != nullptr && e->attempts > 0) schedule(id, 0);
  }
}

// An empty list with true is a successful read of a card without contacts, not a failure.
bool SimRadio::read_contacts(std::vector<RadioContact>& out, std::string&) {
  out.clear();
  return true;
}

bool SimRadio::contacts_capacity(int& capacity) {
  capacity = settings_.pbm_sim_capacity;
  return true;
}

bool SimRadio::own_number(std::string& number) {
  number = settings_.own_number;
  return true;
}

// Dialling first drops a dialogue that is still open, even when the new code is unknown.
RadioUssd SimRadio::ussd_dial(const std::string& code) {
  menu_ = Menu::kNone;
  if (code == "*100#") return ended(kBalance);
  if (code == "*#100#") return ended("Your number is " + settings_.own_number);
  if (code == "*123#") {
    menu_ = Menu::kMain;
    return waiting(kMainMenu);
  }
  return failed(nuvsim::kUssdErrUnknownCode, "Unknown service code " + code);
}

RadioUssd SimRadio::ussd_answer(const std::string& text) {
  try {
    return menu_answer(text);
  } catch (...) {
    // A dialogue whose answer could not be made is over.
    menu_ = Menu::kNone;
    throw;
  }
}

// Moves menu_ along with the reply: an ended reply goes with kNone, and a waiting one with the
// menu whose answer is expected next. From the main menu, "2" and then "1" passes through kData
// and ends with the 1 GB bundle.
RadioUssd SimRadio::menu_answer(const std::string& text) {
  switch (menu_) {
    case Menu::kNone:
      return failed(nuvsim::kUssdErrNoDialogue, "No dialogue to answer");
    case Menu::kMain:
      if (text == "1") {
        menu_ = Menu::kNone;
        return ended(kBalance);
      }
      if (text == "2") {
        menu_ = Menu::kData;
        return waiting(kDataMenu);
      }
      if (text == "3") {
        menu_ = Menu::kNone;
        return ended("Your number is " + settings_.own_number);
      }
      // menu_ is left as it is, so the next answer is read against the same menu.
      return waiting(std::string("Invalid choice.\n") + kMainMenu);
    case Menu::kData:
      if (text == "1" || text == "2") {
        menu_ = Menu::kNone;
        return ended(text == "1" ? "1 GB bundle activated." : "5 GB bundle activated.");
      }
      return waiting(std::string("Invalid choice.\n") + kDataMenu);
  }
  return {};
}

RadioUssd SimRadio::ussd_cancel() {
  if (menu_ == Menu::kNone) return failed(nuvsim::kUssdErrNoDialogue, "No dialogue to cancel");
  menu_ = Menu::kNone;
  return {nuvsim::kUssdCancelled, 0, "Dialogue cancelled"};
}

}  // namespace simd
