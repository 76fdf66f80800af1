// The fault table's rows of USSD: ussd.db's access layer, table and row, and the
// client's commands and reader.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/paths.h"
#include "nuv_ussd.h"
#include "tests/fault/harness/fault_table.h"
#include "tests/fault/harness/rows.h"
#include "tests/support/sql.h"

namespace nuvfault {
namespace {

// Starting state for the database rows of the table. Two rows with different values let a case
// show which one was read, and let a reset show that both old ones are gone.
void ussd_db_with_row(const nuvtest::TempRoot& root) {
  created_with(nuv_ussd_db_create_all, root.ussd_db(),
               "INSERT INTO ussd (Result, Error, Action, Data) VALUES (1, 0, NULL, 'old'),"
               " (2, 5, 1, 'Your balance is 5 EUR')");
}

}  // namespace

void add_ussd_rows(std::vector<FaultCase>& t) {
  // The INSERT and the SELECT give the access layer one statement that changes the database and
  // one that only reads it.
  add_access_layer(t, {"nuv_ussd_db", "nuv_ussd_db_open_exec_sql", nuv::paths::kUssdDb,
                       ussd_db_with_row, nuv_ussd_db_open, nuv_ussd_db_close, nuv_ussd_db_exec_sql,
                       nuv_ussd_db_open_exec_sql,
                       "INSERT INTO ussd (Result, Data) VALUES (3, 'x')", "SELECT Data FROM ussd"});
  // Starts from a database that already has the table and its rows, so creating must also cope
  // with existing content.
  add_create(t, "nuv_ussd_db_create_all", nuv_ussd_db_create_all, ussd_db_with_row, "ussd.db",
             {"ussd"});
  // Two statements in one transaction: a failure leaves the old rows, a success leaves
  // only the fresh one.
  add_row(t, "nuv_ussd_db_init_data", ussd_db_with_row, [] { return nuv_ussd_db_init_data(); }, 0, {1},
          Trace::kStatement);
  // The record is built inside the lambda, so each run of the case starts from the same values.
  // The numbers after the call are the result on success, 0, and the results allowed on failure,
  // {1}.
  add_row(t, "nuv_ussd_db_update_data", ussd_db_with_row, [] {
    UssdRecord r;
    std::memset(&r, 0, sizeof r);
    r.result = 4;
    r.error = 1;
    r.action = 2;
    std::snprintf(r.data, sizeof r.data, "%s", "*100# answered");
    return nuv_ussd_db_update_data(&r);
  }, 0, {1}, Trace::kStatement);
  add_row(t, "nuv_ussd_db_set_result_status", ussd_db_with_row,
          [] { return nuv_ussd_db_set_result_status(6); }, 0, {1}, Trace::kStatement);
  // Needs no database, hence the null setup. The free function is passed along so that a buffer
  // obtained can be given back.
  add_row(t, "NUV_USSD_GetCmdBuf", nullptr,
          cmd_buf_call<UssdCmdBuf>(NUV_USSD_GetCmdBuf, NUV_USSD_FreeCmdBuf), 0, {1}, Trace::kReadOnly);
  struct Cmd {
    const char* name;
    int (*fn)(const UssdRequest*) noexcept;
  };
  for (const Cmd& cmd : {Cmd{"NUV_USSD_Orig_Ussd", NUV_USSD_Orig_Ussd}, Cmd{"NUV_USSD_Ans_Ussd", NUV_USSD_Ans_Ussd}}) {
    // Copied out of the loop variable because the stored lambda is called long after cmd and its
    // list are gone.
    auto fn = cmd.fn;
    add_row(t, cmd.name, nullptr, with_peer(nuv::paths::kUssdSocket, [fn] {
      UssdRequest req;
      std::memset(&req, 0x31, sizeof req);
      return fn(&req);
    }), 0, {1}, Trace::kReadOnly);
  }
  // Kept out of the loop above because cancel takes no request.
  add_row(t, "NUV_USSD_Cancel_Ussd", nullptr,
          with_peer(nuv::paths::kUssdSocket, [] { return NUV_USSD_Cancel_Ussd(); }), 0, {1},
          Trace::kReadOnly);
  {
    // The call and the output function share these two objects. Shared pointers keep them alive in
    // the table after this function has returned.
    auto id = std::make_shared<int32_t>();
    auto rec = std::make_shared<UssdRecord>();
    // Here 1 is success and 0 is failure, the reverse of the other rows.
    FaultCase* c = add_row(t, "NUV_USSD_GetUssdContent_For_Vorn", ussd_db_with_row, [id, rec] {
      *id = -5;
      // Refilled on each run, so that output left by an earlier run cannot pass for a new result.
      std::memset(rec.get(), 0x41, sizeof *rec);
      rec->data[sizeof rec->data - 1] = '\0';
      return NUV_USSD_GetUssdContent_For_Vorn(id.get(), rec.get());
    }, 1, {0}, Trace::kReadOnly);
    // Joins the fields with slashes. A successful read shows Result 2 and Error 5 of the newer row
    // but keeps the filled action, since the reader does not fetch that column.
    c->output = [id, rec] {
      return std::to_string(*id) + "/" + std::to_string(rec->result) + "/" + std::to_string(rec->error) +
             "/" + std::to_string(rec->action) + "/" + std::string(rec->data, ::strnlen(rec->data, sizeof rec->data));
    };
    // Four bytes of 0x41 read as an int32_t give 0x41414141 = 1094795585, and as text each byte is
    // an 'A'. The last data byte is the terminating zero, hence one 'A' less than the size.
    std::string untouched_rec = "/1094795585/1094795585/1094795585/" + std::string(NUV_USSD_DATA_SIZE - 1, 'A');
    c->untouched = "-5" + untouched_rec;
    c->other_outputs = {"0" + untouched_rec};  // no row found: the id reads 0
  }
}

}  // namespace nuvfault
