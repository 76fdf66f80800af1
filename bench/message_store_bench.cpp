// The message store against bare SQLite doing the same opens, statements and closes:
// storing a five-part message part by part, the Vorn view of 1000 stored messages, and
// the NV write with 0, 500 and 999 NV messages stored.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/support/bench_root.h"
#include "bench/support/counted.h"
#include "nuv_wms_db.h"

namespace {

// All five indexes get the sequence number and the concatenation reference and total are fixed, so
// records made with seq 1 to 5 count as parts of one message: the lookup by number, reference,
// total and store finds the same row for each of them.
SmsRecord make_record(int32_t store, uint16_t seq, const char* content) {
  SmsRecord r;
  // Clears the fields that are not set below, the id among them.
  std::memset(&r, 0, sizeof r);
  r.mem_store = store;
  r.tag = 1;
  r.new_msg = 1;
  std::snprintf(r.number, sizeof r.number, "+491701234567");
  r.cc_ref = 7;
  r.cc_total = 5;
  r.cc_seq = seq;
  r.dcs = 8;
  r.msg_ref = 3;
  std::snprintf(r.year, sizeof r.year, "2024");
  std::snprintf(r.month, sizeof r.month, "05");
  std::snprintf(r.day, sizeof r.day, "17");
  std::snprintf(r.hour, sizeof r.hour, "13");
  std::snprintf(r.minute, sizeof r.minute, "45");
  std::snprintf(r.second, sizeof r.second, "09");
  std::snprintf(r.time_zone, sizeof r.time_zone, "+08");
  std::snprintf(r.content, sizeof r.content, "%s", content);
  // Part k writes only its own index column, from index[k - 1]. With every slot equal to seq, part
  // 3 stores 3 in Index3.
  for (int k = 0; k < 5; ++k) r.index[k] = static_cast<uint8_t>(seq);
  return r;
}

// 799 digits: 199 CJK units and three digits of a last one.
std::string cjk_digits() {
  // The loop stops at 800 digits, after 200 rounds, and the resize drops the last one. The text
  // therefore ends in the short group "4F6", which makes a reader of four-digit groups handle an
  // incomplete one.
  std::string s;
  while (s.size() < 799) s += "4F60";
  s.resize(799);
  return s;
}

// Opens and closes a connection of its own, so none is left open when the timed code runs next.
// The benchmarks call it with the timer paused.
void exec(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// NV rows of another sender, in one transaction.
void fill_nv(const std::string& path, int n, const std::string& content) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // Without the surrounding transaction each insert would commit by itself, and filling 1000 rows
  // would take far longer.
  sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  // Store 3 is the one that kNvCount is asked about, so the n rows are exactly what the count
  // before a write finds.
  sqlite3_prepare_v2(db,
                     "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Content, Index1) "
                     "VALUES (3, 1, 0, '100', ?, 1)",
                     -1, &st, nullptr);
  for (int i = 0; i < n; ++i) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of a copy; `content` outlives the
    // statement, so that holds for every row.
    sqlite3_bind_text(st, 1, content.c_str(), -1, SQLITE_STATIC);
    sqlite3_step(st);
    // A statement that has run must be reset before it takes a new binding and runs again.
    sqlite3_reset(st);
  }
  // The statement has to be finalized before the close, since sqlite3_close refuses a connection
  // that still has one.
  sqlite3_finalize(st);
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The bare-SQLite form of one statement of the library: open, prepare, bind, step,
// finalize, close. `bind` binds the values; `row` reads each row.
template <class Bind, class OnRow>
void run(sqlite3* db, const char* sql, Bind&& bind, OnRow&& row) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  bind(st);
  while (sqlite3_step(st) == SQLITE_ROW) row(st);
  sqlite3_finalize(st);
}
template <class Bind, class OnRow>
void bare(const std::string& path, const char* sql, Bind&& bind, OnRow&& row) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  run(db, sql, bind, row);
  sqlite3_close(db);
}
auto no_bind = [](sqlite3_stmt*) {};
auto no_row = [](sqlite3_stmt*) {};

