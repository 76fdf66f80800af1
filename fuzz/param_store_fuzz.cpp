// The param table of sms.db filled with rows of any shape, then every reader of it:
// the integer and text getters (text into a guarded 35-byte buffer) and the row count
// of a table whose name the input chooses (it is written into the statement as a
// quoted identifier).
#include <sqlite3.h>

#include "common/names.h"
#include "common/paths.h"
#include "fuzz/support/fuzz_db.h"
#include "nuv_wms_db.h"

namespace {

nuvfuzz::FuzzDb* g_db = nullptr;

const char* const kNames[] = {nuv::names::kSmsSendFlag,  "sms_sca", nuv::names::kSmsReadyFlag,
                              nuv::names::kNvCapNumFlag, "",        "x"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  nuvfuzz::root();
  if (nuv_wms_db_create_all() != 0) nuvfuzz::finding("create_all");
  g_db = new nuvfuzz::FuzzDb(nuv::paths::kSmsDb);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_db == nullptr) LLVMFuzzerInitialize(nullptr, nullptr);
  nuvfuzz::FuzzInput in(data, size);
  g_db->clear({"param"});
  // Rows whose name is one the readers ask for, or any text.
  g_db->fill("param", 4, in, 8);
  if (in.flag()) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g_db->handle(), "UPDATE param SET Param_Name = ? WHERE Id % 2 = 0", -1, &st,
                       nullptr);
    const char* n = kNames[in.choice(sizeof kNames / sizeof kNames[0])];
    sqlite3_bind_text(st, 1, n, -1, SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_finalize(st);
  }
  for (int i = 0; i < 3 && !in.empty(); ++i) {
    std::string name = in.flag() ? kNames[in.choice(sizeof kNames / sizeof kNames[0])] : in.text(64);
    int32_t value = 0x5A5A5A5A;
    int rc = nuv_wms_db_get_cfg_param_integer(name.c_str(), &value);
    NUVFUZZ_CHECK(rc == 0 || rc == 1);
    nuvfuzz::Guarded text(NUV_PARAM_TEXT_SIZE);
    rc = nuv_wms_db_get_cfg_param_string(name.c_str(), text.chars());
    NUVFUZZ_CHECK(rc == 0 || rc == 1);
    text.check();
    // Untouched (no value) or a terminated text of at most 34 characters.
    if (static_cast<unsigned char>(text.chars()[0]) != 0xCC) {
      nuvfuzz::check_terminated(text.chars(), text.size(), "text parameter");
    }
  }
  std::string table = in.flag() ? std::string("param") : in.text(128);
  int count = nuv_wms_db_has_para(table.c_str());
  NUVFUZZ_CHECK(count >= 0);
  if (table == "param") {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(g_db->handle(), "SELECT count(*) FROM param", -1, &st, nullptr);
    NUVFUZZ_CHECK(sqlite3_step(st) == SQLITE_ROW);
    NUVFUZZ_CHECK(count == sqlite3_column_int(st, 0));
    sqlite3_finalize(st);
  }
  return 0;
}
