// The library's exported functions under faults, one row per function (and situation):
// the state the call starts from, the call, its success result, the results it may give
// on failure, and what a failure may leave behind. Families add their rows here.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/paths.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "nuv_wms_db.h"
#include "tests/fault/harness/fault_table.h"
#include "tests/support/service_peer.h"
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
        return FaultCase::kGuardBroken;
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

// ---- Access layer (sms.db, and its copies for pbm.db and ussd.db) ----------------------

// Opens a database file for a call that takes a handle, outside the fault. Without a
// handle (the folder is missing) the function cannot be reached; the row then reports
// its failure.
bool open_for_call(const char* device_path, sqlite3** db) {
  Pause pause;
  if (sqlite3_open_v2(device(device_path).c_str(), db, SQLITE_OPEN_READWRITE, nullptr) ==
      SQLITE_OK) {
    return true;
  }
  sqlite3_close(*db);
  return false;
}

struct AccessLayer {
  const char* prefix;  // "nuv_db", "nuv_pbm_db", "nuv_ussd_db"
  const char* one_call;  // name of the one-call form
  const char* device_path;
  void (*setup)(const TempRoot&);
  int (*open)(sqlite3**, const char*) noexcept;
  int (*close)(sqlite3*) noexcept;
  int (*exec)(sqlite3*, const char*, nuv_db_exec_cb, void*) noexcept;
  int (*open_exec)(const char*, nuv_db_exec_cb, void*) noexcept;
  const char* insert_sql;  // one statement that adds a row
  const char* select_sql;  // one statement that reads rows
};

