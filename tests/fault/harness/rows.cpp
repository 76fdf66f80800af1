#include "base/device_root.h"
#include "tests/fault/harness/rows.h"

#include <cstdlib>
#include <memory>
#include <utility>

#include "common/paths.h"
#include "tests/support/service_peer.h"
#include "tests/support/sql.h"

namespace nuvfault {
namespace {

using nuvtest::TempRoot;

bool is_param_row_of(const Row& r, const char* name) { return r.size() > 1 && r[1] == name; }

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

// A call on a handle opened outside the fault (1 when it cannot be opened), closed
// afterwards unless the call closed it: with `closes` the call closes it when it
// succeeds (a close), without when it fails (a statement).
std::function<int()> on_handle(const char* device_path, std::function<int(sqlite3*)> call,
                               bool closes) {
  return [device_path, call, closes] {
    sqlite3* db = nullptr;
    if (!open_for_call(device_path, &db)) return 1;
    int r = call(db);
    if ((r == 0) != closes) {
      Pause pause;
      sqlite3_close(db);
    }
    return r;
  };
}

// A stand-in service on a socket of the current root, made when the root changes and
// drained after every call so its queue never fills.
class Peer {
 public:
  explicit Peer(const char* socket) : socket_(socket) {}
  void ready() {
    std::string r = nuv::base::device_root();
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

}  // namespace

std::string device(const char* fixed) { return nuv::paths::DevicePath(fixed).c_str(); }

FaultCase* add_row(std::vector<FaultCase>& t, std::string name,
                   std::function<void(const TempRoot&)> setup, std::function<int()> call,
                   int ok, std::vector<int> failures, Trace trace) {
  FaultCase c;
  c.name = std::move(name);
  c.setup = std::move(setup);
  c.call = std::move(call);
  c.ok = ok;
  c.failures = std::move(failures);
  c.trace = trace;
  t.push_back(std::move(c));
  return &t.back();
}

void created_with(int (*create)() noexcept, const std::string& db, const char* sql) {
  ASSERT_EQ(create(), 0);
  nuvtest::sql_exec(db, sql);
}

void add_access_layer(std::vector<FaultCase>& t, const AccessLayer& a) {
  const std::string prefix = a.prefix;
  {
    auto handle = std::make_shared<sqlite3*>();
    FaultCase* c = add_row(t, prefix + "_open", a.setup, [handle, a] {
      *handle = reinterpret_cast<sqlite3*>(0x1);
      int r = a.open(handle.get(), device(a.device_path).c_str());
      if (r == 0) {
        Pause pause;
        sqlite3_close(*handle);
      }
      return r;
    }, 0, {1}, Trace::kReadOnly);
    c->output = [handle] {
      return std::string(*handle == reinterpret_cast<sqlite3*>(0x1) ? "untouched" : "handle");
    };
    c->untouched = "untouched";
  }
  // A refused close leaves the handle open; after a failed statement the function has
  // closed it.
  add_row(t, prefix + "_close", a.setup, on_handle(a.device_path, a.close, true), 0, {1},
          Trace::kReadOnly);
  add_row(t, prefix + "_exec_sql", a.setup, on_handle(a.device_path, [a](sqlite3* db) {
    return a.exec(db, a.insert_sql, nullptr, nullptr);
  }, false), 0, {1}, Trace::kStatement);
  {
    auto rows = std::make_shared<int>();
    auto query = on_handle(a.device_path, [rows, a](sqlite3* db) {
      return a.exec(
          db, a.select_sql,
          [](void* ctx, int, char**, char**) {
            ++*static_cast<int*>(ctx);
            return 0;
          },
          rows.get());
    }, false);
    FaultCase* c = add_row(t, prefix + "_exec_sql_callback", a.setup, [rows, query] {
      *rows = 0;
      return query();
    }, 0, {1}, Trace::kReadOnly);
    c->output = [rows] { return std::to_string(*rows); };
    c->untouched = "0";
    c->output_on_failure_any = true;  // rows delivered before the failure
  }
  add_row(t, a.one_call, a.setup, [a] { return a.open_exec(a.insert_sql, nullptr, nullptr); }, 0, {1},
          Trace::kStatement);
}

void add_create(std::vector<FaultCase>& t, const char* fn, int (*create)() noexcept,
                void (*setup)(const TempRoot&), const char* file,
                std::initializer_list<const char*> order) {
  std::vector<const char*> tables(order);
  auto call = [create] { return create(); };
  FaultCase* c = add_row(t, std::string(fn) + "_new_file", nullptr, call, 0, {1}, Trace::kCustom);
  c->trace_ok = [file, tables](bool success, const Snapshot&, const Snapshot& after, const Snapshot&) {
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
  add_row(t, std::string(fn) + "_existing", setup, call, 0, {1}, Trace::kReadOnly);
}

void add_param_rows(std::vector<FaultCase>& t, const ParamFns& p) {
  const std::string prefix = p.prefix;
  {
    auto value = std::make_shared<int32_t>();
    FaultCase* c = add_row(t, prefix + "_get_cfg_param_integer", p.setup, [value, p] {
      *value = -77;
      return p.get_int(p.int_name, value.get());
    }, 0, {1}, Trace::kReadOnly);
    c->output = [value] { return std::to_string(*value); };
    c->untouched = "-77";
  }
  for (const char* name : {p.text_name, p.long_name}) {
    auto buf = std::make_shared<Guarded>(NUV_PARAM_TEXT_SIZE);
    FaultCase* c = add_row(t, prefix + "_get_cfg_param_string_" + name, p.setup, [buf, name, p] {
      buf->reset();
      return p.get_text(name, buf->data());
    }, 0, {1}, Trace::kReadOnly);
    output_of(c, buf);
  }
  // The setters run their two statements, delete and insert, in one transaction: a
  // failure leaves the old rows of the name, a success leaves exactly its one new row.
  add_row(t, prefix + "_set_cfg_param_integer", p.setup, [p] { return p.set_int(p.int_name, 3); }, 0,
          {1}, Trace::kStatement);
  add_row(t, prefix + "_set_cfg_param_string", p.setup,
          [p] { return p.set_text(p.text_name, "+4930123456"); }, 0, {1}, Trace::kStatement);
}

std::function<bool(bool, const Snapshot&, const Snapshot&, const Snapshot&)> only_params(
    std::vector<const char*> names, const char* table) {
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

std::function<int()> with_peer(const char* socket, std::function<int()> call) {
  auto peer = std::make_shared<Peer>(socket);
  return [peer, call] {
    peer->ready();
    int r = call();
    peer->drain();
    return r;
  };
}

}  // namespace nuvfault
