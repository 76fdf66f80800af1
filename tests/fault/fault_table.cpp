// The library's exported functions under faults, one row per function (and situation):
// the state the call starts from, the call, its success result, the results it may give
// on failure, and what a failure may leave behind. Families add their rows here.
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/paths.h"
#include "nuv_wms_db.h"
#include "tests/fault/harness/fault_table.h"
#include "tests/support/sql.h"

namespace nuvfault {
namespace {

using nuvtest::TempRoot;

// ---- Helpers for rows ------------------------------------------------------------------

std::string device(const char* fixed) { return nuv::paths::DevicePath(fixed).c_str(); }

// A caller's text buffer of `size` bytes between guard bytes, prefilled so that an
// untouched buffer is told from a written one.
class Guarded {
 public:
  explicit Guarded(size_t size) : size_(size), bytes_(size + 2 * kGuard) { reset(); }
  void reset() {
    std::memset(bytes_.data(), 0xA5, bytes_.size());
    std::memset(data(), 'Z', size_ - 1);
    data()[size_ - 1] = '\0';
  }
  char* data() { return bytes_.data() + kGuard; }
  // The buffer's text, or a complaint when a guard byte changed.
  std::string text() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (static_cast<unsigned char>(bytes_[i]) != 0xA5 ||
          static_cast<unsigned char>(bytes_[kGuard + size_ + i]) != 0xA5) {
        return "GUARD BYTES OVERWRITTEN";
      }
    }
    const char* d = bytes_.data() + kGuard;
    return std::string(d, ::strnlen(d, size_));
  }

 private:
  static constexpr size_t kGuard = 16;
  size_t size_;
  std::vector<char> bytes_;
};

// Opens sms.db for a call that takes a handle, outside the fault. Without a handle (the
// folder is missing) the function cannot be reached; the row then reports its failure.
bool open_for_call(sqlite3** db) {
  Pause pause;
  if (sqlite3_open_v2(device(nuv::paths::kSmsDb).c_str(), db, SQLITE_OPEN_READWRITE, nullptr) ==
      SQLITE_OK) {
    return true;
  }
  sqlite3_close(*db);
  return false;
}

bool is_param_row_of(const Row& r, const char* name) { return r.size() > 1 && r[1] == name; }

// sms.db with its tables and a few parameters (one name with two rows).
void sms_db_with_params(const TempRoot& root) {
  ASSERT_EQ(nuv_wms_db_create_all(), 0);
  nuvtest::sql_exec(root.sms_db(),
                    "INSERT INTO param (Param_Name, Param_Integer_Value, Param_String_Value) VALUES"
                    " ('sms_send_flag', 1, NULL), ('sms_sca', NULL, '+491712345678'),"
                    " ('sms_send_flag', 2, NULL),"
                    " ('long_text', NULL, '0123456789012345678901234567890123456789'),"
                    " ('sms_ready_flag', NULL, 'TRUE')");
}

// ---- Access layer ----------------------------------------------------------------------

void add_access_layer(std::vector<FaultCase>& t) {
  {
    auto handle = std::make_shared<sqlite3*>();
    FaultCase c;
    c.name = "nuv_db_open";
    c.setup = sms_db_with_params;
    c.call = [handle] {
      *handle = reinterpret_cast<sqlite3*>(0x1);
      int r = nuv_db_open(handle.get(), device(nuv::paths::kSmsDb).c_str());
      if (r == 0) {
        Pause pause;
        sqlite3_close(*handle);
      }
      return r;
    };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    c.output = [handle] { return std::string(*handle == reinterpret_cast<sqlite3*>(0x1) ? "untouched" : "handle"); };
    c.untouched = "untouched";
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_db_close";
    c.setup = sms_db_with_params;
    c.call = [] {
      sqlite3* db = nullptr;
      if (!open_for_call(&db)) return 1;
      int r = nuv_db_close(db);
      if (r != 0) {
        Pause pause;
        sqlite3_close(db);  // a refused close leaves the handle open
      }
      return r;
    };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_db_exec_sql";
    c.setup = sms_db_with_params;
    c.call = [] {
      sqlite3* db = nullptr;
      if (!open_for_call(&db)) return 1;
      int r = nuv_db_exec_sql(
          db, "INSERT INTO param (Param_Name, Param_Integer_Value) VALUES ('exec_flag', 7)",
          nullptr, nullptr);
      if (r == 0) {
        Pause pause;
        sqlite3_close(db);  // after a failure the function has closed it
      }
      return r;
    };
    c.failures = {1};
    t.push_back(c);
  }
  {
    auto rows = std::make_shared<int>();
    FaultCase c;
    c.name = "nuv_db_exec_sql_callback";
    c.setup = sms_db_with_params;
    c.call = [rows] {
      *rows = 0;
      sqlite3* db = nullptr;
      if (!open_for_call(&db)) return 1;
      int r = nuv_db_exec_sql(
          db, "SELECT Param_Name FROM param",
          [](void* ctx, int, char**, char**) {
            ++*static_cast<int*>(ctx);
            return 0;
          },
          rows.get());
      if (r == 0) {
        Pause pause;
        sqlite3_close(db);
      }
      return r;
    };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    c.output = [rows] { return std::to_string(*rows); };
    c.untouched = "0";
    c.output_on_failure_any = true;  // rows delivered before the failure
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_wms_db_open_exec_sql";
    c.setup = sms_db_with_params;
    c.call = [] {
      return nuv_wms_db_open_exec_sql(
          "INSERT INTO param (Param_Name, Param_String_Value) VALUES ('exec_text', 'x')", nullptr,
          nullptr);
    };
    c.failures = {1};
    t.push_back(c);
  }
}