void add_access_layer(std::vector<FaultCase>& t, const AccessLayer& a) {
  const std::string prefix = a.prefix;
  {
    auto handle = std::make_shared<sqlite3*>();
    FaultCase c;
    c.name = prefix + "_open";
    c.setup = a.setup;
    c.call = [handle, a] {
      *handle = reinterpret_cast<sqlite3*>(0x1);
      int r = a.open(handle.get(), device(a.device_path).c_str());
      if (r == 0) {
        Pause pause;
        sqlite3_close(*handle);
      }
      return r;
    };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    c.output = [handle] {
      return std::string(*handle == reinterpret_cast<sqlite3*>(0x1) ? "untouched" : "handle");
    };
    c.untouched = "untouched";
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = prefix + "_close";
    c.setup = a.setup;
    c.call = [a] {
      sqlite3* db = nullptr;
      if (!open_for_call(a.device_path, &db)) return 1;
      int r = a.close(db);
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
    c.name = prefix + "_exec_sql";
    c.setup = a.setup;
    c.call = [a] {
      sqlite3* db = nullptr;
      if (!open_for_call(a.device_path, &db)) return 1;
      int r = a.exec(db, a.insert_sql, nullptr, nullptr);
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
    c.name = prefix + "_exec_sql_callback";
    c.setup = a.setup;
    c.call = [rows, a] {
      *rows = 0;
      sqlite3* db = nullptr;
      if (!open_for_call(a.device_path, &db)) return 1;
      int r = a.exec(
          db, a.select_sql,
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
    c.name = a.one_call;
    c.setup = a.setup;
    c.call = [a] { return a.open_exec(a.insert_sql, nullptr, nullptr); };
    c.failures = {1};
    t.push_back(c);
  }
}

void add_create(std::vector<FaultCase>& t, const char* fn, int (*create)() noexcept,
                void (*setup)(const TempRoot&), const char* file,
                std::initializer_list<const char*> order) {
  std::vector<const char*> tables(order);
  {
    FaultCase c;
    c.name = std::string(fn) + "_new_file";
    c.call = [create] { return create(); };
    c.failures = {1};
    c.trace = Trace::kCustom;
    c.trace_ok = [file, tables](bool success, const Snapshot&, const Snapshot& after, const Snapshot&) {
      if (success) return false;
      const std::string f = std::string(file) + ":";
      bool gap = false;
      for (const char* name : tables) {
        auto it = after.tables.find(f + name);
        if (it == after.tables.end()) {
          gap = true;
        } else if (gap || !it->second.empty()) {
          return false;
        }
      }
      return true;
    };
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = std::string(fn) + "_existing";
    c.setup = setup;
    c.call = [create] { return create(); };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
}

// Only the rows of one parameter (and the table's sequence) changed: what a flag write
// that the caller does not examine may leave in any of its states.
bool only_param_changed(const Snapshot& before, const Snapshot& after, const char* table,
                        const char* name) {
  auto strip = [&](const Snapshot& s) {
    Snapshot r = without_rows(s, table, [name](const Row& row) { return is_param_row_of(row, name); });
    std::string file(table, std::strchr(table, ':'));
    r.tables.erase(file + ":sqlite_sequence");
    return r;
  };
  return strip(before) == strip(after);
}

// ---- sms.db schema and parameter store -------------------------------------------------

// The parameter store's getters and setters, on sms.db's param or pbm.db's pbm_param.
struct ParamFns {
  const char* prefix;  // "nuv_wms_db", "nuv_wms_pbm_db"
  const char* table;   // "sms.db:param"
  void (*setup)(const TempRoot&);
  const char* int_name;   // a name with two integer rows
  const char* text_name;  // a name with a text value
  const char* long_name;  // a name with a text value of more than 34 characters
  int (*get_int)(const char*, int32_t*) noexcept;
  int (*get_text)(const char*, char*) noexcept;
  int (*set_int)(const char*, int32_t) noexcept;
  int (*set_text)(const char*, const char*) noexcept;
};

void add_param_rows(std::vector<FaultCase>& t, const ParamFns& p) {
  const std::string prefix = p.prefix;
  {
    auto value = std::make_shared<int32_t>();
    FaultCase c;
    c.name = prefix + "_get_cfg_param_integer";
    c.setup = p.setup;
    c.call = [value, p] {
      *value = -77;
      return p.get_int(p.int_name, value.get());
    };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    c.output = [value] { return std::to_string(*value); };
    c.untouched = "-77";
    t.push_back(c);
  }
  for (const char* name : {p.text_name, p.long_name}) {
    auto buf = std::make_shared<Guarded>(NUV_PARAM_TEXT_SIZE);
    FaultCase c;
    c.name = prefix + "_get_cfg_param_string_" + name;
    c.setup = p.setup;
    c.call = [buf, name, p] {
      buf->reset();
      return p.get_text(name, buf->data());
    };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    c.output = [buf] { return buf->text(); };
    c.untouched = std::string(NUV_PARAM_TEXT_SIZE - 1, 'Z');
    t.push_back(c);
  }
  // The setters run two statements, delete and insert, and the insert decides the
  // result: a failure may have deleted the name's rows, a success may have kept them.
  auto set_case = [&t, p](std::string fn, const char* name, std::function<int()> call) {
    FaultCase c;
    c.name = std::move(fn);
    c.setup = p.setup;
    c.call = std::move(call);
    c.failures = {1};
    c.trace = Trace::kCustom;
    std::string table = p.table;
    c.trace_ok = [name, table](bool success, const Snapshot& before, const Snapshot& after,
                               const Snapshot& expected) {
      if (success) return after == with_last_row_of(before, expected, table);
      return after == without_rows(before, table,
                                   [name](const Row& r) { return is_param_row_of(r, name); });
    };
    t.push_back(c);
  };
  set_case(prefix + "_set_cfg_param_integer", p.int_name,
           [p] { return p.set_int(p.int_name, 3); });
  set_case(prefix + "_set_cfg_param_string", p.text_name,
           [p] { return p.set_text(p.text_name, "+4930123456"); });
}

void add_param_store(std::vector<FaultCase>& t) {
  add_create(t, "nuv_wms_db_create_all", nuv_wms_db_create_all, sms_db_with_params, "sms.db",
             {"sms", "param", "status_report", "wappush"});
  add_param_rows(t, {"nuv_wms_db", "sms.db:param", sms_db_with_params, "sms_send_flag", "sms_sca",
                     "long_text", nuv_wms_db_get_cfg_param_integer, nuv_wms_db_get_cfg_param_string,
                     nuv_wms_db_set_cfg_param_integer, nuv_wms_db_set_cfg_param_string});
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

// ---- Command transport -----------------------------------------------------------------

// A stand-in service on a socket of the current root, made when the root changes and
// drained after every call so its queue never fills.
class Peer {
 public:
  explicit Peer(const char* socket) : socket_(socket) {}
  void ready() {
    const char* root = std::getenv("NUVWMS_ROOT");
    std::string r = root != nullptr ? root : "";
    if (!peer_ || r != root_) {
      peer_.reset();
      Pause pause;
      peer_ = std::make_unique<nuvtest::ServicePeer>(socket_);
      root_ = r;
    }
  }
  void drain() {
    while (peer_ && peer_->pending()) (void)peer_->receive(0);
  }

 private:
  const char* socket_;
  std::string root_;
  std::unique_ptr<nuvtest::ServicePeer> peer_;
};

// A call that sends to a service: the peer is there, and is drained afterwards.
std::function<int()> with_peer(const char* socket, std::function<int()> call) {
  auto peer = std::make_shared<Peer>(socket);
  return [peer, call] {
    peer->ready();
    int r = call();
    peer->drain();
    return r;
  };
}

// A command buffer taken and given back; 0 when one was handed out.
template <class Buf>
std::function<int()> cmd_buf_call(Buf* (*get)() noexcept, void (*put)(Buf**) noexcept) {
  return [get, put] {
    Buf* b = get();
    if (b == nullptr) return 1;
    bool zeroed = true;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < sizeof(Buf); ++i) zeroed = zeroed && bytes[i] == 0;
    put(&b);
    return zeroed && b == nullptr ? 0 : 2;
  };
}

void add_transport(std::vector<FaultCase>& t) {
  static const char kPayload[64] = "payload";
  struct Send {
    const char* name;
    const char* socket;
    uint32_t (*fn)(const void*, int32_t) noexcept;
  };
  for (const Send& s : {Send{"nuv_libwms_send_message_to_wms", nuv::paths::kWmsSocket, nuv_libwms_send_message_to_wms},
                        Send{"nuv_libwms_send_message_to_pbm", nuv::paths::kPbmSocket, nuv_libwms_send_message_to_pbm},
                        Send{"nuv_libwms_send_message_to_ussd", nuv::paths::kUssdSocket, nuv_libwms_send_message_to_ussd}}) {
    FaultCase c;
    c.name = s.name;
    auto fn = s.fn;
    c.call = with_peer(s.socket, [fn] { return static_cast<int>(fn(kPayload, sizeof kPayload)); });
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
}

// ---- Phonebook: pbm.db and the client ---------------------------------------------------

void pbm_db_with_entries(const TempRoot& root) {
  ASSERT_EQ(nuv_wms_pbm_db_create_all(), 0);
  nuvtest::sql_exec(root.pbm_db(),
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

// An array of records between guard bytes, prefilled; its output is a digest.
template <class Rec>
class GuardedArray {
 public:
  explicit GuardedArray(size_t n) : n_(n), bytes_(n * sizeof(Rec) + 2 * kGuard) { reset(); }
  void reset() {
    std::memset(bytes_.data(), 0xA5, bytes_.size());
    std::memset(data(), 0x5A, n_ * sizeof(Rec));
  }
  Rec* data() { return reinterpret_cast<Rec*>(bytes_.data() + kGuard); }
  std::string digest() const {
    for (size_t i = 0; i < kGuard; ++i) {
      if (static_cast<unsigned char>(bytes_[i]) != 0xA5 ||
          static_cast<unsigned char>(bytes_[bytes_.size() - 1 - i]) != 0xA5) {
        return FaultCase::kGuardBroken;
      }
    }
    std::string body(bytes_.data() + kGuard, n_ * sizeof(Rec));
    return std::to_string(std::hash<std::string>()(body));
  }

 private:
  static constexpr size_t kGuard = 64;
  size_t n_;
  std::vector<char> bytes_;
};

template <class Rec>
FaultCase list_case(const char* name, void (*setup)(const TempRoot&), size_t n, int ok,
                    uint16_t (*fn)(Rec*) noexcept) {
  auto arr = std::make_shared<GuardedArray<Rec>>(n);
  FaultCase c;
  c.name = name;
  c.setup = setup;
  c.call = [arr, fn] {
    arr->reset();
    return static_cast<int>(fn(arr->data()));
  };
  c.ok = ok;
  for (int i = 0; i < ok; ++i) c.failures.push_back(i);  // a read cut short gives fewer
  c.trace = Trace::kReadOnly;
  c.output = [arr] { return arr->digest(); };
  c.untouched = GuardedArray<Rec>(n).digest();
  c.output_on_failure_any = true;
  return c;
}

void add_pbm(std::vector<FaultCase>& t) {
  add_access_layer(t, {"nuv_pbm_db", "nuv_wms_pbm_db_open_exec_sql", nuv::paths::kPbmDb,
                       pbm_db_with_entries, nuv_pbm_db_open, nuv_pbm_db_close, nuv_pbm_db_exec_sql,
                       nuv_wms_pbm_db_open_exec_sql,
                       "INSERT INTO pbm (simIndex, Mem_Store, Name) VALUES (9, 1, 'x')",
                       "SELECT Name FROM pbm"});
  add_create(t, "nuv_wms_pbm_db_create_all", nuv_wms_pbm_db_create_all, pbm_db_with_entries,
             "pbm.db", {"pbm", "pbm_param"});
  add_param_rows(t, {"nuv_wms_pbm_db", "pbm.db:pbm_param", pbm_db_with_entries, "pbm_write_flag",
                     "pbm_text", "pbm_long", nuv_wms_pbm_db_get_cfg_param_integer,
                     nuv_wms_pbm_db_get_cfg_param_string, nuv_wms_pbm_db_set_cfg_param_integer,
                     nuv_wms_pbm_db_set_cfg_param_string});
  {
    FaultCase c;
    c.name = "nuv_wms_pbm_db_find_by_mem_store_and_index";
    c.setup = pbm_db_with_entries;
    c.call = [] { return nuv_wms_pbm_db_find_by_mem_store_and_index(1, 2); };
    c.ok = 2;
    c.failures = {-1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  struct Write {
    const char* name;
    PbmRecord record;
  };
  for (const Write& w : {Write{"nuv_wms_pbm_db_write_data_nv_update", pbm_entry(1, 2, "Berta")},
                         Write{"nuv_wms_pbm_db_write_data_nv_insert", pbm_entry(1, 7, "Carl")},
                         Write{"nuv_wms_pbm_db_write_data_sim_update", pbm_entry(2, 1, "Sim Uno")},
                         Write{"nuv_wms_pbm_db_write_data_sim_insert", pbm_entry(2, 5, "Sim Five")}}) {
    FaultCase c;
    c.name = w.name;
    c.setup = pbm_db_with_entries;
    PbmRecord r = w.record;
    c.call = [r] { return nuv_wms_pbm_db_write_data(&r); };
    c.failures = {1};
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_wms_pbm_db_delete_pbm_data";
    c.setup = pbm_db_with_entries;
    c.call = [] { return nuv_wms_pbm_db_delete_pbm_data(1, 1); };
    c.failures = {1};
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_wms_pbm_db_delete_by_mem_store";
    c.setup = pbm_db_with_entries;
    c.call = [] { return nuv_wms_pbm_db_delete_by_mem_store(1); };
    c.failures = {1};
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_wms_pbm_db_get_pbm_num";
    c.setup = pbm_db_with_entries;
    c.call = [] { return nuv_wms_pbm_db_get_pbm_num(1); };
    c.ok = 2;
    c.failures = {0};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  t.push_back(list_case<PbmRecord>("nuv_wms_pbm_db_get_nv_pbm_data", pbm_db_with_entries,
                                   NUV_PBM_NV_CAPACITY, 2, nuv_wms_pbm_db_get_nv_pbm_data));
  t.push_back(list_case<PbmSimRecord>("nuv_wms_pbm_db_get_sim_pbm_data", pbm_db_with_entries, 10, 2,
                                      nuv_wms_pbm_db_get_sim_pbm_data));
  t.push_back(list_case<PbmRecord>("NUV_PBM_GetNvRecordList", pbm_db_with_entries,
                                   NUV_PBM_NV_CAPACITY, 2, NUV_PBM_GetNvRecordList));
  t.push_back(list_case<PbmSimRecord>("NUV_PBM_GetSimRecordList", pbm_db_with_entries, 10, 2,
                                      NUV_PBM_GetSimRecordList));

  // The client.
  {
    FaultCase c;
    c.name = "NUV_PBM_GetCmdBuf";
    c.call = cmd_buf_call<PbmCmdBuf>(NUV_PBM_GetCmdBuf, NUV_PBM_FreeCmdBuf);
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "NUV_PBM_CmdInit";
    c.setup = pbm_db_with_entries;
    c.call = with_peer(nuv::paths::kPbmSocket, [] { return static_cast<int>(NUV_PBM_CmdInit()); });
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  // The commands write their flag without examining the write: any state of the flag's
  // rows may remain, nothing else may change.
  auto command = [&t](const char* name, const char* flag, std::function<int()> call) {
    FaultCase c;
    c.name = name;
    c.setup = pbm_db_with_entries;
    c.call = with_peer(nuv::paths::kPbmSocket, std::move(call));
    c.failures = {1};
    c.trace = Trace::kCustom;
    c.trace_ok = [flag](bool, const Snapshot& before, const Snapshot& after, const Snapshot&) {
      return only_param_changed(before, after, "pbm.db:pbm_param", flag);
    };
    t.push_back(c);
  };
  command("NUV_PBM_WriteRecord", "pbm_write_flag", [] {
    PbmRecord r = pbm_entry(1, 3, "Dora");
    return NUV_PBM_WriteRecord(&r);
  });
  command("NUV_PBM_DeleteRecord", "pbm_delete_flag", [] {
    PbmDeleteRequest req;
    std::memset(&req, 0x11, sizeof req);
    return NUV_PBM_DeleteRecord(&req);
  });
  // The state functions return the flag they read (1 when it cannot be read, 0 when a
  // busy read finds nothing) and clear 2 and 3 without examining the write.
  auto state = [&t](const char* name, const char* flag, int ok, int (*fn)() noexcept) {
    FaultCase c;
    c.name = name;
    c.setup = pbm_db_with_entries;
    c.call = [fn] { return fn(); };
    c.ok = ok;
    c.failures = {0, 1};
    c.trace = Trace::kCustom;
    c.trace_ok = [flag](bool, const Snapshot& before, const Snapshot& after, const Snapshot&) {
      return only_param_changed(before, after, "pbm.db:pbm_param", flag);
    };
    t.push_back(c);
  };
  state("NUV_PBM_GetWriteRecordState", "pbm_write_flag", 2, NUV_PBM_GetWriteRecordState);
  state("NUV_PBM_GetDeleteRecordState", "pbm_delete_flag", 3, NUV_PBM_GetDeleteRecordState);
  {
    auto param = std::make_shared<PbmSimParam>();
    FaultCase c;
    c.name = "NUV_PBM_GetSimParam";
    c.setup = pbm_db_with_entries;
    c.call = [param] {
      std::memset(param.get(), 0xEE, sizeof *param);
      return NUV_PBM_GetSimParam(param.get());
    };
    c.ok = 2;
    c.failures = {3};
    c.trace = Trace::kReadOnly;
    c.output = [param] {
      return std::to_string(param->reserved) + "/" + std::to_string(param->max_records) + "/" +
             std::to_string(param->max_number_len) + "/" + std::to_string(param->max_name_len);
    };
    c.untouched = "61166/61166/238/238";
    // A busy read finds nothing and reads as 0.
    for (const char* o : {"61166/0/20/14", "61166/10/0/14", "61166/10/20/0", "61166/0/0/14",
                          "61166/0/20/0", "61166/10/0/0", "61166/0/0/0"}) {
      c.other_outputs.push_back(o);
    }
    c.output_on_failure_any = true;  // fields read before the failure stay written
    t.push_back(c);
  }
  {
    auto value = std::make_shared<uint16_t>();
    FaultCase c;
    c.name = "NUV_PBM_GetNvParam";
    c.call = [value] {
      *value = 7;
      return NUV_PBM_GetNvParam(value.get());
    };
    c.ok = 2;
    c.trace = Trace::kReadOnly;
    c.output = [value] { return std::to_string(*value); };
    c.untouched = "7";
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_pbm_isPbmPrepared";
    c.setup = pbm_db_with_entries;
    c.call = [] { return nuv_pbm_isPbmPrepared(); };
    c.ok = 1;
    c.failures = {0};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  {
    auto buf = std::make_shared<Guarded>(NUV_PARAM_TEXT_SIZE);
    FaultCase c;
    c.name = "NUV_PBM_GetMSISDN";
    c.setup = pbm_db_with_entries;
    c.call = [buf] {
      buf->reset();
      return NUV_PBM_GetMSISDN(buf->data());
    };
    c.ok = 1;
    c.failures = {0};
    c.trace = Trace::kReadOnly;
    c.output = [buf] { return buf->text(); };
    c.untouched = std::string(NUV_PARAM_TEXT_SIZE - 1, 'Z');
    // The number's read meeting a busy database finds nothing: an empty number.
    c.other_outputs = {""};
    t.push_back(c);
  }
}

// ---- USSD: ussd.db and the client -------------------------------------------------------

void ussd_db_with_row(const TempRoot& root) {
  ASSERT_EQ(nuv_ussd_db_create_all(), 0);
  nuvtest::sql_exec(root.ussd_db(),
                    "INSERT INTO ussd (Result, Error, Action, Data) VALUES (1, 0, NULL, 'old'),"
                    " (2, 5, 1, 'Your balance is 5 EUR')");
}

void add_ussd(std::vector<FaultCase>& t) {
  add_access_layer(t, {"nuv_ussd_db", "nuv_ussd_db_open_exec_sql", nuv::paths::kUssdDb,
                       ussd_db_with_row, nuv_ussd_db_open, nuv_ussd_db_close, nuv_ussd_db_exec_sql,
                       nuv_ussd_db_open_exec_sql,
                       "INSERT INTO ussd (Result, Data) VALUES (3, 'x')", "SELECT Data FROM ussd"});
  add_create(t, "nuv_ussd_db_create_all", nuv_ussd_db_create_all, ussd_db_with_row, "ussd.db",
             {"ussd"});
  {
    // Two statements: a failure may have emptied the table, a success may have kept the
    // old rows beside the fresh one.
    FaultCase c;
    c.name = "nuv_ussd_db_init_data";
    c.setup = ussd_db_with_row;
    c.call = [] { return nuv_ussd_db_init_data(); };
    c.failures = {1};
    c.trace = Trace::kCustom;
    c.trace_ok = [](bool success, const Snapshot& before, const Snapshot& after, const Snapshot& expected) {
      if (success) return after == with_last_row_of(before, expected, "ussd.db:ussd");
      return after == without_rows(before, "ussd.db:ussd", [](const Row&) { return true; });
    };
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_ussd_db_update_data";
    c.setup = ussd_db_with_row;
    c.call = [] {
      UssdRecord r;
      std::memset(&r, 0, sizeof r);
      r.result = 4;
      r.error = 1;
      r.action = 2;
      std::snprintf(r.data, sizeof r.data, "%s", "*100# answered");
      return nuv_ussd_db_update_data(&r);
    };
    c.failures = {1};
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_ussd_db_set_result_status";
    c.setup = ussd_db_with_row;
    c.call = [] { return nuv_ussd_db_set_result_status(6); };
    c.failures = {1};
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "NUV_USSD_GetCmdBuf";
    c.call = cmd_buf_call<UssdCmdBuf>(NUV_USSD_GetCmdBuf, NUV_USSD_FreeCmdBuf);
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  struct Cmd {
    const char* name;
    int (*fn)(const UssdRequest*) noexcept;
  };
  for (const Cmd& cmd : {Cmd{"NUV_USSD_Orig_Ussd", NUV_USSD_Orig_Ussd}, Cmd{"NUV_USSD_Ans_Ussd", NUV_USSD_Ans_Ussd}}) {
    FaultCase c;
    c.name = cmd.name;
    auto fn = cmd.fn;
    c.call = with_peer(nuv::paths::kUssdSocket, [fn] {
      UssdRequest req;
      std::memset(&req, 0x31, sizeof req);
      return fn(&req);
    });
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "NUV_USSD_Cancel_Ussd";
    c.call = with_peer(nuv::paths::kUssdSocket, [] { return NUV_USSD_Cancel_Ussd(); });
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  {
    auto id = std::make_shared<int32_t>();
    auto rec = std::make_shared<UssdRecord>();
    FaultCase c;
    c.name = "NUV_USSD_GetUssdContent_For_Vorn";
    c.setup = ussd_db_with_row;
    c.call = [id, rec] {
      *id = -5;
      std::memset(rec.get(), 0x41, sizeof *rec);
      rec->data[sizeof rec->data - 1] = '\0';
      return NUV_USSD_GetUssdContent_For_Vorn(id.get(), rec.get());
    };
    c.ok = 1;
    c.failures = {0};
    c.trace = Trace::kReadOnly;
    c.output = [id, rec] {
      return std::to_string(*id) + "/" + std::to_string(rec->result) + "/" + std::to_string(rec->error) +
             "/" + std::to_string(rec->action) + "/" + std::string(rec->data, ::strnlen(rec->data, sizeof rec->data));
    };
    std::string untouched_rec = "/1094795585/1094795585/1094795585/" + std::string(NUV_USSD_DATA_SIZE - 1, 'A');
    c.untouched = "-5" + untouched_rec;
    c.other_outputs = {"0" + untouched_rec};  // no row found: the id reads 0
    t.push_back(c);
  }
}

std::vector<FaultCase> build() {
  std::vector<FaultCase> t;
  add_access_layer(t, {"nuv_db", "nuv_wms_db_open_exec_sql", nuv::paths::kSmsDb, sms_db_with_params,
                       nuv_db_open, nuv_db_close, nuv_db_exec_sql, nuv_wms_db_open_exec_sql,
                       "INSERT INTO param (Param_Name, Param_Integer_Value) VALUES ('exec_flag', 7)",
                       "SELECT Param_Name FROM param"});
  add_param_store(t);
  add_transport(t);
  add_pbm(t);
  add_ussd(t);
  return t;
}

}  // namespace

const std::vector<FaultCase>& fault_table() {
  static const std::vector<FaultCase> table = build();
  return table;
}

}  // namespace nuvfault
