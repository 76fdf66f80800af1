// The library's exported functions under faults, one row per function (and situation):
// the state the call starts from, the call, its success result, the results it may give
// on failure, and what a failure may leave behind. Families add their rows here.
#include <sqlite3.h>

#include <algorithm>
#include <array>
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
  // Size must be at least 1, because reset writes the terminator at size - 1. The block is 32
  // bytes longer than the buffer, 16 guard bytes on either side.
  explicit Guarded(size_t size) : size_(size), bytes_(size + 2 * kGuard) { reset(); }
  void reset() {
    // The guard value goes over the whole block first and the text area is then overwritten, so
    // the guards need no ranges of their own. Untouched text reads as size - 1 letters Z, the
    // string the rows give as `untouched`.
    std::memset(bytes_.data(), 0xA5, bytes_.size());
    std::memset(data(), 'Z', size_ - 1);
    data()[size_ - 1] = '\0';
  }
  char* data() { return bytes_.data() + kGuard; }
  // The buffer's text, or a complaint when a guard byte changed.
  std::string text() const {
    // One loop checks both guards. For a size of 4 the front guard is bytes 0 to 15, the text 16
    // to 19 and the back guard 20 to 35, so kGuard + size_ + i starts right behind the text.
    for (size_t i = 0; i < kGuard; ++i) {
      if (static_cast<unsigned char>(bytes_[i]) != 0xA5 ||
          static_cast<unsigned char>(bytes_[kGuard + size_ + i]) != 0xA5) {
        // The complaint takes the place of the text, so a row whose call wrote outside its buffer
        // cannot show a plausible output.
        return FaultCase::kGuardBroken;
      }
    }
    const char* d = bytes_.data() + kGuard;
    // The length is bounded by the buffer size, so a callee that wrote no terminator gives size_
    // characters and no read runs into the guard.
    return std::string(d, ::strnlen(d, size_));
  }

 private:
  static constexpr size_t kGuard = 16;
  size_t size_;
  std::vector<char> bytes_;
};

// Column 1 must be the parameter's name, as it is in param and pbm_param. The size test keeps a
// shorter row from being read past its end.
bool is_param_row_of(const Row& r, const char* name) { return r.size() > 1 && r[1] == name; }

// sms.db with its tables and a few parameters (one name with two rows).
void sms_db_with_params(const TempRoot& root) {
  // A fatal assertion returns from the function it stands in, which is why this setup returns
  // void; without the tables the inserts below are skipped.
  ASSERT_EQ(nuv_wms_db_create_all(), 0);
  // sms_send_flag has two rows so that setters and updates meet more than one match, and long_text
  // has 40 characters, past the 34 that ParamFns asks for. The nuv_wms_db_has_para row expects
  // exactly these five rows, so adding one here changes its result.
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
  // Declared before the open so that it also covers the close on the failure path; both belong to
  // the row's preparation and not to the call under test.
  Pause pause;
  // Without SQLITE_OPEN_CREATE an absent file makes the open fail. Creating an empty one here
  // would leave a trace that the tested function did not cause.
  if (sqlite3_open_v2(device(device_path).c_str(), db, SQLITE_OPEN_READWRITE, nullptr) ==
      SQLITE_OK) {
    return true;
  }
  // SQLite usually hands out a handle even when the open fails, and that handle must be closed
  // too; closing a null one does nothing.
  sqlite3_close(*db);
  return false;
}

// One description of an access layer, so that sms.db, pbm.db and ussd.db go through the same five
// rows. Callers fill it by position, which makes the order of the fields part of its use.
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

// Adds five rows: open, close, exec without and with a callback, and the one-call form. The
// lambdas copy `a` because callers pass a temporary, while the rows run long after this function
// has returned.
void add_access_layer(std::vector<FaultCase>& t, const AccessLayer& a) {
  const std::string prefix = a.prefix;
  {
    // The call and the output are two separate closures, and a FaultCase is copied into the table.
    // The shared pointer makes them all see the same handle.
    auto handle = std::make_shared<sqlite3*>();
    FaultCase c;
    c.name = prefix + "_open";
    c.setup = a.setup;
    c.call = [handle, a] {
      *handle = reinterpret_cast<sqlite3*>(0x1);
      // The handle holds the marker 0x1 before the call, an address no open returns. This tells a
      // function that stored something, even a null, from one that left the handle alone.
      int r = a.open(handle.get(), device(a.device_path).c_str());
      if (r == 0) {
        // The close is the test's own cleanup, so it runs without faults; the result to report was
        // fixed in r before it.
        Pause pause;
        sqlite3_close(*handle);
      }
      return r;
    };
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    // The handle may already be closed here, so it is compared and not used. The text leaves out
    // the address, which would differ from run to run.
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
      // When the handle cannot be had, the row gives 1, which its failure list allows, so a fault
      // in the surroundings does not count as a wrong result.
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
      // No callback and no context: this row covers a statement whose rows, if it had some, nobody
      // wants. The insert changes the database, so the read-only trace of the neighbouring rows
      // would not fit.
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
    // Counts the rows delivered. It is set to 0 at the start of the call, so a repeated run of the
    // row does not add to an earlier count.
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
            // Following sqlite3_exec, a callback that returns 0 asks for the next row, while a
            // nonzero value would stop the query and turn it into a failure.
            ++*static_cast<int*>(ctx);
            return 0;
          },
          rows.get());
      if (r == 0) {
        // As in the row above, success leaves the handle with the caller, who closes it outside
        // the faults; after a failure it must not be closed a second time.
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
    // This form takes no handle, so the row has nothing to open beforehand or to close afterwards.
    c.call = [a] { return a.open_exec(a.insert_sql, nullptr, nullptr); };
    c.failures = {1};
    t.push_back(c);
  }
}

