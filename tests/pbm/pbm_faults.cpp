// The fault table's rows of the phonebook: pbm.db's access layer, tables, parameter
// store and entries, and the client's commands and state.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/paths.h"
#include "nuv_pbm.h"
#include "tests/fault/harness/fault_table.h"
#include "tests/fault/harness/rows.h"
#include "tests/support/sql.h"

namespace nuvfault {
namespace {

// The Ids follow insertion order, and the row expectations below are built on these counts: two
// entries in store 1, one each in stores 2 and 3, which both count as SIM. Bert is the second row
// inserted, so a lookup of store 1, index 2 gives Id 2. Adding, removing or reordering an entry
// changes several expected results. pbm_write_flag has two rows, 1 and then 2, and the state row
// expects the later value.
void pbm_db_with_entries(const nuvtest::TempRoot& root) {
  created_with(nuv_wms_pbm_db_create_all, root.pbm_db(),
               "INSERT INTO pbm (simIndex, Mem_Store, Name, Number, Type, Anr, Email) VALUES"
               " (1, 1, 'Anna', '+4911', 129, '+4912', 'anna@example.org'),"
               " (2, 1, 'Bert', '+4921', 145, NULL, NULL),"
               " (1, 2, 'Sim One', '+4931', 129, NULL, NULL),"
               " (2, 3, 'Sim Two', '+4941', 129, NULL, NULL);"
               "INSERT INTO pbm_param (Param_Name, Param_Integer_Value, Param_String_Value) VALUES"
               " ('pbm_sim_cap', 10, NULL), ('sim_num_max_len', 20, NULL),"
               " ('sim_name_max_len', 14, NULL), ('pbm_ready_flag', NULL, 'TRUE'),"
               " ('get_msisdn_flag', 3, NULL), ('msisdn_num', NULL, '+4915112345'),"
               " ('pbm_write_flag', 1, NULL), ('pbm_write_flag', 2, NULL),"
               " ('pbm_delete_flag', 3, NULL),"
               " ('pbm_text', NULL, '+49301234'),"
               " ('pbm_long', NULL, '0123456789012345678901234567890123456789')");
}

// Zeroing comes first so that the fields not set here hold empty texts and zeros instead of stack
// contents. The number is made from the index, so index 7 gives "+49177". snprintf cuts an
// overlong name and still terminates it.
PbmRecord pbm_entry(int32_t store, int32_t index, const char* name) {
  PbmRecord r;
  std::memset(&r, 0, sizeof r);
  r.mem_store = store;
  r.sim_index = index;
  std::snprintf(r.name, sizeof r.name, "%s", name);
  std::snprintf(r.number, sizeof r.number, "+4917%d", index);
  std::snprintf(r.email, sizeof r.email, "%s@example.org", name);
  r.type = 129;
  return r;
}

// The row of a list reader that fills `n` records.
template <class Rec>
void add_list(std::vector<FaultCase>& t, const char* name, size_t n, int ok,
              uint16_t (*fn)(Rec*) noexcept) {
  // Shared ownership keeps the array alive after this function returns, because the row's call and
  // its output check run later and both need it.
  auto arr = std::make_shared<GuardedArray<Rec>>(n);
  std::vector<int> failures;
  for (int i = 0; i < ok; ++i) failures.push_back(i);  // a read cut short gives fewer
  // The array is reset at the start of the call, so records left by an earlier run cannot pass for
  // the result of this one. The returned pointer is used up before another row is added, since a
  // vector may move its elements when it grows.
  FaultCase* c = add_row(t, name, pbm_db_with_entries, [arr, fn] {
    arr->reset();
    return static_cast<int>(fn(arr->data()));
  }, ok, failures, Trace::kReadOnly);
  output_of(c, arr);
  // Records filled before a failure may stay in the array, so its contents after a failed call are
  // not held to one expected value.
  c->output_on_failure_any = true;
}

}  // namespace

void add_pbm_rows(std::vector<FaultCase>& t) {
  // Index 9 is not among the starting entries, so the write statement adds a row of its own. The
  // last statement is its read-only counterpart.
  add_access_layer(t, {"nuv_pbm_db", "nuv_wms_pbm_db_open_exec_sql", nuv::paths::kPbmDb,
                       pbm_db_with_entries, nuv_pbm_db_open, nuv_pbm_db_close, nuv_pbm_db_exec_sql,
                       nuv_wms_pbm_db_open_exec_sql,
                       "INSERT INTO pbm (simIndex, Mem_Store, Name) VALUES (9, 1, 'x')",
                       "SELECT Name FROM pbm"});
  add_create(t, "nuv_wms_pbm_db_create_all", nuv_wms_pbm_db_create_all, pbm_db_with_entries,
             "pbm.db", {"pbm", "pbm_param"});
  // The three names must exist in the starting parameters: an integer with two rows, a short text
  // and a text of 40 characters.
  add_param_rows(t, {"nuv_wms_pbm_db", "pbm.db:pbm_param", pbm_db_with_entries, "pbm_write_flag",
                     "pbm_text", "pbm_long", nuv_wms_pbm_db_get_cfg_param_integer,
                     nuv_wms_pbm_db_get_cfg_param_string, nuv_wms_pbm_db_set_cfg_param_integer,
                     nuv_wms_pbm_db_set_cfg_param_string});
  // Store 1, index 2 is Bert, whose Id is 2. The value -1 stands for both "not found" and "could
  // not look".
  add_row(t, "nuv_wms_pbm_db_find_by_mem_store_and_index", pbm_db_with_entries,
          [] { return nuv_wms_pbm_db_find_by_mem_store_and_index(1, 2); }, 2, {-1}, Trace::kReadOnly);
  struct Write {
    const char* name;
    PbmRecord record;
  };
  // The store and index decide which path a write takes. (1, 2) and (2, 1) are in the starting
  // entries and lead to an update; (1, 7) and (2, 5) are not and lead to an insert.
  for (const Write& w : {Write{"nuv_wms_pbm_db_write_data_nv_update", pbm_entry(1, 2, "Berta")},
                         Write{"nuv_wms_pbm_db_write_data_nv_insert", pbm_entry(1, 7, "Carl")},
                         Write{"nuv_wms_pbm_db_write_data_sim_update", pbm_entry(2, 1, "Sim Uno")},
                         Write{"nuv_wms_pbm_db_write_data_sim_insert", pbm_entry(2, 5, "Sim Five")}}) {
    // The call captures its own copy because it runs after this loop, when the list that w refers
    // to is gone.
    PbmRecord r = w.record;
    add_row(t, w.name, pbm_db_with_entries, [r] { return nuv_wms_pbm_db_write_data(&r); }, 0, {1},
            Trace::kStatement);
  }
  add_row(t, "nuv_wms_pbm_db_delete_pbm_data", pbm_db_with_entries,
          [] { return nuv_wms_pbm_db_delete_pbm_data(1, 1); }, 0, {1}, Trace::kStatement);
  add_row(t, "nuv_wms_pbm_db_delete_by_mem_store", pbm_db_with_entries,
          [] { return nuv_wms_pbm_db_delete_by_mem_store(1); }, 0, {1}, Trace::kStatement);
  // A failed count reads as 0, the same as an empty store; the starting entries give 2.
  add_row(t, "nuv_wms_pbm_db_get_pbm_num", pbm_db_with_entries,
          [] { return nuv_wms_pbm_db_get_pbm_num(1); }, 2, {0}, Trace::kReadOnly);
  add_list<PbmRecord>(t, "nuv_wms_pbm_db_get_nv_pbm_data", NUV_PBM_NV_CAPACITY, 2,
                      nuv_wms_pbm_db_get_nv_pbm_data);
  // Ten records match the starting pbm_sim_cap of 10. The reader gets no length and bounds itself
  // by that parameter, so the array must not be smaller than it. The two results are the entries
  // of stores 2 and 3.
  add_list<PbmSimRecord>(t, "nuv_wms_pbm_db_get_sim_pbm_data", 10, 2, nuv_wms_pbm_db_get_sim_pbm_data);
  add_list<PbmRecord>(t, "NUV_PBM_GetNvRecordList", NUV_PBM_NV_CAPACITY, 2, NUV_PBM_GetNvRecordList);
  add_list<PbmSimRecord>(t, "NUV_PBM_GetSimRecordList", 10, 2, NUV_PBM_GetSimRecordList);

  // The client.
  add_row(t, "NUV_PBM_GetCmdBuf", nullptr, cmd_buf_call<PbmCmdBuf>(NUV_PBM_GetCmdBuf, NUV_PBM_FreeCmdBuf),
          0, {1}, Trace::kReadOnly);
  add_row(t, "NUV_PBM_CmdInit", pbm_db_with_entries,
          with_peer(nuv::paths::kPbmSocket, [] { return static_cast<int>(NUV_PBM_CmdInit()); }), 0, {1},
          Trace::kReadOnly);
  // The commands write their flag without examining the write: any state of the flag's
  // rows may remain, nothing else may change.
  auto command = [&t](const char* name, const char* flag, std::function<int()> call) {
    // The custom check accepts a difference in the pbm_param rows of the named flag only, so a
    // changed entry or another changed parameter fails the row.
    add_row(t, name, pbm_db_with_entries, with_peer(nuv::paths::kPbmSocket, std::move(call)), 0, {1},
            Trace::kCustom)->trace_ok = only_params({flag}, "pbm.db:pbm_param");
  };
  command("NUV_PBM_WriteRecord", "pbm_write_flag", [] {
    PbmRecord r = pbm_entry(1, 3, "Dora");
    return NUV_PBM_WriteRecord(&r);
  });
  command("NUV_PBM_DeleteRecord", "pbm_delete_flag", [] {
    PbmDeleteRequest req;
    // Filling the whole request gives each byte a fixed value, so none of the fields is
    // indeterminate.
    std::memset(&req, 0x11, sizeof req);
    return NUV_PBM_DeleteRecord(&req);
  });
  // The state functions return the flag they read (1 when it cannot be read, also when
  // the file stays locked; never 0 for a flag that holds an outcome) and clear 2 and 3
  // without examining the write.
  auto state = [&t](const char* name, const char* flag, int ok, int (*fn)() noexcept) {
    add_row(t, name, pbm_db_with_entries, [fn] { return fn(); }, ok, {1}, Trace::kCustom)->trace_ok =
        only_params({flag}, "pbm.db:pbm_param");
  };
  state("NUV_PBM_GetWriteRecordState", "pbm_write_flag", 2, NUV_PBM_GetWriteRecordState);
  state("NUV_PBM_GetDeleteRecordState", "pbm_delete_flag", 3, NUV_PBM_GetDeleteRecordState);
  {
    auto param = std::make_shared<PbmSimParam>();
    // Each run starts from 0xEE bytes, which makes an unwritten field recognisable: a 16-bit field
    // reads 0xEEEE = 61166 and an 8-bit one 0xEE = 238. Success is 2 and failure is 3.
    FaultCase* c = add_row(t, "NUV_PBM_GetSimParam", pbm_db_with_entries, [param] {
      std::memset(param.get(), 0xEE, sizeof *param);
      return NUV_PBM_GetSimParam(param.get());
    }, 2, {3}, Trace::kReadOnly);
    c->output = [param] {
      return std::to_string(param->reserved) + "/" + std::to_string(param->max_records) + "/" +
             std::to_string(param->max_number_len) + "/" + std::to_string(param->max_name_len);
    };
    c->untouched = "61166/61166/238/238";
    // A busy read finds nothing and reads as 0.
    for (const char* o : {"61166/0/20/14", "61166/10/0/14", "61166/10/20/0", "61166/0/0/14",
                          "61166/0/20/0", "61166/10/0/0", "61166/0/0/0"}) {
      // The full answer is 61166/10/20/14. The seven alternatives are the ways in which at least
      // one of the three limits reads as 0 (2*2*2 - 1 = 7). The first number stays 61166
      // throughout because the call leaves that field alone.
      c->other_outputs.push_back(o);
    }
    c->output_on_failure_any = true;  // fields read before the failure stay written
  }
  {
    auto value = std::make_shared<uint16_t>();
    // No starting database and no permitted failure value: the call has to answer 2 under whatever
    // fault is set. The 7 stored before each call shows that the caller's value is left alone.
    FaultCase* c = add_row(t, "NUV_PBM_GetNvParam", nullptr, [value] {
      *value = 7;
      return NUV_PBM_GetNvParam(value.get());
    }, 2, {}, Trace::kReadOnly);
    c->output = [value] { return std::to_string(*value); };
    c->untouched = "7";
  }
  // The starting pbm_ready_flag is the text 'TRUE', which gives 1. A flag that cannot be read
  // counts as not ready.
  add_row(t, "nuv_pbm_isPbmPrepared", pbm_db_with_entries, [] { return nuv_pbm_isPbmPrepared(); }, 1,
          {0}, Trace::kReadOnly);
  {
    auto buf = std::make_shared<Guarded>(NUV_PARAM_TEXT_SIZE);
    // The buffer is reset for each run, so a number from an earlier run cannot be taken for this
    // one's. The call answers 1 on success and 0 on failure, the reverse of the database functions
    // above.
    FaultCase* c = add_row(t, "NUV_PBM_GetMSISDN", pbm_db_with_entries, [buf] {
      buf->reset();
      return NUV_PBM_GetMSISDN(buf->data());
    }, 1, {0}, Trace::kReadOnly);
    output_of(c, buf);
    // The number's read meeting a busy database finds nothing: an empty number.
    c->other_outputs = {""};
  }
}

}  // namespace nuvfault
