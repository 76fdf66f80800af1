#include "tools/simd/services/received_kinds.h"

#include <set>

#include <sqlite3.h>

#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/plumbing/reserve.h"
#include "tools/simd/services/sms_store.h"
#include "tools/simd/services/wms_service.h"

namespace simd {
namespace {

constexpr int32_t kDcsSevenBit = 0;
constexpr int32_t kDcsUcs2 = 8;
constexpr int32_t kDcsData = 4;
constexpr int32_t kDcsClassGroup = 0x10;

// A stored segment of wappush.
struct SegmentRow {
  std::string number;
  int total = 0;
  int seq = 0;
  std::string content;
  int length = 0;
};

// Reads sms.db under `root` read-only (a file locked by a writer is waited for a while, as
// the library's lookups do): `sql` with an optional integer bound to its one placeholder,
// every row handed to `row`. False when it cannot be read.
template <typename Row>
bool read_rows(const std::string& root, const char* sql, int64_t value, bool bind, Row row) {
  constexpr int kLookupWaitMs = 5000;
  const std::string path = root + nuvsim::kSmsDb;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  (void)sqlite3_busy_timeout(db, kLookupWaitMs);
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK;
  if (ok && bind) ok = sqlite3_bind_int64(stmt, 1, value) == SQLITE_OK;
  while (ok) {
    int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) {
      ok = false;
      break;
    }
    row(stmt);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

std::string column_text(sqlite3_stmt* stmt, int i) {
  const auto* t = sqlite3_column_text(stmt, i);
  return t != nullptr ? reinterpret_cast<const char*>(t) : "";
}

bool segments_of(const std::string& root, uint16_t ref, std::vector<SegmentRow>& out) {
  out.clear();
  return read_rows(root, "SELECT Number, Cc_Total, Cc_Seq, Content, Push_len FROM wappush WHERE Cc_Ref = ?",
                   ref, true, [&](sqlite3_stmt* s) {
                     out.push_back({column_text(s, 0), sqlite3_column_int(s, 1), sqlite3_column_int(s, 2),
                                    column_text(s, 3), sqlite3_column_int(s, 4)});
                   });
}

std::string hex_of(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

// What the rows of a reference say of a segment: they hold no push, or the push it
// belongs to (still incomplete), with this very segment already or without it; or they
// hold another push: another sender's or total, or a complete one (a segment met again
// after that is a new push: the same part read again from the modem is known by its key).
enum class Fit { kFree, kBelongs, kRepeated, kTaken };

Fit fit_of(const std::vector<SegmentRow>& rows, const RadioPart& p, const std::string& hex) {
  if (rows.empty()) return Fit::kFree;
  std::set<int> seqs;
  const SegmentRow* same = nullptr;
  for (const SegmentRow& r : rows) {
    if (r.number != p.sender || r.total != p.total) return Fit::kTaken;
    if (r.seq == p.seq) same = &r;
    seqs.insert(r.seq);
  }
  if (static_cast<int>(seqs.size()) >= p.total) return Fit::kTaken;
  if (same != nullptr) return same->content == hex ? Fit::kRepeated : Fit::kTaken;
  return Fit::kBelongs;
}

}  // namespace

int32_t dcs_of(const RadioPart& p) {
  int32_t coding = p.coding == RadioPart::Coding::kData8 ? kDcsData : p.seven_bit ? kDcsSevenBit : kDcsUcs2;
  if (p.msg_class >= 0 && p.msg_class <= 3) return kDcsClassGroup | coding | p.msg_class;
  return coding;
}

bool is_wap_push(const RadioPart& p) {
  if (p.coding != RadioPart::Coding::kData8 || p.dst_port != kWapPushPort || p.sender.empty()) return false;
  return p.total <= 1 || (p.seq >= 1 && p.seq <= p.total && p.total <= 255);
}

RadioPart as_stored(const RadioPart& p) {
  RadioPart q = p;
  if (p.coding == RadioPart::Coding::kData8) {
    q.units.assign(p.data.begin(), p.data.end());
    q.seven_bit = false;
  }
  return q;
}

std::string size_note(const RadioPart& p) {
  std::string note;
  if (p.coding == RadioPart::Coding::kData8) {
    note = std::to_string(p.data.size()) + " byte(s) of 8-bit data";
    if (p.dst_port >= 0) note += " for port " + std::to_string(p.dst_port);
  } else {
    note = std::to_string(p.units.size()) + " character(s)";
  }
  if (p.msg_class == 0) {
    note += ", flash";
  } else if (p.msg_class > 0) {
    note += ", class " + std::to_string(p.msg_class);
  }
  return note;
}

WapPushAssembly::Outcome WapPushAssembly::receive(SmsStore& store, const std::string& root,
                                                  const RadioPart& p) {
  Outcome out;
  const bool single = p.total <= 1;
  const int total = single ? 1 : p.total;
  const int seq = single ? 1 : p.seq;
  RadioPart seg = p;
  seg.total = total;
  seg.seq = seq;
  const std::string hex = hex_of(p.data);
  const auto key = std::make_tuple(p.sender, p.ref, p.ref16, total);
  std::vector<SegmentRow> rows;

  // The reference: one this push was moved to, else the network's; a push of one segment
  // has none from the network and takes a free one.
  bool chosen = false;
  std::vector<uint16_t> candidates;
  if (!single) {
    auto moved = moved_.find(key);
    if (moved != moved_.end()) candidates.push_back(moved->second);
    candidates.push_back(p.ref);
  }
  for (uint16_t ref : candidates) {
    if (!segments_of(root, ref, rows)) {
      out.why = "the WAP push store cannot be read";
      return out;
    }
    Fit fit = fit_of(rows, seg, hex);
    if (fit == Fit::kTaken) continue;
    out.ref = ref;
    out.repeated = fit == Fit::kRepeated;
    chosen = true;
    break;
  }
  if (!chosen) {
    std::set<int64_t> used;
    if (!read_rows(root, "SELECT DISTINCT Cc_Ref FROM wappush", 0, false,
                   [&](sqlite3_stmt* s) { used.insert(sqlite3_column_int64(s, 0)); })) {
      out.why = "the WAP push store cannot be read";
      return out;
    }
    int64_t free_ref = 0;
    while (used.count(free_ref) != 0) ++free_ref;
    if (free_ref > 0xFFFF) {
      out.why = "every reference of the WAP push store is taken";
      return out;
    }
    out.ref = static_cast<uint16_t>(free_ref);
    if (!single) moved_[key] = out.ref;
  }
  if (out.repeated) {
    out.stored = true;
    return out;
  }
  if (reserve::store_full()) {
    out.why = "the disk is full";
    return out;
  }
  if (!store.store_wap_part(p.sender, out.ref, static_cast<uint16_t>(total), static_cast<uint16_t>(seq),
                            p.data.data(), p.data.size())) {
    out.why = "write failed";
    return out;
  }
  out.stored = true;
  // Complete once every segment from 1 to the total is there.
  // (Rows that cannot be read now, a file locked for seconds, leave the push stored, untold.)
  if (!segments_of(root, out.ref, rows)) return out;
  std::set<int> seqs;
  size_t bytes = 0;
  for (const SegmentRow& r : rows) {
    if (r.number == p.sender && r.total == total && r.seq >= 1 && r.seq <= total && seqs.insert(r.seq).second) {
      bytes += static_cast<size_t>(r.length > 0 ? r.length : 0);
    }
  }
  if (static_cast<int>(seqs.size()) == total) {
    out.complete = true;
    out.bytes = bytes;
    out.segments = seqs.size();
    moved_.erase(key);
  }
  return out;
}

bool WmsService::receive_wap_part(const RadioPart& p) {
  const std::string from = printable(p.sender);
  if (notes_.part(p.key) == ModemState::Part::kStored) {
    say("wms: WAP push segment %d of %d from %s was stored before; not stored again", p.seq, p.total,
        from.c_str());
    return true;
  }
  WapPushAssembly::Outcome w = wap_from_network_.receive(store_, settings_.root, p);
  if (!w.stored) {
    if (logged_keys_.insert(p.key).second) {
      say("wms: WAP push segment %d of %d from %s not stored yet (%s); it stays on the modem", p.seq,
          p.total, from.c_str(), w.why.c_str());
    }
    if (reserve::store_full()) store_.refresh();
    return false;
  }
  logged_keys_.erase(p.key);
  notes_.set_part(p.key, ModemState::Part::kStored);
  if (w.repeated) {
    say("wms: WAP push segment %d of %d from %s, reference %u, was stored before", p.seq, p.total,
        from.c_str(), w.ref);
    return true;
  }
  say("wms: WAP push segment %d of %d from %s: %zu byte(s), reference %u%s", p.total <= 1 ? 1 : p.seq,
      p.total <= 1 ? 1 : p.total, from.c_str(), p.data.size(), w.ref,
      p.total > 1 && w.ref != p.ref ? " (the network's reference is held by another push)" : "");
  if (w.complete) {
    say("wms: WAP push from %s: %zu byte(s) in %zu segment(s), reference %u", from.c_str(), w.bytes,
        w.segments, w.ref);
    announce(nuvsim::kIndWapPush);
  }
  return true;
}

}  // namespace simd