// Reads the column as text and parses it as decimal, so NULL and text without leading digits both
// give 0. The callers narrow the result to the width of their field.
long long column_int(sqlite3_stmt* st, int c) {
  const unsigned char* t = sqlite3_column_text(st, c);
  return t == nullptr ? 0 : std::strtoll(reinterpret_cast<const char*>(t), nullptr, 10);
}

// The decimal conversion of a column's text into `dst`, kept in its width; a NULL
// column leaves `dst` as it was.
template <class T>
void read_int(sqlite3_stmt* st, int c, T& dst) {
  const unsigned char* t = sqlite3_column_text(st, c);
  if (t != nullptr) dst = static_cast<T>(std::strtoll(reinterpret_cast<const char*>(t), nullptr, 10));
}

// Binds by position, so the order here must stay that of the column lists in kInsert and
// kInsertPart1: 22 values, and with `with_part` the content once more as the 23rd, for Content1.
void bind_message(sqlite3_stmt* st, const SmsRecord& r, bool with_part) {
  int i = 1;
  // Both lambdas advance the same counter. The comma operators below evaluate left to right, which
  // keeps the positions in the written order. The record must outlive the run of the statement, as
  // its text is not copied.
  auto text = [&](const char* s) { sqlite3_bind_text(st, i++, s, -1, SQLITE_STATIC); };
  auto num = [&](int32_t v) { sqlite3_bind_int(st, i++, v); };
  num(r.mem_store), num(r.tag), num(r.new_msg), text(r.number), num(r.cc_ref), num(r.cc_total);
  num(r.cc_seq), num(r.dcs), num(r.msg_ref), text(r.year), text(r.month), text(r.day);
  text(r.hour), text(r.minute), text(r.second), text(r.time_zone), text(r.content);
  for (int k = 0; k < 5; ++k) num(r.index[k]);
  if (with_part) text(r.content);
}

constexpr const char kInsert[] =
    "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref, "
    "Year, Month, Day, Hour, Minute, Second, TimeZone, Content, Index1, Index2, Index3, Index4, "
    "Index5) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char kInsertPart1[] =
    "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref, "
    "Year, Month, Day, Hour, Minute, Second, TimeZone, Content, Index1, Index2, Index3, Index4, "
    "Index5, Content1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char kNvCount[] = "SELECT COUNT(*) FROM sms WHERE Mem_Store = ?";
// The update of part k, written out.
const char* const kPartUpdates[] = {
    "UPDATE sms SET Content1 = ?, Index1 = ? WHERE Id = ?",
    "UPDATE sms SET Content2 = ?, Index2 = ? WHERE Id = ?",
    "UPDATE sms SET Content3 = ?, Index3 = ? WHERE Id = ?",
    "UPDATE sms SET Content4 = ?, Index4 = ? WHERE Id = ?",
    "UPDATE sms SET Content5 = ?, Index5 = ? WHERE Id = ?",
};

// ---- storing a five-part message part by part ----------------------------------------

