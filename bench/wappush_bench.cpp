// The OMA DM hand-off of a 5-segment push of 400 bytes per segment, against bare SQLite
// running the same query and a plain hexadecimal decode.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/support/bench_root.h"
#include "bench/support/counted.h"
#include "nuv_wms_db.h"

namespace {

constexpr int kRef = 7;
constexpr int kSegments = 5;
constexpr int kSegmentBytes = 400;

void store_push(const std::string& db_path) {
  sqlite3* db = nullptr;
  sqlite3_open(db_path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO wappush (Number, Cc_Ref, Cc_Total, Cc_Seq, Push_len, Content) "
                     "VALUES ('+4912', ?, ?, ?, ?, ?)",
                     -1, &st, nullptr);
  // Stored last segment first, so the query's ordering does work.
  for (int seq = kSegments; seq >= 1; --seq) {
    std::string hex;
    for (int i = 0; i < kSegmentBytes; ++i) {
      static const char kDigits[] = "0123456789ABCDEF";
      // The seq * 31 offset starts each segment's pattern at another byte, and the mask keeps it
      // in 0 to 255. Segment 5 at i = 200 gives 355, masked to 99, written as "63".
      int b = (seq * 31 + i) & 0xFF;
      hex += kDigits[b >> 4];
      hex += kDigits[b & 15];
    }
    sqlite3_bind_int(st, 1, kRef);
    sqlite3_bind_int(st, 2, kSegments);
    sqlite3_bind_int(st, 3, seq);
    sqlite3_bind_int(st, 4, kSegmentBytes);
    // SQLITE_TRANSIENT makes SQLite take its own copy, since hex is destroyed at the end of this
    // pass while the binding outlives it.
    sqlite3_bind_text(st, 5, hex.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
}

void BM_WappushHandoff(benchmark::State& state) {
  nuvbench::BenchRoot root;
  store_push(root.sms_db());
  static uint8_t out[NUV_WAPPUSH_MAX_BYTES];
  for (auto _ : state) {
    nuvbench::Counted counted;
    uint16_t len = 0;
    benchmark::DoNotOptimize(nuv_wms_db_get_wappush_content_send_to_omadm(kRef, &len, out));
    // Five segments of 400 bytes must come back as 2000, so a partial hand-off is reported as an
    // error instead of a timing.
    if (len != kSegments * kSegmentBytes) state.SkipWithError("wrong length");
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WappushHandoff);

int nibble(char c) {
  // Expects a hexadecimal digit. Digits sort below letters in ASCII, and OR with 0x20 folds upper
  // case to lower, so 'B' becomes 'b' and gives 1 + 10 = 11.
  return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

void BM_WappushHandoff_Baseline(benchmark::State& state) {
  nuvbench::BenchRoot root;
  store_push(root.sms_db());
  std::string path = root.sms_db();
  static uint8_t out[NUV_WAPPUSH_MAX_BYTES];
  for (auto _ : state) {
    nuvbench::Counted counted;
    // Opening and preparing sit inside the loop, so every pass pays for a new connection as well
    // as for the query and the decode.
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT Cc_Seq, Push_len, Content FROM wappush WHERE Cc_Ref = ? ORDER BY "
                       "Cc_Seq ASC",
                       -1, &st, nullptr);
    sqlite3_bind_int(st, 1, kRef);
    size_t pos = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
      const char* len_text = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      long n = len_text != nullptr ? std::strtol(len_text, nullptr, 10) : 0;
      const char* hex = reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
      // Two characters make one byte; the decode ends after n bytes or where the text runs out,
      // whichever comes first.
      for (long i = 0; i < n && hex != nullptr && hex[2 * i] != '\0'; ++i) {
        out[pos + static_cast<size_t>(i)] =
            static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
      }
      // Moves on by the declared length, so the five rows start at 0, 400, 800, 1200 and 1600 and
      // leave pos at 2000.
      pos += static_cast<size_t>(n);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (pos != kSegments * kSegmentBytes) state.SkipWithError("wrong length");
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_WappushHandoff_Baseline);

}  // namespace