// ---- sms.db schema and parameter store -------------------------------------------------

// After a failed create, the tables that exist are the first ones of the list, empty.
bool created_prefix(const Snapshot&, const Snapshot& after) {
  static const char* const kOrder[] = {"sms.db:sms", "sms.db:param", "sms.db:status_report",
                                       "sms.db:wappush"};
  bool gap = false;
  for (const char* t : kOrder) {
    auto it = after.tables.find(t);
    if (it == after.tables.end()) {
      gap = true;
    } else if (gap || !it->second.empty()) {
      return false;
    }
  }
  for (const auto& [name, rows] : after.tables) {
    if (name.rfind("sms.db:", 0) == 0 && name != "sms.db:sqlite_sequence" &&
        std::find_if(std::begin(kOrder), std::end(kOrder),
                     [&](const char* t) { return name == t; }) == std::end(kOrder)) {
      return false;
    }
  }
  return true;
}

void add_param_store(std::vector<FaultCase>& t) {
  {
    FaultCase c;
    c.name = "nuv_wms_db_create_all_new_file";
    c.call = [] { return nuv_wms_db_create_all(); };
    c.failures = {1};
    c.trace = Trace::kCustom;
    c.trace_ok = [](bool success, const Snapshot& before, const Snapshot& after, const Snapshot&) {
      return !success && created_prefix(before, after);
    };
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_wms_db_create_all_existing";
    c.setup = sms_db_with_params;
    c.call = [] { return nuv_wms_db_create_all(); };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  {
    auto value = std::make_shared<int32_t>();
    FaultCase c;
    c.name = "nuv_wms_db_get_cfg_param_integer";
    c.setup = sms_db_with_params;
    c.call = [value] {
      *value = -77;
      return nuv_wms_db_get_cfg_param_integer("sms_send_flag", value.get());
    };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    c.output = [value] { return std::to_string(*value); };
    c.untouched = "-77";
    t.push_back(c);
  }
  for (const char* name : {"sms_sca", "long_text"}) {
    auto buf = std::make_shared<Guarded>(NUV_PARAM_TEXT_SIZE);
    FaultCase c;
    c.name = std::string("nuv_wms_db_get_cfg_param_string_") + name;
    c.setup = sms_db_with_params;
    c.call = [buf, name] {
      buf->reset();
      return nuv_wms_db_get_cfg_param_string(name, buf->data());
    };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    c.output = [buf] { return buf->text(); };
    c.untouched = std::string(NUV_PARAM_TEXT_SIZE - 1, 'Z');
    t.push_back(c);
  }
  // The setters run two statements, delete and insert, and the insert decides the
  // result: a failure may have deleted the name's rows, a success may have kept them.
  auto set_case = [&t](const char* fn, const char* name, std::function<int()> call) {
    FaultCase c;
    c.name = fn;
    c.setup = sms_db_with_params;
    c.call = std::move(call);
    c.failures = {1};
    c.trace = Trace::kCustom;
    c.trace_ok = [name](bool success, const Snapshot& before, const Snapshot& after,
                        const Snapshot& expected) {
      if (success) return after == with_last_row_of(before, expected, "sms.db:param");
      return after == without_rows(before, "sms.db:param",
                                   [name](const Row& r) { return is_param_row_of(r, name); });
    };
    t.push_back(c);
  };
  set_case("nuv_wms_db_set_cfg_param_integer", "sms_send_flag",
           [] { return nuv_wms_db_set_cfg_param_integer("sms_send_flag", 3); });
  set_case("nuv_wms_db_set_cfg_param_string", "sms_sca",
           [] { return nuv_wms_db_set_cfg_param_string("sms_sca", "+4930123456"); });
  auto one_statement = [&t](const char* fn, std::function<int()> call) {
    FaultCase c;
    c.name = fn;
    c.setup = sms_db_with_params;
    c.call = std::move(call);
    c.failures = {1};
    t.push_back(c);
  };
  one_statement("nuv_wms_db_insert_cfg_param_integer",
                [] { return nuv_wms_db_insert_cfg_param_integer("sms_send_flag", 4); });
  one_statement("nuv_wms_db_insert_cfg_param_string",
                [] { return nuv_wms_db_insert_cfg_param_string("sms_sca", "+33123"); });
  one_statement("nuv_wms_db_update_cfg_param_integer",
                [] { return nuv_wms_db_update_cfg_param_integer("sms_send_flag", 5); });
  one_statement("nuv_wms_db_update_cfg_param_string",
                [] { return nuv_wms_db_update_cfg_param_string("sms_sca", "+44123"); });
  {
    FaultCase c;
    c.name = "nuv_wms_db_has_para";
    c.setup = sms_db_with_params;
    c.call = [] { return nuv_wms_db_has_para("param"); };
    c.ok = 5;
    c.failures = {0};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
}

std::vector<FaultCase> build() {
  std::vector<FaultCase> t;
  add_access_layer(t);
  add_param_store(t);
  return t;
}

}  // namespace

const std::vector<FaultCase>& fault_table() {
  static const std::vector<FaultCase> table = build();
  return table;
}

}  // namespace nuvfault
