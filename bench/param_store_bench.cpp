// The parameter store and a state poll against bare SQLite doing the same opens,
// statements and closes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <string>

#include "bench/support/bench_root.h"
#include "bench/support/counted.h"
#include "common/names.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"

namespace {

constexpr int kNoFlag = -1;

// The loop of every benchmark here: a fresh root in which sms_send_flag holds `flag`
// (unless kNoFlag), and `call(path of sms.db)` measured once per iteration.
template <class Call>
void measure(benchmark::State& state, int32_t flag, Call call) {
  nuvbench::BenchRoot root;
  if (flag != kNoFlag) nuv_wms_db_set_cfg_param_integer(nuv::names::kSmsSendFlag, flag);
  const std::string path = root.sms_db();
  for (auto _ : state) {
    nuvbench::Counted counted;
    call(path);
  }
}

// Bare SQLite running one statement on `db` with the name bound first and `value` (when
// `with_value`) second, stepping through its rows.
void bare_statement(sqlite3* db, const char* sql, bool with_value, int32_t value) {
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
  sqlite3_bind_text(st, 1, nuv::names::kSmsSendFlag, -1, SQLITE_STATIC);
  if (with_value) sqlite3_bind_int(st, 2, value);
  while (sqlite3_step(st) == SQLITE_ROW) {
  }
  sqlite3_finalize(st);
}

// Bare SQLite reading the flag: one open, the query, one close.
int32_t bare_read_flag(const std::string& path) {
  int32_t v = 0;
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT Param_Integer_Value FROM param WHERE Param_Name = ?", -1, &st,
                     nullptr);
  sqlite3_bind_text(st, 1, nuv::names::kSmsSendFlag, -1, SQLITE_STATIC);
  while (sqlite3_step(st) == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(st, 0);
    if (t != nullptr) v = static_cast<int32_t>(strtoll(reinterpret_cast<const char*>(t), nullptr, 10));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return v;
}

void BM_SetParamInteger(benchmark::State& state) {
  int32_t v = 0;
  measure(state, kNoFlag, [&](const std::string&) {
    benchmark::DoNotOptimize(nuv_wms_db_set_cfg_param_integer(nuv::names::kSmsSendFlag, ++v));
  });
}
BENCHMARK(BM_SetParamInteger);

// Bare SQLite doing what a set does: on one connection, the delete and the insert of the
// name in one immediate transaction.
void BM_SetParamInteger_Baseline(benchmark::State& state) {
  int32_t v = 0;
  measure(state, kNoFlag, [&](const std::string& path) {
    ++v;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    bare_statement(db, "DELETE FROM param WHERE Param_Name = ?", false, v);
    bare_statement(db, "INSERT INTO param (Param_Name, Param_Integer_Value) VALUES (?, ?)", true, v);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  });
}
BENCHMARK(BM_SetParamInteger_Baseline);

void BM_GetParamInteger(benchmark::State& state) {
  measure(state, 2, [](const std::string&) {
    int32_t v = 0;
    nuv_wms_db_get_cfg_param_integer(nuv::names::kSmsSendFlag, &v);
    benchmark::DoNotOptimize(v);
  });
}
BENCHMARK(BM_GetParamInteger);

void BM_GetParamInteger_Baseline(benchmark::State& state) {
  measure(state, 2, [](const std::string& path) { benchmark::DoNotOptimize(bare_read_flag(path)); });
}
BENCHMARK(BM_GetParamInteger_Baseline);

// A poll of an operation that is still in progress (flag 1, which is read and left):
// what a client polling the send state pays per call.
void BM_PollSendState(benchmark::State& state) {
  measure(state, 1, [](const std::string&) {
    uint8_t ok = 0, failed = 0;
    benchmark::DoNotOptimize(NUV_SMS_GetSendSmsState(&ok, &failed));
  });
}
BENCHMARK(BM_PollSendState);

// Bare SQLite reading the flag: what the poll costs at the least.
void BM_PollSendState_Baseline(benchmark::State& state) {
  measure(state, 1, [](const std::string& path) { benchmark::DoNotOptimize(bare_read_flag(path)); });
}
BENCHMARK(BM_PollSendState_Baseline);

}  // namespace
