// The message store against bare SQLite doing the same opens, statements and closes:
// storing a five-part message part by part, the Vorn view of 1000 stored messages, and
// the NV write with 0, 500 and 999 NV messages stored.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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
void bare(const std::string& path, const char* sql, Bind&& bind, OnRow&& row) {
  // A new connection for every statement is part of the cost being compared, so it must not be
  // shared between calls. Both callables run before this returns and may capture locals by
  // reference; text they bind as SQLITE_STATIC has to live until the finalize.
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  bind(st);
  while (sqlite3_step(st) == SQLITE_ROW) row(st);
  sqlite3_finalize(st);
  sqlite3_close(db);
}
// For a statement without parameters.
auto no_bind = [](sqlite3_stmt*) {};
// For writes: they step straight to SQLITE_DONE, so this is passed but not called.
auto no_row = [](sqlite3_stmt*) {};

// Reads the column as text and parses it as decimal, so NULL and text without leading digits both
// give 0. The callers narrow the result to the width of their field.
long long column_int(sqlite3_stmt* st, int c) {
  const unsigned char* t = sqlite3_column_text(st, c);
  return t == nullptr ? 0 : std::strtoll(reinterpret_cast<const char*>(t), nullptr, 10);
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
// Names Content1 outright, which fits because the baseline stores part 1 first, into an empty
// table.
constexpr const char kInsertPart1[] =
    "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref, "
    "Year, Month, Day, Hour, Minute, Second, TimeZone, Content, Index1, Index2, Index3, Index4, "
    "Index5, Content1) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char kNvCount[] = "SELECT COUNT(*) FROM sms WHERE Mem_Store = ?";
// Column names cannot be bound as parameters, so the update is put together from these two tables,
// indexed by cc_seq - 1.
const char* const kContentCols[] = {"Content1", "Content2", "Content3", "Content4", "Content5"};
const char* const kIndexCols[] = {"Index1", "Index2", "Index3", "Index4", "Index5"};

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

void BM_StoreFivePartMessage_Baseline(benchmark::State& state) {
  nuvbench::BenchRoot root;
  std::string path = root.sms_db();
  std::vector<SmsRecord> parts;
  for (uint16_t k = 1; k <= 5; ++k) parts.push_back(make_record(3, k, cjk_digits().c_str()));
  // Room for 3199 digits and the terminator. At 799 digits a part, four parts take 3196 and the
  // fifth adds only 3.
  std::vector<char> joined(3200);
  for (auto _ : state) {
    {
      nuvbench::Counted counted;
      for (const SmsRecord& p : parts) {
        // Starts at -1 for every part, so a query without rows leads to the insert. With several
        // rows the last one, which has the highest Id, would win.
        int32_t id = -1;
        bare(path,
             "SELECT Id FROM sms WHERE Number = ? AND Cc_Ref = ? AND Cc_Total = ? AND Mem_Store = ? "
             "AND (Tag = 1 OR Tag = 3) ORDER BY Id",
             [&](sqlite3_stmt* st) {
               sqlite3_bind_text(st, 1, p.number, -1, SQLITE_STATIC);
               sqlite3_bind_int(st, 2, p.cc_ref);
               sqlite3_bind_int(st, 3, p.cc_total);
               sqlite3_bind_int(st, 4, p.mem_store);
             },
             [&](sqlite3_stmt* st) { id = static_cast<int32_t>(column_int(st, 0)); });
        if (id == -1) {
          // The count is run for its cost alone: the insert follows whatever it says, because the
          // table is empty at this point of a round.
          long long nv = 0;
          bare(path, kNvCount, [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, 3); },
               [&](sqlite3_stmt* st) { nv = column_int(st, 0); });
          benchmark::DoNotOptimize(nv);
          bare(path, kInsertPart1, [&](sqlite3_stmt* st) { bind_message(st, p, true); }, no_row);
          // The first part is complete with its insert; the update, the join and the second update
          // are for later parts.
          continue;
        }
        // The longest statement has 52 characters, so 128 bytes are enough. cc_seq must be 1 to 5
        // here, since it picks the column names.
        char update[128];
        std::snprintf(update, sizeof update, "UPDATE sms SET %s = ?, %s = ? WHERE Id = ?",
                      kContentCols[p.cc_seq - 1], kIndexCols[p.cc_seq - 1]);
        bare(path, update,
             [&](sqlite3_stmt* st) {
               sqlite3_bind_text(st, 1, p.content, -1, SQLITE_STATIC);
               sqlite3_bind_int(st, 2, p.index[p.cc_seq - 1]);
               sqlite3_bind_int(st, 3, id);
             },
             no_row);
        // Counts the digits joined so far; each column is appended at this offset.
        size_t len = 0;
        bare(path, "SELECT Content1, Content2, Content3, Content4, Content5 FROM sms WHERE Id = ?",
             [&](sqlite3_stmt* st) { sqlite3_bind_int(st, 1, id); },
             [&](sqlite3_stmt* st) {
               for (int c = 0; c < 5; ++c) {
                 const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                 // The column of a part that has not arrived is NULL and adds nothing. After part
                 // 2, for example, only Content1 and Content2 are joined.
                 if (t == nullptr) continue;
                 // The limit shrinks with what is already joined, so the terminator written below
                 // stays within the 3200 bytes.
                 size_t n = strnlen(t, 3199 - len);
                 std::memcpy(joined.data() + len, t, n);
                 len += n;
                 joined[len] = '\0';
               }
             });
        // Reads `joined` without copying it, which works because the buffer is not touched again
        // until this statement is finalized.
        bare(path, "UPDATE sms SET Tag = ?, New_Msg = ?, Content = ? WHERE Id = ?",
             [&](sqlite3_stmt* st) {
               sqlite3_bind_int(st, 1, p.tag);
               sqlite3_bind_int(st, 2, p.new_msg);
               sqlite3_bind_text(st, 3, joined.data(), -1, SQLITE_STATIC);
               sqlite3_bind_int(st, 4, id);
             },
             no_row);
      }
    }
    state.PauseTiming();
    exec(path, "DELETE FROM sms");
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StoreFivePartMessage_Baseline)->Unit(benchmark::kMicrosecond);

// ---- the Vorn view of 1000 messages of 799 digits ------------------------------------

void BM_GetAllMsgForVorn(benchmark::State& state) {
  nuvbench::BenchRoot root;
  fill_nv(root.sms_db(), 1000, cjk_digits());
  // One slot for each stored row. The call gets no array size, so this number must not fall below
  // the number of rows filled in.
  std::vector<SmsRecord> out(1000);
  for (auto _ : state) {
    nuvbench::Counted counted;
    benchmark::DoNotOptimize(nuv_wms_db_get_all_msg_for_vorn(out.data()));
  }
}
BENCHMARK(BM_GetAllMsgForVorn)->Unit(benchmark::kMicrosecond);

// The same query and the same two conversions, written directly.
size_t bare_utf8(const char* hex, uint16_t* units, char* out, size_t cap) {
  // First turns the hex digits into units, then the units into UTF-8. `units` needs a slot for
  // every started group of four: 799 digits give 200. The result is the byte count; no terminator
  // is written.
  size_t n = 0;
  size_t len = std::strlen(hex);
  for (size_t off = 0; off < len; off += 4) {
    char group[5] = {0};
    // The last group may be shorter than four digits; the zeroed array still terminates it. "4F6"
    // is read as 0x4F6.
    std::memcpy(group, hex + off, len - off < 4 ? len - off : 4);
    units[n++] = static_cast<uint16_t>(std::strtol(group, nullptr, 16));
  }
  size_t w = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t u = units[i];
    if (u < 0x80) {
      // Each branch checks the room for its whole character first, so a full buffer never ends in
      // half a character.
      if (w + 1 > cap) break;
      out[w++] = static_cast<char>(u);
    } else if (u < 0x800) {
      if (w + 2 > cap) break;
      // Two bytes: 0x4F6 becomes D3 B6.
      out[w++] = static_cast<char>(0xC0 | (u >> 6));
      out[w++] = static_cast<char>(0x80 | (u & 0x3F));
    } else {
      if (w + 3 > cap) break;
      // Three bytes: 0x4F60 becomes E4 BD A0. The 799 digits give 199 of these and one two-byte
      // character, 599 bytes together.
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
  fill_nv(path, 1000, cjk_digits());
  std::vector<SmsRecord> out(1000);
  std::vector<uint16_t> units(1000);
  for (auto _ : state) {
    nuvbench::Counted counted;
    // Back to 0 in each round, so every round fills the same slots again.
    size_t count = 0;
    bare(path,
         "SELECT Id, Mem_Store, Tag, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref, Year, "
         "Month, Day, Hour, Minute, Second, TimeZone, Content, Index1, Index2, Index3, Index4, "
         "Index5 FROM sms ORDER BY Id",
         no_bind, [&](sqlite3_stmt* st) {
           // The slot is not checked against the size of `out`; it fits because the table holds
           // exactly the 1000 rows filled in above.
           SmsRecord& r = out[count++];
           r.id = static_cast<int32_t>(column_int(st, 0));
           r.mem_store = static_cast<int32_t>(column_int(st, 1));
           r.tag = static_cast<int32_t>(column_int(st, 2));
           auto text = [&](int c, char* dst, size_t cap) {
             const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
             if (t == nullptr) return;
             // Cuts the text to the field and leaves a byte for the terminator.
             size_t n = strnlen(t, cap - 1);
             std::memcpy(dst, t, n);
             dst[n] = '\0';
           };
           text(3, r.number, sizeof r.number);
           r.cc_ref = static_cast<uint16_t>(column_int(st, 4));
           r.cc_total = static_cast<uint16_t>(column_int(st, 5));
           r.cc_seq = static_cast<uint16_t>(column_int(st, 6));
           r.dcs = static_cast<int32_t>(column_int(st, 7));
           r.msg_ref = static_cast<uint8_t>(column_int(st, 8));
           text(9, r.year, sizeof r.year);
           text(10, r.month, sizeof r.month);
           text(11, r.day, sizeof r.day);
           text(12, r.hour, sizeof r.hour);
           text(13, r.minute, sizeof r.minute);
           text(14, r.second, sizeof r.second);
           text(15, r.time_zone, sizeof r.time_zone);
           // Needed in every round: bare_utf8 adds no terminator, and the slot still holds the
           // text of the round before.
           std::memset(r.content, 0, sizeof r.content);
           const char* hex = reinterpret_cast<const char*>(sqlite3_column_text(st, 16));
           if (hex != nullptr) bare_utf8(hex, units.data(), r.content, sizeof r.content);
           // Index1 to Index5 are columns 17 to 21 of the query, so a column added before them
           // shifts this base.
           for (int k = 0; k < 5; ++k) r.index[k] = static_cast<uint8_t>(column_int(st, 17 + k));
         });
    benchmark::DoNotOptimize(count);
  }
}
BENCHMARK(BM_GetAllMsgForVorn_Baseline)->Unit(benchmark::kMicrosecond);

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
