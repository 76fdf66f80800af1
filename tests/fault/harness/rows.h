// What the families' rows of the fault table (tests/<family>/*_faults.cpp) share: the
// caller's buffers between guard bytes, the rows of the access layer, the table creators
// and the parameter store (one set of functions per database file), the stand-in service
// a command is sent to, and the checks of what a call may leave behind.
#ifndef NUVWMS_TESTS_FAULT_ROWS_H
#define NUVWMS_TESTS_FAULT_ROWS_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "nuv_wms_db.h"
#include "tests/fault/harness/sweep.h"

namespace nuvfault {

// The host path of a device path under the current root.
std::string device(const char* fixed);

// Adds a row. The fields beyond these are set on the row it returns, which stays valid
// until the next row is added.
FaultCase* add_row(std::vector<FaultCase>& t, std::string name,
                   std::function<void(const nuvtest::TempRoot&)> setup, std::function<int()> call,
                   int ok, std::vector<int> failures, Trace trace);

// A start state: the tables `create` makes, then `sql` run on the database file `db`.
void created_with(int (*create)() noexcept, const std::string& db, const char* sql);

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
  // The text of a buffer no call wrote to.
  std::string untouched() const { return std::string(size_ - 1, 'Z'); }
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
  // The digest of an array no call wrote to.
  std::string untouched() const { return GuardedArray(n_).digest(); }

 private:
  static constexpr size_t kGuard = 64;
  size_t n_;
  std::vector<char> bytes_;
};

// The row's output is what `buf` (a Guarded or a GuardedArray) holds.
template <class Buf>
void output_of(FaultCase* c, std::shared_ptr<Buf> buf) {
  c->untouched = buf->untouched();
  if constexpr (std::is_same_v<Buf, Guarded>) {
    c->output = [buf] { return buf->text(); };
  } else {
    c->output = [buf] { return buf->digest(); };
  }
}

// The access layer of one database file (sms.db, and its copies for pbm.db and ussd.db):
// open, close, a statement, a query with the row callback, and the one-call form.
struct AccessLayer {
  const char* prefix;  // "nuv_db", "nuv_pbm_db", "nuv_ussd_db"
  const char* one_call;  // name of the one-call form
  const char* device_path;
  void (*setup)(const nuvtest::TempRoot&);
  int (*open)(sqlite3**, const char*) noexcept;
  int (*close)(sqlite3*) noexcept;
  int (*exec)(sqlite3*, const char*, nuv_db_exec_cb, void*) noexcept;
  int (*open_exec)(const char*, nuv_db_exec_cb, void*) noexcept;
  const char* insert_sql;  // one statement that adds a row
  const char* select_sql;  // one statement that reads rows
};
void add_access_layer(std::vector<FaultCase>& t, const AccessLayer& a);

// A table creator `fn`, on a new file and on the file `setup` makes. A failure on a new
// file may leave the first tables of `order` made (and empty), never a later one alone.
void add_create(std::vector<FaultCase>& t, const char* fn, int (*create)() noexcept,
                void (*setup)(const nuvtest::TempRoot&), const char* file,
                std::initializer_list<const char*> order);

// The parameter store's getters and setters, on sms.db's param or pbm.db's pbm_param.
struct ParamFns {
  const char* prefix;  // "nuv_wms_db", "nuv_wms_pbm_db"
  const char* table;   // "sms.db:param"
  void (*setup)(const nuvtest::TempRoot&);
  const char* int_name;   // a name with two integer rows
  const char* text_name;  // a name with a text value
  const char* long_name;  // a name with a text value of more than 34 characters
  int (*get_int)(const char*, int32_t*) noexcept;
  int (*get_text)(const char*, char*) noexcept;
  int (*set_int)(const char*, int32_t) noexcept;
  int (*set_text)(const char*, const char*) noexcept;
};
void add_param_rows(std::vector<FaultCase>& t, const ParamFns& p);

// Only the rows of these parameters (and the sequences) changed: what flag writes that
// no caller examines may leave, in any of their states.
std::function<bool(bool, const Snapshot&, const Snapshot&, const Snapshot&)> only_params(
    std::vector<const char*> names, const char* table = "sms.db:param");

// A call that sends to a service: a stand-in service is on `socket` of the current root,
// and is drained after every call so its queue never fills.
std::function<int()> with_peer(const char* socket, std::function<int()> call);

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

}  // namespace nuvfault

#endif
