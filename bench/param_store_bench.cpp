// The parameter store and a state poll against bare SQLite doing the same opens,
// statements and closes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include "bench/support/bench_root.h"
#include "bench/support/counted.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"

namespace {

void BM_SetParamInteger(benchmark::State& state) {
  nuvbench::BenchRoot root;
  int32_t v = 0;
  for (auto _ : state) {
    nuvbench::Counted counted;
    benchmark::DoNotOptimize(nuv_wms_db_set_cfg_param_integer("sms_send_flag", ++v));
  }
}
BENCHMARK(BM_SetParamInteger);

// Bare SQLite doing what a set does: on one connection, the delete and the insert of the
// name in one immediate transaction.
void BM_SetParamInteger_Baseline(benchmark::State& state) {
  nuvbench::BenchRoot root;
  std::string path = root.sms_db();
  int32_t v = 0;
  auto run = [&](sqlite3* db, const char* sql, bool with_value) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    sqlite3_bind_text(st, 1, "sms_send_flag", -1, SQLITE_STATIC);
    if (with_value) sqlite3_bind_int(st, 2, v);
    while (sqlite3_step(st) == SQLITE_ROW) {
    }
    sqlite3_finalize(st);
  };
  for (auto _ : state) {
    nuvbench::Counted counted;
    ++v;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    run(db, "DELETE FROM param WHERE Param_Name = ?", false);
    run(db, "INSERT INTO param (Param_Name, Param_Integer_Value) VALUES (?, ?)", true);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}
BENCHMARK(BM_SetParamInteger_Baseline);

void BM_GetParamInteger(benchmark::State& state) {
  nuvbench::BenchRoot root;
  nuv_wms_db_set_cfg_param_integer("sms_send_flag", 2);
  for (auto _ : state) {
    nuvbench::Counted counted;
    int32_t v = 0;
    nuv_wms_db_get_cfg_param_integer("sms_send_flag", &v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_GetParamInteger);

void BM_GetParamInteger_Baseline(benchmark::State& state) {
  nuvbench::BenchRoot root;
  nuv_wms_db_set_cfg_param_integer("sms_send_flag", 2);
  std::string path = root.sms_db();
  for (auto _ : state) {
    nuvbench::Counted counted;
    int32_t v = 0;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Param_Integer_Value FROM param WHERE Param_Name = ?", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, "sms_send_flag", -1, SQLITE_STATIC);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      if (t != nullptr) v = static_cast<int32_t>(strtoll(reinterpret_cast<const char*>(t), nullptr, 10));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_GetParamInteger_Baseline);

// A poll of an operation that is still in progress (flag 1, which is read and left):
// what a client polling the send state pays per call.
void BM_PollSendState(benchmark::State& state) {
  nuvbench::BenchRoot root;
  nuv_wms_db_set_cfg_param_integer("sms_send_flag", 1);
  for (auto _ : state) {
    nuvbench::Counted counted;
    uint8_t ok = 0, failed = 0;
    benchmark::DoNotOptimize(NUV_SMS_GetSendSmsState(&ok, &failed));
  }
}
BENCHMARK(BM_PollSendState);

// Bare SQLite reading the flag: one open, the query, one close.
void BM_PollSendState_Baseline(benchmark::State& state) {
  nuvbench::BenchRoot root;
  nuv_wms_db_set_cfg_param_integer("sms_send_flag", 1);
  std::string path = root.sms_db();
  for (auto _ : state) {
    nuvbench::Counted counted;
    int32_t v = 0;
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT Param_Integer_Value FROM param WHERE Param_Name = ?", -1, &st,
                       nullptr);
    sqlite3_bind_text(st, 1, "sms_send_flag", -1, SQLITE_STATIC);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      if (t != nullptr) v = static_cast<int32_t>(strtoll(reinterpret_cast<const char*>(t), nullptr, 10));
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_PollSendState_Baseline);

}  // namespace
