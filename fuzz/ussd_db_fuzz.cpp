// ussd.db filled with rows of any shape, then its reader, the record between guard
// bytes, and the writers that work on the row in place.
#include "common/paths.h"
#include "fuzz/support/fuzz_db.h"
#include "fuzz/support/records.h"
#include "nuv_ussd.h"

namespace {
nuvfuzz::FuzzDb* g_db = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nuvfuzz::root();
  if (nuv_ussd_db_create_all() != 0) nuvfuzz::finding("create_all");
  g_db = new nuvfuzz::FuzzDb(nuv::paths::kUssdDb);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_db == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  nuvfuzz::FuzzInput in(data, size);
  g_db->clear({"ussd"});
  g_db->fill("ussd", 5, in, 6);
  {
    nuvfuzz::Guarded id(sizeof(int32_t));
    nuvfuzz::Records<UssdRecord> rec(1);
    int r = NUV_USSD_GetUssdContent_For_Vorn(static_cast<int32_t*>(id.data()), rec.data());
    id.check();
    rec.check();
    NUVFUZZ_CHECK(r == 0 || r == 1);
    NUVFUZZ_TERMINATED(rec[0], data);
  }
  if (in.flag()) {
    UssdRecord r;
    std::memset(&r, 0x42, sizeof r);  // data without a terminating zero
    (void)nuv_ussd_db_update_data(&r);
  }
  if (in.flag()) (void)nuv_ussd_db_set_result_status(in.integral<int32_t>());
  return 0;
}