void BM_StoreFivePartMessage(benchmark::State& state) {
  nuvbench::BenchRoot root;
  std::string path = root.sms_db();
  std::vector<SmsRecord> parts;
  // The parts are built ahead of the loop, so formatting them is not timed.
  for (uint16_t k = 1; k <= 5; ++k) parts.push_back(make_record(3, k, cjk_digits().c_str()));
  for (auto _ : state) {
    {
      nuvbench::Counted counted;
      // A copy for each part: the calls take a pointer to a mutable record and the id is set
      // below, while `parts` has to start every round unchanged.
      for (SmsRecord p : parts) {
        // An answer of -1 means that no row holds this message yet. In each round part 1 takes the
        // write branch, and parts 2 to 5 find its row and take the update branch.
        int32_t id = nuv_wms_db_find_concat_sms(&p);
        if (id == -1) {
          benchmark::DoNotOptimize(nuv_wms_db_write_concat_sms(&p));
        } else {
          p.id = id;
          benchmark::DoNotOptimize(nuv_wms_db_update_concat_sms(&p));
        }
      }
    }
    // The table is emptied untimed. If the row stayed, part 1 of the next round would find it and
    // the round would measure five updates instead of one write and four.
    state.PauseTiming();
    exec(path, "DELETE FROM sms");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreFivePartMessage)->Unit(benchmark::kMicrosecond);

// Bare SQLite doing what the library does for each part: the lookup on a connection of
// its own (waiting for a locked file, as the lookup does); for the first part the NV
// count and the insert, each on its own connection; for a later part one connection and
// one immediate transaction holding the part's update, the read of the parts, their join
// and the row's update.
void BM_StoreFivePartMessage_Baseline(benchmark::State& state) {
  nuvbench::BenchRoot root;
  std::string path = root.sms_db();
  std::vector<SmsRecord> parts;
  for (uint16_t k = 1; k <= 5; ++k) parts.push_back(make_record(3, k, cjk_digits().c_str()));
  std::vector<char> joined(3200);
  for (auto _ : state) {
    {
      nuvbench::Counted counted;
      for (const SmsRecord& p : parts) {
        int32_t id = -1;
        {
          sqlite3* db = nullptr;
          sqlite3_open(path.c_str(), &db);
          sqlite3_busy_timeout(db, 5000);
          run(db,
              "SELECT Id FROM sms WHERE Number = ? AND Cc_Ref = ? AND Cc_Total = ? AND "
              "Mem_Store = ? AND (Tag = 1 OR Tag = 3) ORDER BY Id",
              [&](sqlite3_stmt* st) {
                sqlite3_bind_text(st, 1, p.number, -1, SQLITE_STATIC);
                sqlite3_bind_int(st, 2, p.cc_ref);
                sqlite3_bind_int(st, 3, p.cc_total);
                sqlite3_bind_int(st, 4, p.mem_store);
              },
              [&](sqlite3_stmt* st) { read_int(st, 0, id); });
          sqlite3_close(db);
        }
        if (id == -1) {
          long long nv = 0;
          bare(path, kNvCount, [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, 3); },
               [&](sqlite3_stmt* st) { nv = column_int(st, 0); });
          benchmark::DoNotOptimize(nv);
          bare(path, kInsertPart1, [&](sqlite3_stmt* st) { bind_message(st, p, true); }, no_row);
          continue;
        }
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        run(db, kPartUpdates[p.cc_seq - 1],
            [&](sqlite3_stmt* st) {
              sqlite3_bind_text(st, 1, p.content, -1, SQLITE_STATIC);
              sqlite3_bind_int(st, 2, p.index[p.cc_seq - 1]);
              sqlite3_bind_int(st, 3, id);
            },
            no_row);
        size_t len = 0;
        run(db, "SELECT Content1, Content2, Content3, Content4, Content5 FROM sms WHERE Id = ?",
            [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, id); },
            [&](sqlite3_stmt* st) {
              for (int c = 0; c < 5; ++c) {
                const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                if (t == nullptr) continue;
                size_t n = strnlen(t, 3199 - len);
                std::memcpy(joined.data() + len, t, n);
                len += n;
                joined[len] = '\0';
              }
            });
        run(db, "UPDATE sms SET Tag = ?, New_Msg = ?, Content = ? WHERE Id = ?",
            [&](sqlite3_stmt* st) {
              sqlite3_bind_int(st, 1, p.tag);
              sqlite3_bind_int(st, 2, p.new_msg);
              sqlite3_bind_text(st, 3, joined.data(), static_cast<int>(len), SQLITE_STATIC);
              sqlite3_bind_int(st, 4, id);
            },
            no_row);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db);
      }
    }
    state.PauseTiming();
    exec(path, "DELETE FROM sms");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreFivePartMessage_Baseline)->Unit(benchmark::kMicrosecond);

