// pbm.db filled with rows of any shape, then every reader of it: both record lists (the
// SIM list into an array of exactly the capacity the SIM parameters report), the lookup,
// the count, the parameter readers of the client; outputs between guard bytes.
#include <sqlite3.h>

#include "common/names.h"
#include "common/paths.h"
#include "fuzz/support/fuzz_db.h"
#include "fuzz/support/records.h"
#include "nuv_pbm.h"

namespace {
nuvfuzz::FuzzDb* g_db = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nuvfuzz::root();
  if (nuv_wms_pbm_db_create_all() != 0) nuvfuzz::finding("create_all");
  g_db = new nuvfuzz::FuzzDb(nuv::paths::kPbmDb);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_db == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  nuvfuzz::FuzzInput in(data, size);
  g_db->clear({"pbm", "pbm_param"});
  g_db->fill("pbm", 12, in, 20);
  g_db->fill("pbm_param", 4, in, 10);
  // The capacity of the SIM phonebook: any value, or none.
  if (in.flag()) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g_db->handle(),
                       "INSERT INTO pbm_param (Param_Name, Param_Integer_Value) VALUES (?, ?)", -1,
                       &st, nullptr);
    sqlite3_bind_text(st, 1, nuv::names::kPbmSimCap, -1, SQLITE_STATIC);
    sqlite3_bind_int64(st, 2, in.flag() ? in.byte() % 12 : in.integral<int64_t>());
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  int32_t store = in.byte() % 4;
  (void)nuv_wms_pbm_db_find_by_mem_store_and_index(store, in.byte() % 8);
  (void)nuv_wms_pbm_db_get_pbm_num(store);
  {
    nuvfuzz::Records<PbmRecord> nv(NUV_PBM_NV_CAPACITY);
    uint16_t n = in.flag() ? nuv_wms_pbm_db_get_nv_pbm_data(nv.data()) : NUV_PBM_GetNvRecordList(nv.data());
    nv.check();
    NUVFUZZ_CHECK(n <= NUV_PBM_NV_CAPACITY);
    for (uint16_t i = 0; i < n; ++i) nuvfuzz::check_record(nv[i]);
  }
  {
    PbmSimParam param;
    std::memset(&param, 0, sizeof param);
    int r = NUV_PBM_GetSimParam(&param);
    NUVFUZZ_CHECK(r == 2 || r == 3);
    nuvfuzz::Records<PbmSimRecord> sim(param.max_records);
    uint16_t n = in.flag() ? nuv_wms_pbm_db_get_sim_pbm_data(param.max_records > 0 ? sim.data() : nullptr)
                           : NUV_PBM_GetSimRecordList(param.max_records > 0 ? sim.data() : nullptr);
    sim.check();
    NUVFUZZ_CHECK(n <= param.max_records);
    for (uint16_t i = 0; i < n; ++i) nuvfuzz::check_record(sim[i]);
  }
  (void)nuv_pbm_isPbmPrepared();
  (void)NUV_PBM_GetWriteRecordState();
  (void)NUV_PBM_GetDeleteRecordState();
  {
    nuvfuzz::Guarded number(NUV_PARAM_TEXT_SIZE, 0);
    (void)NUV_PBM_GetMSISDN(number.chars());
    number.check();
    nuvfuzz::check_terminated(number.chars(), number.size(), "msisdn");
    nuvfuzz::Guarded text(NUV_PARAM_TEXT_SIZE, 0);
    (void)nuv_wms_pbm_db_get_cfg_param_string(
        in.flag() ? nuv::names::kPbmReadyFlag : nuv::names::kMsisdnNum, text.chars());
    text.check();
  }
  // A write over what is there: the lookup reads the fuzzed rows.
  if (in.flag()) {
    PbmRecord r;
    std::memset(&r, 0x41, sizeof r);  // texts without a terminating zero
    r.mem_store = store;
    r.sim_index = in.byte() % 8;
    (void)nuv_wms_pbm_db_write_data(&r);
  }
  return 0;
}