// Adds two rows for a create function: one that starts without a setup, so the tables have to be
// made, and one where they exist already. `order` must list the tables as the function creates
// them, because the check of a half-done creation relies on it.
void add_create(std::vector<FaultCase>& t, const char* fn, int (*create)() noexcept,
                void (*setup)(const TempRoot&), const char* file,
                std::initializer_list<const char*> order) {
  // The array behind an initializer_list ends with the call expression, but trace_ok runs much
  // later. The vector keeps the pointers, which point to string literals.
  std::vector<const char*> tables(order);
  {
    FaultCase c;
    c.name = std::string(fn) + "_new_file";
    c.call = [create] { return create(); };
    c.failures = {1};
    c.trace = Trace::kCustom;
    // Accepts a failed creation that stopped between two tables. With the order sms, param,
    // status_report, wappush, a file holding sms and param passes; sms and status_report without
    // param does not, nor does a table that already has rows. Success gives false, so this check
    // vouches for failed calls alone.
    c.trace_ok = [file, tables](bool success, const Snapshot&, const Snapshot& after, const Snapshot&) {
      if (success) return false;
      // Snapshot keys join file and table with a colon, as in "sms.db:param".
      const std::string f = std::string(file) + ":";
      bool gap = false;
      for (const char* name : tables) {
        auto it = after.tables.find(f + name);
        if (it == after.tables.end()) {
          // Once one table is absent, each later one must be absent too.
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
    // Calling create on a database that has its tables must change nothing, whether the call
    // succeeds or fails.
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
}

// Only the rows of one parameter (and the table's sequence) changed: what a flag write
// that the caller does not examine may leave in any of its states.
bool only_param_changed(const Snapshot& before, const Snapshot& after, const char* table,
                        const char* name) {
  // Both snapshots lose the rows that are allowed to differ, and what is left must be equal. This
  // way a change in another parameter, table or file is still caught.
  auto strip = [&](const Snapshot& s) {
    Snapshot r = without_rows(s, table, [name](const Row& row) { return is_param_row_of(row, name); });
    // Takes the characters before the colon, so "pbm.db:pbm_param" gives "pbm.db". The table name
    // must contain a colon, since strchr's result ends the range.
    std::string file(table, std::strchr(table, ':'));
    // SQLite keeps its AUTOINCREMENT counters in sqlite_sequence. An insert moves them on even if
    // its row is later deleted, so they may differ although the other rows agree.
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
  // Two rows under one name show whether a setter really removes the old rows or replaces just one
  // of them.
  const char* int_name;   // a name with two integer rows
  const char* text_name;  // a name with a text value
  const char* long_name;  // a name with a text value of more than 34 characters
  int (*get_int)(const char*, int32_t*) noexcept;
  int (*get_text)(const char*, char*) noexcept;
  int (*set_int)(const char*, int32_t) noexcept;
  int (*set_text)(const char*, const char*) noexcept;
};

// Adds five rows: the integer getter, the text getter for a usual and for a long value, and both
// setters. Like add_access_layer, it copies its description into the closures because callers pass
// a temporary.
void add_param_rows(std::vector<FaultCase>& t, const ParamFns& p) {
  const std::string prefix = p.prefix;
  {
    auto value = std::make_shared<int32_t>();
    FaultCase c;
    c.name = prefix + "_get_cfg_param_integer";
    c.setup = p.setup;
    // The call starts from -77, a value no setup stores. If the output still reads -77, the getter
    // has written nothing.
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
  // The parameter's name becomes the end of the row's name, which keeps the two rows apart, as in
  // nuv_wms_db_get_cfg_param_string_long_text.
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
    // Must agree with Guarded::reset, which fills all but the last byte with Z and puts the
    // terminator there.
    c.untouched = std::string(NUV_PARAM_TEXT_SIZE - 1, 'Z');
    t.push_back(c);
  }
  // The setters run their two statements, delete and insert, in one transaction: a
  // failure leaves the old rows of the name, a success leaves exactly its one new row.
  auto set_case = [&t, p](std::string fn, std::function<int()> call) {
    FaultCase c;
    c.name = std::move(fn);
    c.setup = p.setup;
    c.call = std::move(call);
    c.failures = {1};
    c.trace = Trace::kStatement;
    t.push_back(c);
  };
  // The setups store 1 and 2 under this name. The new value 3 differs from both, so an old row
  // that survived can be told from the new one.
  set_case(prefix + "_set_cfg_param_integer", [p] { return p.set_int(p.int_name, 3); });
  set_case(prefix + "_set_cfg_param_string", [p] { return p.set_text(p.text_name, "+4930123456"); });
}

void add_param_store(std::vector<FaultCase>& t) {
  // The braces give the tables in the order of their creation; a changed order in the library has
  // to be repeated here, or half-done files are judged wrongly.
  add_create(t, "nuv_wms_db_create_all", nuv_wms_db_create_all, sms_db_with_params, "sms.db",
             {"sms", "param", "status_report", "wappush"});
  add_param_rows(t, {"nuv_wms_db", "sms.db:param", sms_db_with_params, "sms_send_flag", "sms_sca",
                     "long_text", nuv_wms_db_get_cfg_param_integer, nuv_wms_db_get_cfg_param_string,
                     nuv_wms_db_set_cfg_param_integer, nuv_wms_db_set_cfg_param_string});
  // Captures the table by reference, which is fine for a helper that is used up within this
  // function; `call` is moved into the row and outlives it.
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
  // sms_send_flag has two rows at this point, so the one UPDATE statement meets more than one
  // match.
  one_statement("nuv_wms_db_update_cfg_param_integer",
                [] { return nuv_wms_db_update_cfg_param_integer("sms_send_flag", 5); });
  one_statement("nuv_wms_db_update_cfg_param_string",
                [] { return nuv_wms_db_update_cfg_param_string("sms_sca", "+44123"); });
  {
    FaultCase c;
    c.name = "nuv_wms_db_has_para";
    c.setup = sms_db_with_params;
    c.call = [] { return nuv_wms_db_has_para("param"); };
    // The result is a count: five is the number of rows sms_db_with_params puts into param. A
    // failure reads as 0, the same as an empty table would.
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
  // Just remembers the socket's name. The socket is made in ready, because rows are built before
  // the root directory they will run under is set.
  explicit Peer(const char* socket) : socket_(socket) {}
  void ready() {
    const char* root = std::getenv("NUVWMS_ROOT");
    std::string r = root != nullptr ? root : "";
    // True on the first call and whenever the environment names another root; otherwise the
    // existing peer is kept for the next call.
    if (!peer_ || r != root_) {
      // The old peer is destroyed before its successor is made, so the two do not exist side by
      // side.
      peer_.reset();
      Pause pause;
      peer_ = std::make_unique<nuvtest::ServicePeer>(socket_);
      root_ = r;
    }
  }
  // Does nothing when ready has not made a peer yet. Messages left in the queue would pile up over
  // many runs of a row, until a send failed for a reason that is not the fault.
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
  // std::function needs a callable that can be copied, and Peer cannot be, as it owns its
  // ServicePeer through a unique_ptr. The copies of the closure therefore share one Peer.
  auto peer = std::make_shared<Peer>(socket);
  return [peer, call] {
    // The order matters: without a bound socket the send would fail even without a fault. The
    // result is kept aside so that draining cannot change it.
    peer->ready();
    int r = call();
    peer->drain();
    return r;
  };
}

// A command buffer taken and given back; 0 when one was handed out.
template <class Buf>
std::function<int()> cmd_buf_call(Buf* (*get)() noexcept, void (*put)(Buf**) noexcept) {
  // Returns 1 when no buffer was handed out, and 2 when one was but it was not all zero or its
  // pointer was not cleared. The rows using this list 1 alone as a failure, so 2 is reported as a
  // wrong result.
  return [get, put] {
    Buf* b = get();
    if (b == nullptr) return 1;
    bool zeroed = true;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(b);
    // The bytes have to be examined before put, which gives the buffer back.
    for (size_t i = 0; i < sizeof(Buf); ++i) zeroed = zeroed && bytes[i] == 0;
    put(&b);
    return zeroed && b == nullptr ? 0 : 2;
  };
}

void add_transport(std::vector<FaultCase>& t) {
  // Static storage lets the send closures use it after add_transport has returned, and without
  // capturing it. The literal fills the first bytes and the rest are zero, so 64 known bytes are
  // sent.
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
    // `s` refers to an element of a temporary list that is gone after the loop, so the closure
    // takes a copy of the function pointer.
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
  // Store 1 has slots 1 and 2, and stores 2 and 3 have one entry each. The list rows expect two
  // device and two SIM records, the latter being the entries of stores 2 and 3. pbm_write_flag has
  // two rows, like sms_send_flag in sms.db.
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
  // Clears the record first, so the fields not set below, and padding, hold zeros and not whatever
  // was on the stack.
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
  // Holds n records plus 64 guard bytes on either side. n should be the most the callee may write,
  // because one record more then lands in the guard.
  explicit GuardedArray(size_t n) : n_(n), bytes_(n * sizeof(Rec) + 2 * kGuard) { reset(); }
  void reset() {
    std::memset(bytes_.data(), 0xA5, bytes_.size());
    std::memset(data(), 0x5A, n_ * sizeof(Rec));
  }
  // The offset of 64 bytes keeps the records as well aligned as the start of the vector's own
  // storage.
  Rec* data() { return reinterpret_cast<Rec*>(bytes_.data() + kGuard); }
  std::string digest() const {
    // One index serves both guards: i counts up from the front while size() - 1 - i counts down
    // from the end.
    for (size_t i = 0; i < kGuard; ++i) {
      if (static_cast<unsigned char>(bytes_[i]) != 0xA5 ||
          static_cast<unsigned char>(bytes_[bytes_.size() - 1 - i]) != 0xA5) {
        return FaultCase::kGuardBroken;
      }
    }
    // Takes the raw bytes, zeros and padding included, so a stray write into an unused record
    // changes the digest too. std::hash promises equal results only within one run of the program,
    // so a digest must not be written down as an expected value.
    std::string body(bytes_.data() + kGuard, n_ * sizeof(Rec));
    return std::to_string(std::hash<std::string>()(body));
  }

 private:
  static constexpr size_t kGuard = 64;
  size_t n_;
  std::vector<char> bytes_;
};

// Builds the row for a function that fills an array and returns how many records it wrote. n is
// the array's capacity and ok the count the setup's data should give.
template <class Rec>
FaultCase list_case(const char* name, void (*setup)(const TempRoot&), size_t n, int ok,
                    uint16_t (*fn)(Rec*) noexcept) {
  auto arr = std::make_shared<GuardedArray<Rec>>(n);
  FaultCase c;
  c.name = name;
  c.setup = setup;
  c.call = [arr, fn] {
    // The prefill is renewed before the call; otherwise records from an earlier run could pass for
    // freshly read ones.
    arr->reset();
    return static_cast<int>(fn(arr->data()));
  };
  c.ok = ok;
  for (int i = 0; i < ok; ++i) c.failures.push_back(i);  // a read cut short gives fewer
  c.trace = Trace::kReadOnly;
  c.output = [arr] { return arr->digest(); };
  // A fresh array has the same prefill as one that was reset, so its digest is that of an array
  // nobody wrote to.
  c.untouched = GuardedArray<Rec>(n).digest();
  c.output_on_failure_any = true;
  return c;
}

void add_pbm(std::vector<FaultCase>& t) {
  // The inserted entry uses slot 9 of store 1, which pbm_db_with_entries leaves free.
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
    // Store 1, slot 2 is Bert, the second row inserted into a new table, so its id is 2. Failure
    // gives -1, which cannot be an id here.
    c.ok = 2;
    c.failures = {-1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  struct Write {
    const char* name;
    PbmRecord record;
  };
  // The slot decides between update and insert: store 1 slot 2 and store 2 slot 1 are taken by the
  // setup, store 1 slot 7 and store 2 slot 5 are free.
  for (const Write& w : {Write{"nuv_wms_pbm_db_write_data_nv_update", pbm_entry(1, 2, "Berta")},
                         Write{"nuv_wms_pbm_db_write_data_nv_insert", pbm_entry(1, 7, "Carl")},
                         Write{"nuv_wms_pbm_db_write_data_sim_update", pbm_entry(2, 1, "Sim Uno")},
                         Write{"nuv_wms_pbm_db_write_data_sim_insert", pbm_entry(2, 5, "Sim Five")}}) {
    FaultCase c;
    c.name = w.name;
    c.setup = pbm_db_with_entries;
    // `w` ends with the loop, so the record is copied here and again into the closure, whose own
    // copy is the one passed by address.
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
    // Anna and Bert are the entries of store 1. A failed count gives 0, as an empty store would.
    c.ok = 2;
    c.failures = {0};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  t.push_back(list_case<PbmRecord>("nuv_wms_pbm_db_get_nv_pbm_data", pbm_db_with_entries,
                                   NUV_PBM_NV_CAPACITY, 2, nuv_wms_pbm_db_get_nv_pbm_data));
  t.push_back(list_case<PbmSimRecord>("nuv_wms_pbm_db_get_sim_pbm_data", pbm_db_with_entries, 10, 2,
                                      nuv_wms_pbm_db_get_sim_pbm_data));
  // The client's list functions face the same data and expectations as the database functions
  // above.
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
    // The flag's name is a string literal, so the closure may keep the bare pointer.
    c.trace_ok = [flag](bool, const Snapshot& before, const Snapshot& after, const Snapshot&) {
      return only_param_changed(before, after, "pbm.db:pbm_param", flag);
    };
    t.push_back(c);
  };
  command("NUV_PBM_WriteRecord", "pbm_write_flag", [] {
    // Slot 3 of store 1 is free. The command is sent to the peer and the entry must not appear in
    // the pbm table, which the check compares in full.
    PbmRecord r = pbm_entry(1, 3, "Dora");
    return NUV_PBM_WriteRecord(&r);
  });
  command("NUV_PBM_DeleteRecord", "pbm_delete_flag", [] {
    PbmDeleteRequest req;
    // Any fixed pattern will do, as the peer receives the request without acting on it.
    std::memset(&req, 0x11, sizeof req);
    return NUV_PBM_DeleteRecord(&req);
  });
  // The state functions return the flag they read (1 when it cannot be read, also when
  // the file stays locked; never 0 for a flag that holds an outcome) and clear 2 and 3
  // without examining the write.
  auto state = [&t](const char* name, const char* flag, int ok, int (*fn)() noexcept) {
    FaultCase c;
    c.name = name;
    c.setup = pbm_db_with_entries;
    c.call = [fn] { return fn(); };
    c.ok = ok;
    c.failures = {1};
    c.trace = Trace::kCustom;
    c.trace_ok = [flag](bool, const Snapshot& before, const Snapshot& after, const Snapshot&) {
      return only_param_changed(before, after, "pbm.db:pbm_param", flag);
    };
    t.push_back(c);
  };
  // pbm_write_flag holds 1 and then 2, and the expected result is the later row's value.
  state("NUV_PBM_GetWriteRecordState", "pbm_write_flag", 2, NUV_PBM_GetWriteRecordState);
  state("NUV_PBM_GetDeleteRecordState", "pbm_delete_flag", 3, NUV_PBM_GetDeleteRecordState);
  {
    auto param = std::make_shared<PbmSimParam>();
    FaultCase c;
    c.name = "NUV_PBM_GetSimParam";
    c.setup = pbm_db_with_entries;
    c.call = [param] {
      // The 0xEE fill makes untouched 16-bit fields read 0xEEEE, which is 61166, and untouched
      // bytes 238. `reserved` stays at 61166 in each accepted output below, so the function is not
      // expected to write it.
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
      // A full read gives 61166/10/20/14. The three reads can meet a busy database independently,
      // and the seven strings are the combinations with at least one of them at 0.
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
    // The row has no setup and lists no failures, so 2 is the one accepted result even without a
    // database file.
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
  // Two rows give nuv_ussd_db_init_data something to remove, as it must end with a single fresh
  // one. The second is the later one and has all its columns set.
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
    // Two statements in one transaction: a failure leaves the old rows, a success
    // leaves only the fresh one.
    FaultCase c;
    c.name = "nuv_ussd_db_init_data";
    c.setup = ussd_db_with_row;
    c.call = [] { return nuv_ussd_db_init_data(); };
    c.failures = {1};
    c.trace = Trace::kStatement;
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_ussd_db_update_data";
    c.setup = ussd_db_with_row;
    c.call = [] {
      UssdRecord r;
      // Clears what follows the text in `data` as well, so the record handed over is the same on
      // each run.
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
    // Copied because `cmd` refers into a list that is gone once the loop ends.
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
      // The byte 0x41 is the letter A, and four of them read as the integer 1094795585, the number
      // in the untouched text below.
      std::memset(rec.get(), 0x41, sizeof *rec);
      // Ends the fill as a string, so that untouched data shows as NUV_USSD_DATA_SIZE - 1 letters
      // A.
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

// ---- sms.db messages, multi-part messages, WAP push, Vorn views ------------------------

void sms_db_with_messages(const TempRoot& root) {
  // Adds to the five parameters of the smaller setup, so sms_send_flag and sms_sca are there as
  // well.
  sms_db_with_params(root);
  // Many results in add_messages are counted from this data. Messages 1, 3 and 4 are in store 3
  // and message 2 in store 2; 1 and 4 have tag 1. Message 4 is a three-part one whose second part
  // has not arrived: Content2 and Index2 are NULL, and Content joins parts 1 and 3. Adding a row
  // means checking those numbers again.
  nuvtest::sql_exec(
      root.sms_db(),
      "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref,"
      " Year, Month, Day, Hour, Minute, Second, TimeZone, Content, Content1, Content2, Content3,"
      " Content4, Content5, Index1, Index2, Index3, Index4, Index5) VALUES"
      " (3, 1, 1, '+4911', 0, 0, 0, 8, 1, '2026', '12', '22', '10', '30', '00', '+04', '00480069',"
      "  NULL, NULL, NULL, NULL, NULL, 4, NULL, NULL, NULL, NULL),"
      " (2, 3, 0, '+4922', 0, 0, 0, 8, 2, '2026', '12', '21', '09', '15', '30', '+04', '00540065',"
      "  NULL, NULL, NULL, NULL, NULL, 7, NULL, NULL, NULL, NULL),"
      " (3, 2, 0, '+4933', 0, 0, 0, 0, 3, '2026', '12', '20', '08', '00', '59', '+00', '004F004B',"
      "  NULL, NULL, NULL, NULL, NULL, 9, NULL, NULL, NULL, NULL),"
      " (3, 1, 1, '+4912345', 7, 3, 1, 8, 4, '2026', '12', '22', '11', '00', '00', '+04', '00410043',"
      "  '0041', NULL, '0043', NULL, NULL, 1, NULL, 3, NULL, NULL);"
      "INSERT INTO status_report (Number, Year, Month, Day, Hour, Minute, Second, TimeZone) VALUES"
      " ('+4911', '2026', '12', '22', '10', '31', '00', '+04'),"
      " ('+4922', '2026', '12', '22', '10', '32', '00', '+04');"
      "INSERT INTO wappush (Number, Cc_Ref, Cc_Total, Cc_Seq, Push_len, Content) VALUES"
      " ('+4955', 9, 2, 1, 2, '0A0B'), ('+4955', 9, 2, 2, 1, 'FF'), ('+4966', 5, 1, 1, 3, '010203');"
      "INSERT INTO param (Param_Name, Param_Integer_Value, Param_String_Value) VALUES"
      " ('new_msg_flag', NULL, 'TRUE'), ('status_report_flag', NULL, 'TRUE'),"
      " ('success_num_flag', 3, NULL), ('failure_num_flag', 1, NULL), ('sms_save_flag', 3, NULL),"
      " ('sms_delete_flag', 2, NULL), ('sms_set_param_flag', 3, NULL),"
      " ('nv_full_flag', NULL, 'TRUE'), ('sim_full_flag', NULL, 'FALSE'),"
      " ('nv_unread_num_flag', 4, NULL), ('sim_unread_num_flag', 1, NULL),"
      " ('nv_cap_num_flag', 100, NULL), ('sim_cap_num_flag', 30, NULL),"
      " ('report_switch', 1, NULL), ('valid', 167, NULL)");
}

// Describes one part of the three-part message stored as row 4: same number, reference 7, total 3.
// seq counts from 1, since it picks index[seq - 1]; sms_part(2, "0042") sets index[1] to 2.
SmsRecord sms_part(uint16_t seq, const char* content, int32_t id = 0) {
  SmsRecord r;
  std::memset(&r, 0, sizeof r);
  r.id = id;
  r.mem_store = 3;
  r.tag = 1;
  r.new_msg = 1;
  std::snprintf(r.number, sizeof r.number, "%s", "+4912345");
  r.cc_ref = 7;
  r.cc_total = 3;
  r.cc_seq = seq;
  r.dcs = 8;
  std::snprintf(r.year, sizeof r.year, "%s", "2026");
  std::snprintf(r.content, sizeof r.content, "%s", content);
  r.index[seq - 1] = static_cast<uint8_t>(seq);
  return r;
}

SmsRecord wappush_segment(uint16_t ref, uint16_t seq, const char* content) {
  // Passes 1 whatever the segment, so index[0] is the slot that gets filled; the real sequence
  // number is set afterwards.
  SmsRecord r = sms_part(1, content);
  std::snprintf(r.number, sizeof r.number, "%s", "+4955");
  r.cc_ref = ref;
  r.cc_total = 2;
  r.cc_seq = seq;
  return r;
}

// Only the rows of these parameters (and the sequences) changed: what flag writes that
// no caller examines may leave, in any of their states.
std::function<bool(bool, const Snapshot&, const Snapshot&, const Snapshot&)> only_params(
    std::vector<const char*> names, const char* table = "sms.db:param") {
  // Works as only_param_changed does, for several names at once. The names are captured by value
  // because the check outlives the caller's list. With an empty list no row is excused, and a
  // change outside the sequence table is refused.
  return [names, table](bool, const Snapshot& before, const Snapshot& after, const Snapshot&) {
    auto strip = [&](const Snapshot& snap) {
      Snapshot r = without_rows(snap, table, [&](const Row& row) {
        for (const char* n : names) {
          if (is_param_row_of(row, n)) return true;
        }
        return false;
      });
      std::string file(table, std::strchr(table, ':'));
      r.tables.erase(file + ":sqlite_sequence");
      return r;
    };
    return strip(before) == strip(after);
  };
}

// Only rows of `table` (and the sequences) changed.
bool only_table_changed(const Snapshot& before, const Snapshot& after, const std::string& table) {
  // The snapshot is taken by value, since the table is erased from it and the caller's must stay
  // whole.
  auto strip = [&](Snapshot snap) {
    snap.tables.erase(table);
    std::string file = table.substr(0, table.find(':'));
    snap.tables.erase(file + ":sqlite_sequence");
    return snap;
  };
  return strip(before) == strip(after);
}

// The rows of `table` after are some of those before (a reader that removes what it read).
bool rows_removed_only(const Snapshot& before, const Snapshot& after, const std::string& table) {
  // Rules out changes elsewhere first; the loop below looks at this one table alone.
  if (!only_table_changed(before, after, table)) return false;
  const auto& b = before.tables.at(table);
  const auto& a = after.tables.at(table);
  // Walks both lists once and requires the rows left to keep their order. From r1, r2, r3 the
  // remains r1, r3 pass, while r3, r1 or a row with new content fail.
  size_t i = 0;
  for (const Row& row : a) {
    while (i < b.size() && b[i] != row) ++i;
    if (i == b.size()) return false;
    // Steps past the matched row, so one row from before cannot account for two equal rows after.
    ++i;
  }
  return true;
}

void add_messages(std::vector<FaultCase>& t) {
  auto reader = [&t](std::string name, std::function<int()> call, int ok, std::vector<int> failures) {
    FaultCase c;
    c.name = std::move(name);
    c.setup = sms_db_with_messages;
    c.call = std::move(call);
    c.ok = ok;
    c.failures = std::move(failures);
    c.trace = Trace::kReadOnly;
    t.push_back(c);
    // The pointer goes into the vector's storage and is valid until the next push_back. Callers
    // have to finish adjusting a row before they add another.
    return &t.back();
  };
  // The defaults fit functions that return 0 or 1. Those that report success as 1 or as a count
  // pass their own values.
  auto writer = [&t](std::string name, std::function<int()> call, int ok = 0, std::vector<int> failures = {1}) {
    FaultCase c;
    c.name = std::move(name);
    c.setup = sms_db_with_messages;
    c.call = std::move(call);
    c.ok = ok;
    c.failures = std::move(failures);
    t.push_back(c);
    return &t.back();
  };

  // Message writes and plain queries.
  reader("nuv_wms_db_get_sms_num_by_mem_store", [] { return nuv_wms_db_get_sms_num_by_mem_store(3); }, 3, {0, -1});
  writer("nuv_wms_db_write_sms_data", [] {
    SmsRecord r = sms_part(1, "00480065006C006C006F");
    // Zero total and sequence turn the part into an ordinary single message.
    r.cc_total = 0;
    r.cc_seq = 0;
    return nuv_wms_db_write_sms_data(&r);
  });
  writer("nuv_wms_db_write_status_report_data", [] {
    SmsStatusReport r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.number, sizeof r.number, "%s", "+4977");
    std::snprintf(r.year, sizeof r.year, "%s", "2026");
    return nuv_wms_db_write_status_report_data(&r);
  });
  writer("nuv_wms_db_delete_sms_data", [] { return nuv_wms_db_delete_sms_data(2); });
  writer("nuv_wms_db_delete_by_mem_store", [] { return nuv_wms_db_delete_by_mem_store(3); });
  writer("nuv_wms_db_delete_by_mem_store_and_tag", [] { return nuv_wms_db_delete_by_mem_store_and_tag(3, 1); });
  writer("nuv_wms_db_delete_by_tag", [] { return nuv_wms_db_delete_by_tag(1); });
  writer("nuv_wms_db_update_sms_tag", [] { return nuv_wms_db_update_sms_tag(1, 5); });
  reader("nuv_wms_db_get_stored_sms_count", [] { return nuv_wms_db_get_stored_sms_count(3); }, 3, {0});
  // A count that meets a busy database reads 0 messages: the whole capacity looks free.
  reader("nuv_wms_db_get_available_stored_sms_count",
         [] { return nuv_wms_db_get_available_stored_sms_count(3); }, 97, {0, 100});
  // Two messages match both store 3 and tag 1: the first, and the multi-part one in row 4.
  reader("nuv_wms_db_get_sms_num", [] { return nuv_wms_db_get_sms_num(3, 1); }, 2, {0});
  reader("nuv_wms_db_get_mem_store_by_id", [] { return nuv_wms_db_get_mem_store_by_id(2); }, 2, {0, -1});

  // The status reports: read and removed (two statements).
  for (const char* fn : {"nuv_wms_db_get_sms_sr", "NUV_SMS_GetStatusReport"}) {
    auto arr = std::make_shared<GuardedArray<SmsStatusReport>>(NUV_SMS_LIST_MAX);
    // The first letter tells the client's NUV_ function from the database's nuv_ one, so one
    // closure serves both names.
    bool client = fn[0] == 'N';
    FaultCase* c = writer(fn, [arr, client] {
      arr->reset();
      return static_cast<int>(client ? NUV_SMS_GetStatusReport(arr->data()) : nuv_wms_db_get_sms_sr(arr->data()));
    }, 2, {0, 1});
    // A fault between reading and deleting may leave all, some or none of the reports, so a plain
    // before-or-after comparison would be too strict. New or altered reports are still refused.
    c->trace = Trace::kCustom;
    c->trace_ok = [](bool, const Snapshot& before, const Snapshot& after, const Snapshot&) {
      return rows_removed_only(before, after, "sms.db:status_report");
    };
    c->output = [arr] { return arr->digest(); };
    c->untouched = GuardedArray<SmsStatusReport>(NUV_SMS_LIST_MAX).digest();
    c->output_on_failure_any = true;
  }
  for (const char* fn : {"nuv_wms_db_get_sms_data", "NUV_SMS_GetSmsData"}) {
    auto arr = std::make_shared<GuardedArray<SmsDataRecord>>(NUV_SMS_LIST_MAX);
    bool client = fn[0] == 'N';
    // Three messages are expected for the argument 1. A read that is cut short may return 0, 1 or
    // 2, with the records read so far left in the array.
    FaultCase* c = reader(fn, [arr, client] {
      arr->reset();
      return static_cast<int>(client ? NUV_SMS_GetSmsData(1, arr->data()) : nuv_wms_db_get_sms_data(1, arr->data()));
    }, 3, {0, 1, 2});
    c->output = [arr] { return arr->digest(); };
    c->untouched = GuardedArray<SmsDataRecord>(NUV_SMS_LIST_MAX).digest();
    c->output_on_failure_any = true;
  }

  // Multi-part messages.
  reader("nuv_wms_db_find_concat_sms", [] {
    // Number, reference and total agree with the stored message, so its id 4 is the expected
    // result although part 2 itself is not there yet.
    SmsRecord r = sms_part(2, "0042");
    return nuv_wms_db_find_concat_sms(&r);
  }, 4, {-1});
  writer("nuv_wms_db_write_concat_sms", [] {
    SmsRecord r = sms_part(1, "0058");
    // No stored message has reference 8, so this part begins a new one.
    r.cc_ref = 8;
    return nuv_wms_db_write_concat_sms(&r);
  });
  {
    // Several statements on the one row: the part, then the joined text and the marks.
    FaultCase* c = writer("nuv_wms_db_update_concat_sms", [] {
      // Supplies the part that row 4 lacks: 0042 belongs between the stored 0041 and 0043.
      SmsRecord r = sms_part(2, "0042", 4);
      return nuv_wms_db_update_concat_sms(&r);
    });
    c->trace = Trace::kCustom;
    c->trace_ok = [](bool success, const Snapshot& before, const Snapshot& after, const Snapshot&) {
      // A failure may leave the row partly updated, but nothing outside the sms table may differ.
      // As in add_create, success is not vouched for here.
      return !success && only_table_changed(before, after, "sms.db:sms");
    };
  }
  {
    auto buf = std::make_shared<Guarded>(NUV_SMS_JOINED_SIZE);
    FaultCase* c = reader("nuv_wms_db_make_concat_sms_content", [buf] {
      buf->reset();
      return nuv_wms_db_make_concat_sms_content(buf->data(), 4);
    }, 0, {1});
    c->output = [buf] { return buf->text(); };
    c->untouched = std::string(NUV_SMS_JOINED_SIZE - 1, 'Z');
  }
  {
    // Five slot numbers with a guard element at either end; the function is handed the address of
    // element 1.
    auto idx = std::make_shared<std::array<int32_t, 7>>();
    FaultCase* c = reader("nuv_wms_sms_get_sms_index_from_db", [idx] {
      idx->fill(-9);
      return nuv_wms_sms_get_sms_index_from_db(4, idx->data() + 1);
    }, 0, {1, -1});
    c->output = [idx] {
      std::string o;
      for (int32_t v : *idx) o += std::to_string(v) + ",";
      // Elements 0 and 6 must still hold -9. If one was overwritten, the complaint is given in
      // place of the seven numbers.
      return (*idx)[0] != -9 || (*idx)[6] != -9 ? std::string(FaultCase::kGuardBroken) : o;
    };
    c->untouched = "-9,-9,-9,-9,-9,-9,-9,";
  }

  // WAP push.
  reader("nuv_wms_db_find_concat_wappush", [] {
    // Agrees with the second stored segment of reference 9, whose row id is the expected 2.
    SmsRecord r = wappush_segment(9, 2, "FF");
    return nuv_wms_db_find_concat_wappush(&r);
  }, 2, {-1});
  writer("nuv_wms_db_write_concat_wappush", [] {
    SmsRecord r = wappush_segment(11, 1, "0102");
    return nuv_wms_db_write_concat_wappush(&r, 2);
  });
  writer("nuv_wms_db_write_wappush_data", [] {
    SmsRecord r = wappush_segment(11, 1, "0102");
    return nuv_wms_db_write_wappush_data(&r);
  });
  writer("nuv_wms_db_write_notify_wappush", [] {
    SmsRecord r = wappush_segment(12, 1, "0A");
    return nuv_wms_db_write_notify_wappush(&r, 1);
  });
  writer("nuv_wms_db_update_concat_wappush", [] {
    SmsRecord r = wappush_segment(9, 2, "EE");
    r.id = 2;
    return nuv_wms_db_update_concat_wappush(&r, 4);
  });
  {
    auto buf = std::make_shared<Guarded>(NUV_WAPPUSH_TEXT_SIZE);
    FaultCase* c = reader("nuv_wms_db_make_concat_sms_wappush", [buf] {
      buf->reset();
      return nuv_wms_db_make_concat_sms_wappush(buf->data(), 3);
    }, 0, {1});
    c->output = [buf] { return buf->text(); };
    c->untouched = std::string(NUV_WAPPUSH_TEXT_SIZE - 1, 'Z');
  }
  // Reports success as 1 and failure as 0, the reverse of the writer helper's defaults.
  writer("nuv_wms_db_delete_all_wappush", [] { return nuv_wms_db_delete_all_wappush(); }, 1, {0});
  {
    auto out = std::make_shared<GuardedArray<uint8_t>>(NUV_WAPPUSH_MAX_BYTES);
    auto len = std::make_shared<uint16_t>();
    FaultCase* c = reader("nuv_wms_db_get_wappush_content_send_to_omadm", [out, len] {
      out->reset();
      *len = 0;
      return nuv_wms_db_get_wappush_content_send_to_omadm(9, len.get(), out->data());
    }, 1, {0});
    // Length and digest form one text, so a length that was set without its bytes, or the other
    // way round, gives an output of its own.
    c->output = [out, len] { return std::to_string(*len) + "/" + out->digest(); };
    c->untouched = "0/" + GuardedArray<uint8_t>(NUV_WAPPUSH_MAX_BYTES).digest();
  }
  {
    FaultCase* c = reader("nuv_sms_change_wchar_to_char", [] {
      uint8_t out[4] = {};
      uint32_t n = 0;
      int r = nuv_sms_change_wchar_to_char("0A0B0C", 6, out, &n);
      // Six hexadecimal digits make three bytes, the last being 0C. A reported success with
      // another content becomes 2, which the row accepts neither as success nor as failure.
      return r == 1 && (n != 3 || out[2] != 0x0C) ? 2 : r;
    }, 1, {0});
    // The conversion needs no database, so the setup given by the reader helper is taken away
    // again.
    c->setup = nullptr;
  }

  // Vorn views.
  {
    // Room for exactly the four stored messages: a fifth record would run into the guard.
    auto arr = std::make_shared<GuardedArray<SmsRecord>>(4);
    FaultCase* c = reader("nuv_wms_db_get_all_msg_for_vorn", [arr] {
      arr->reset();
      return static_cast<int>(nuv_wms_db_get_all_msg_for_vorn(arr->data()));
    }, 4, {0, 1, 2, 3});
    c->output = [arr] { return arr->digest(); };
    c->untouched = GuardedArray<SmsRecord>(4).digest();
    c->output_on_failure_any = true;
  }
  {
    auto arr = std::make_shared<GuardedArray<SmsRecord>>(1);
    FaultCase* c = reader("nuv_wms_db_get_sms_data_by_id", [arr] {
      arr->reset();
      return nuv_wms_db_get_sms_data_by_id(4, arr->data());
    }, 1, {0});
    c->output = [arr] { return arr->digest(); };
    c->untouched = GuardedArray<SmsRecord>(1).digest();
  }
  {
    auto ids = std::make_shared<GuardedArray<int32_t>>(NUV_VORN_NEW_MSG_IDS);
    FaultCase* c = reader("nuv_wms_db_vorn_get_new_msg_id", [ids] {
      ids->reset();
      return nuv_wms_db_vorn_get_new_msg_id(ids->data());
    }, 0, {1});
    c->output = [ids] { return ids->digest(); };
    c->untouched = GuardedArray<int32_t>(NUV_VORN_NEW_MSG_IDS).digest();
    c->output_on_failure_any = true;
  }
  writer("nuv_wms_db_vorn_update_new_msg_flag", [] { return nuv_wms_db_vorn_update_new_msg_flag(); });
  // Three messages are in store 3; the next row counts the one in store 2 as well and expects
  // four.
  reader("nuv_wms_db_get_device_sms_count", [] { return static_cast<int>(nuv_wms_db_get_device_sms_count()); }, 3, {0});
  reader("nuv_wms_db_get_sms_count", [] { return static_cast<int>(nuv_wms_db_get_sms_count()); }, 4, {0});
  writer("nuv_wms_db_delete_all_sms_for_vorn", [] { return nuv_wms_db_delete_all_sms_for_vorn(); }, 1, {0});
}

// ---- The SMS client -----------------------------------------------------------------------

void add_sms_client(std::vector<FaultCase>& t) {
  auto reader = [&t](std::string name, std::function<int()> call, int ok, std::vector<int> failures) {
    FaultCase c;
    c.name = std::move(name);
    c.setup = sms_db_with_messages;
    c.call = std::move(call);
    c.ok = ok;
    c.failures = std::move(failures);
    c.trace = Trace::kReadOnly;
    t.push_back(c);
    // As in add_messages, the pointer holds until the next row is added.
    return &t.back();
  };
  // Functions that write flags or settings without examining the writes (or through two
  // statements each): only those parameters' rows may change.
  auto flags = [&t](std::string name, std::function<int()> call, int ok, std::vector<int> failures,
                    std::vector<const char*> names) {
    FaultCase c;
    c.name = std::move(name);
    c.setup = sms_db_with_messages;
    // The peer is there for the functions that send a command; those that merely read and clear a
    // flag are not disturbed by it.
    c.call = with_peer(nuv::paths::kWmsSocket, std::move(call));
    c.ok = ok;
    c.failures = std::move(failures);
    c.trace = Trace::kCustom;
    c.trace_ok = only_params(std::move(names));
    t.push_back(c);
    return &t.back();
  };

  {
    FaultCase c;
    c.name = "NUV_SMS_GetCmdBuf";
    c.call = cmd_buf_call<SmsCmdBuf>(NUV_SMS_GetCmdBuf, NUV_SMS_FreeCmdBuf);
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "NUV_SMS_Init";
    c.call = with_peer(nuv::paths::kWmsSocket, [] { return NUV_SMS_Init(); });
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  {
    FaultCase c;
    c.name = "nuv_libwms_send_test_cmd";
    c.call = with_peer(nuv::paths::kWmsSocket, [] { static const uint8_t kByte = 7; return nuv_libwms_send_test_cmd(&kByte); });
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  reader("nuv_sms_isSmsPrepared", [] { return nuv_sms_isSmsPrepared(); }, 1, {0});
  flags("NUV_SMS_GetNewMsgFlag", [] { return NUV_SMS_GetNewMsgFlag(); }, 1, {0}, {"new_msg_flag"});
  flags("NUV_SMS_GetStatusReportFlag", [] { return NUV_SMS_GetStatusReportFlag(); }, 1, {0},
        {"status_report_flag"});
  for (bool send : {true, false}) {
    auto counts = std::make_shared<std::array<uint8_t, 2>>();
    // Both count bytes start at 0xEE, which prints as 238 when nothing was written. The expected
    // state is the flag's stored value: 2 for sending, from the later of two rows, and 3 for
    // saving.
    FaultCase* c = flags(send ? "NUV_SMS_GetSendSmsState" : "NUV_SMS_GetSaveSmsState", [counts, send] {
      *counts = {0xEE, 0xEE};
      return send ? NUV_SMS_GetSendSmsState(&(*counts)[0], &(*counts)[1])
                  : NUV_SMS_GetSaveSmsState(&(*counts)[0], &(*counts)[1]);
    }, send ? 2 : 3, {3}, {send ? "sms_send_flag" : "sms_save_flag"});
    c->output = [counts] { return std::to_string((*counts)[0]) + "/" + std::to_string((*counts)[1]); };
    c->untouched = "238/238";
    c->output_on_failure_any = true;
  }
  // An outcome that is stored is never read as 0: a flag that cannot be read (also a file
  // still locked after the wait) gives 3.
  flags("NUV_SMS_GetDeleteSmsState", [] { return NUV_SMS_GetDeleteSmsState(); }, 2, {3}, {"sms_delete_flag"});
  // The failure list is empty because 3 is both the value stored by the setup and the one expected
  // under a fault.
  flags("NUV_SMS_GetCfgParaState", [] { return NUV_SMS_GetCfgParaState(); }, 3, {}, {"sms_set_param_flag"});
  // For store 3 the expected values match the nv_ parameters of the setup: full is TRUE, unread 4,
  // capacity 100. The sim_ ones differ, so reading the wrong store would show.
  reader("NUV_SMS_GetMemStoreFullInfo", [] { return NUV_SMS_GetMemStoreFullInfo(3); }, 1, {0});
  reader("NUV_SMS_GetSmsMemStoreUnreadNum", [] { return static_cast<int>(NUV_SMS_GetSmsMemStoreUnreadNum(3)); }, 4, {0});
  reader("NUV_SMS_GetSmsMemStoreCapacity", [] { return static_cast<int>(NUV_SMS_GetSmsMemStoreCapacity(3)); }, 100, {0});
  for (bool report : {true, false}) {
    auto v = std::make_shared<uint8_t>();
    // The result is 0 for success, and the value comes through the pointer: the setup stores 1 for
    // the report switch and 167 for the validity. An untouched byte prints as 238.
    FaultCase* c = reader(report ? "NUV_SMS_GetCfgPara_StatusReport" : "NUV_SMS_GetCfgPara_Valid", [v, report] {
      *v = 0xEE;
      return report ? NUV_SMS_GetCfgPara_StatusReport(v.get()) : NUV_SMS_GetCfgPara_Valid(v.get());
    }, 0, {1, 2});
    c->output = [v] { return std::to_string(*v); };
    c->untouched = "238";
    c->other_outputs = {"0"};  // a busy read finds no value: 0
  }
  {
    auto buf = std::make_shared<Guarded>(NUV_PARAM_TEXT_SIZE);
    FaultCase* c = reader("NUV_SMS_GetCfgPara_Sca", [buf] {
      buf->reset();
      return NUV_SMS_GetCfgPara_Sca(buf->data());
    }, 0, {1, 2});
    c->output = [buf] { return buf->text(); };
    c->untouched = std::string(NUV_PARAM_TEXT_SIZE - 1, 'Z');
  }
  flags("NUV_UI_sms_Reset", [] { return NUV_UI_sms_Reset(); }, 0, {1}, {"valid", "report_switch"});
  {
    FaultCase c;
    c.name = "NUV_SMS_FillMsgStruct";
    // Works on a structure of the caller's and lists no failures, so a fault must not change its
    // result.
    c.call = [] {
      SmsMsgStruct m;
      return NUV_SMS_FillMsgStruct("Grüße", "+4911;+4922", 5, 0, &m);
    };
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  static const uint8_t kExtra[NUV_SMS_EXTRA_SIZE] = {1, 2, 3};
  flags("NUV_SMS_SendSms", [] { return NUV_SMS_SendSms("Hello", "+4911;+4922", 0, 9, kExtra); }, 0, {1},
        {"sms_send_flag"});
  flags("NUV_SMS_WriteSms", [] { return NUV_SMS_WriteSms("Grüße", "+4911", 9, 0); }, 0, {1}, {"sms_save_flag"});
  static const char kSca[NUV_SMS_SCA_SIZE] = "+491710760000";
  flags("NUV_SMS_SetCfgPara", [] { return NUV_SMS_SetCfgPara(kSca, 167, 1); }, 0, {1, 2}, {"sms_set_param_flag"});
  flags("NUV_SMS_SetCfgPara_Sca", [] { return NUV_SMS_SetCfgPara_Sca(kSca); }, 0, {1, 2}, {"sms_set_param_flag"});
  // The empty list means that no parameter may change: the command is sent and no flag is recorded
  // for it.
  flags("NUV_SMS_ModifyMsgTag", [] { return NUV_SMS_ModifyMsgTag(3); }, 0, {1}, {});
  static const uint8_t kList[NUV_SMS_DELETE_LIST_SIZE] = {1, 0, 0, 0, 2};
  flags("NUV_SMS_DeleteSms", [] { return NUV_SMS_DeleteSms(1, 2, kList); }, 0, {1}, {"sms_delete_flag"});
  flags("NUV_SMS_DeleteSms_For_Vorn", [] { return NUV_SMS_DeleteSms_For_Vorn(1, 4); }, 0, {1}, {"sms_delete_flag"});

  // Conversions: only the hexadecimal one allocates (its work buffer).
  {
    FaultCase c;
    c.name = "nuv_sms_change_string_to_ucs2";
    c.call = [] {
      uint16_t out[4] = {};
      uint32_t n = 0;
      int32_t r = nuv_sms_change_string_to_ucs2("00480069", 8, out, &n);
      // Eight digits make two units, 0x48 and 0x69. A success with other units is turned into 2,
      // so it cannot pass for either accepted result.
      return r == 1 && (n != 2 || out[0] != 0x48 || out[1] != 0x69) ? 2 : r;
    };
    c.ok = 1;
    c.failures = {0};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
  // These conversions report in different ways, so each entry checks its own result inside the
  // call and reduces it to 0 or 1.
  struct Pure {
    const char* name;
    int (*call)();
  };
  for (const Pure& p : {
           // The second character takes two bytes in UTF-8 but one UCS-2 unit, so three bytes
           // become two units and, in the next entry, two units become three bytes. Further down,
           // 1F in base 16 is 31, and "a;b" splits into two pieces.
           Pure{"UTF8ToUCS2", [] { uint16_t u[8]; return UTF8ToUCS2("H\xC3\xA9", 3, u, 8) == 2 ? 0 : 1; }},
           Pure{"UCS2ToUTF8", [] { const uint16_t u[2] = {0x48, 0xE9}; char b[8]; return UCS2ToUTF8(u, 2, b, 8) == 3 ? 0 : 1; }},
           Pure{"nuv_sms_asc_util_atoi", [] { uint32_t v = 0; return nuv_sms_asc_util_atoi(&v, "1F", 16) == 0 && v == 31 ? 0 : 1; }},
           Pure{"nuv_sms_util_asc_to_hex", [] { uint8_t b[2]; return nuv_sms_util_asc_to_hex("4A6B", b, 2) == 0 && b[1] == 0x6B ? 0 : 1; }},
           Pure{"NUV_SMS_split_str_by_separator", [] { char rows[3][8]; return NUV_SMS_split_str_by_separator("a;b", &rows[0][0], 8, ';', 3) == 2 ? 0 : 1; }},
       }) {
    FaultCase c;
    c.name = p.name;
    c.call = p.call;
    c.failures = {1};
    c.trace = Trace::kReadOnly;
    t.push_back(c);
  }
}

// Collects the rows without calling a function under test; these are merely stored in closures,
// together with the buffers and peers they share.
std::vector<FaultCase> build() {
  std::vector<FaultCase> t;
  add_access_layer(t, {"nuv_db", "nuv_wms_db_open_exec_sql", nuv::paths::kSmsDb, sms_db_with_params,
                       nuv_db_open, nuv_db_close, nuv_db_exec_sql, nuv_wms_db_open_exec_sql,
                       "INSERT INTO param (Param_Name, Param_Integer_Value) VALUES ('exec_flag', 7)",
                       "SELECT Param_Name FROM param"});
  add_param_store(t);
  add_transport(t);
  add_messages(t);
  add_sms_client(t);
  add_pbm(t);
  add_ussd(t);
  return t;
}

}  // namespace

const std::vector<FaultCase>& fault_table() {
  // Built on the first call and then kept until the program ends, so the returned reference and
  // the rows' shared buffers stay valid.
  static const std::vector<FaultCase> table = build();
  return table;
}

}  // namespace nuvfault