// ---- the Vorn view of 100 and 1000 messages of 799 digits ----------------------------

void BM_GetAllMsgForVorn(benchmark::State& state) {
  nuvbench::BenchRoot root;
  const int rows = static_cast<int>(state.range(0));
  fill_nv(root.sms_db(), rows, cjk_digits());
  std::vector<SmsRecord> out(static_cast<size_t>(rows));
  for (auto _ : state) {
    nuvbench::Counted counted;
    if (nuv_wms_db_get_all_msg_for_vorn(out.data()) != rows) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_GetAllMsgForVorn)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// The value of a hexadecimal digit, -1 for any other character.
struct HexDigits {
  int8_t value[256];
  constexpr HexDigits() : value() {
    for (int c = 0; c < 256; ++c) {
      value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                 : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                 : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                                        : int8_t{-1};
    }
  }
};
constexpr HexDigits kHex;

// The same two conversions written directly, in one pass: each group of four digits,
// read at once through the table (a shorter last group as far as it goes; a group stops
// at its first character that is not a digit, as strtol(3) does), is one UCS-2 unit, at most 1000 of them, written at once as
// its UTF-8 bytes, a high surrogate followed by a low one as one four-byte character;
// only whole characters, at most `cap` bytes.
size_t bare_utf8(const char* hex, char* out, size_t cap) {
  const auto* s = reinterpret_cast<const unsigned char*>(hex);
  const size_t len = strnlen(hex, 4000);
  auto unit_at = [&](size_t off) {
    if (len - off >= 4) {
      const int d0 = kHex.value[s[off]], d1 = kHex.value[s[off + 1]];
      const int d2 = kHex.value[s[off + 2]], d3 = kHex.value[s[off + 3]];
      if ((d0 | d1 | d2 | d3) >= 0) return static_cast<unsigned>(d0 << 12 | d1 << 8 | d2 << 4 | d3);
    }
    unsigned u = 0;
    for (size_t k = off; k < off + 4 && k < len; ++k) {
      const int d = kHex.value[s[k]];
      if (d < 0) break;
      u = u << 4 | static_cast<unsigned>(d);
    }
    return u;
  };
  size_t w = 0;
  for (size_t off = 0; off < len; off += 4) {
    unsigned u = unit_at(off);
    if (u < 0x80) {
      if (w + 1 > cap) break;
      out[w++] = static_cast<char>(u);
    } else if (u < 0x800) {
      if (w + 2 > cap) break;
      out[w++] = static_cast<char>(0xC0 | (u >> 6));
      out[w++] = static_cast<char>(0x80 | (u & 0x3F));
    } else if (u >= 0xD800 && u < 0xDC00 && off + 4 < len && unit_at(off + 4) >= 0xDC00 &&
               unit_at(off + 4) < 0xE000) {
      if (w + 4 > cap) break;
      const unsigned v = 0x10000 + ((u - 0xD800) << 10) + (unit_at(off + 4) - 0xDC00);
      out[w++] = static_cast<char>(0xF0 | (v >> 18));
      out[w++] = static_cast<char>(0x80 | ((v >> 12) & 0x3F));
      out[w++] = static_cast<char>(0x80 | ((v >> 6) & 0x3F));
      out[w++] = static_cast<char>(0x80 | (v & 0x3F));
      off += 4;
    } else {
      if (w + 3 > cap) break;
      out[w++] = static_cast<char>(0xE0 | (u >> 12));
      out[w++] = static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      out[w++] = static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return w;
}

void BM_GetAllMsgForVorn_Baseline(benchmark::State& state) {
  nuvbench::BenchRoot root;
  std::string path = root.sms_db();
  const int rows = static_cast<int>(state.range(0));
  fill_nv(path, rows, cjk_digits());
  std::vector<SmsRecord> out(static_cast<size_t>(rows));
  for (auto _ : state) {
    nuvbench::Counted counted;
    size_t count = 0;
    bare(path,
         "SELECT Id, Mem_Store, Tag, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref, Year, "
         "Month, Day, Hour, Minute, Second, TimeZone, Content, Index1, Index2, Index3, Index4, "
         "Index5 FROM sms ORDER BY Id",
         no_bind, [&](sqlite3_stmt* st) {
           SmsRecord& r = out[count++];
           read_int(st, 0, r.id);
           read_int(st, 1, r.mem_store);
           read_int(st, 2, r.tag);
           auto text = [&](int c, char* dst, size_t cap) {
             const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
             if (t == nullptr) return;
             size_t n = strnlen(t, cap - 1);
             std::memcpy(dst, t, n);
             dst[n] = '\0';
           };
           text(3, r.number, sizeof r.number);
           read_int(st, 4, r.cc_ref);
           read_int(st, 5, r.cc_total);
           read_int(st, 6, r.cc_seq);
           read_int(st, 7, r.dcs);
           read_int(st, 8, r.msg_ref);
           text(9, r.year, sizeof r.year);
           text(10, r.month, sizeof r.month);
           text(11, r.day, sizeof r.day);
           text(12, r.hour, sizeof r.hour);
           text(13, r.minute, sizeof r.minute);
           text(14, r.second, sizeof r.second);
           text(15, r.time_zone, sizeof r.time_zone);
           std::memset(r.content, 0, sizeof r.content);
           const char* hex = reinterpret_cast<const char*>(sqlite3_column_text(st, 16));
           if (hex != nullptr) bare_utf8(hex, r.content, sizeof r.content);
           for (int k = 0; k < 5; ++k) read_int(st, 17 + k, r.index[k]);
         });
    if (count != static_cast<size_t>(rows)) state.SkipWithError("wrong count");
  }
}
BENCHMARK(BM_GetAllMsgForVorn_Baseline)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

// ---- the NV write with 0, 500 and 999 NV messages stored -----------------------------

void BM_WriteSmsData(benchmark::State& state) {
  nuvbench::BenchRoot root;
  std::string path = root.sms_db();
  fill_nv(path, static_cast<int>(state.range(0)), cjk_digits());
  SmsRecord r = make_record(3, 0, cjk_digits().c_str());
  // Relies on the filled rows having the Ids 1 to n in the fresh table: with 500 rows, "Id > 500"
  // removes just the row that the round wrote.
  std::string undo = "DELETE FROM sms WHERE Id > " + std::to_string(state.range(0));
  for (auto _ : state) {
    {
      nuvbench::Counted counted;
      benchmark::DoNotOptimize(nuv_wms_db_write_sms_data(&r));
    }
    // Taking the new row out again, untimed, lets every round write against the same number of
    // stored messages.
    state.PauseTiming();
    exec(path, undo.c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WriteSmsData)->Arg(0)->Arg(500)->Arg(999)->Unit(benchmark::kMicrosecond);

void BM_WriteSmsData_Baseline(benchmark::State& state) {
  nuvbench::BenchRoot root;
  std::string path = root.sms_db();
  fill_nv(path, static_cast<int>(state.range(0)), cjk_digits());
  SmsRecord r = make_record(3, 0, cjk_digits().c_str());
  std::string undo = "DELETE FROM sms WHERE Id > " + std::to_string(state.range(0));
  for (auto _ : state) {
    {
      nuvbench::Counted counted;
      long long nv = 0;
      bare(path, kNvCount, [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, 3); },
           [&](sqlite3_stmt* st) { nv = column_int(st, 0); });
      // The insert depends on the count. The largest argument, 999, is the last value that still
      // lets it through, so all three arguments measure a count and an insert.
      if (nv < 1000) bare(path, kInsert, [&](sqlite3_stmt* st) { bind_message(st, r, false); }, no_row);
    }
    state.PauseTiming();
    exec(path, undo.c_str());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WriteSmsData_Baseline)->Arg(0)->Arg(500)->Arg(999)->Unit(benchmark::kMicrosecond);

}  // namespace
