// A device root for the fuzz targets, and databases filled with rows made from the
// fuzzer's bytes: overlong texts, NULLs, non-numeric and out-of-range integers, wrong
// column types, as another writer (or a damaged file) may leave them.
#ifndef NUVWMS_FUZZ_SUPPORT_FUZZ_DB_H
#define NUVWMS_FUZZ_SUPPORT_FUZZ_DB_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/support/fuzz_input.h"

struct sqlite3;

namespace nuvfuzz {

// The root (a TempRoot made once per process, in a memory file system when there is one,
// removed at exit); NUVWMS_ROOT points at it.
const std::string& root();
std::string host_path(const char* device_path);

// A connection of the fuzz target itself to one database file, kept open across inputs.
class FuzzDb {
 public:
  // Opens the file and runs `schema` (the library's own create function is run by the
  // caller when it should be the library that makes the tables).
  explicit FuzzDb(const char* device_path);
  ~FuzzDb();
  FuzzDb(const FuzzDb&) = delete;
  FuzzDb& operator=(const FuzzDb&) = delete;

  void exec(const char* sql);
  // Empties the tables and fills `table` (`columns` columns, the first the Id) with up to
  // `max_rows` rows from the input, in one transaction.
  void clear(const std::vector<const char*>& tables);
  void fill(const char* table, int columns, FuzzInput& in, int max_rows);
  sqlite3* handle() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// A value for an SQL column, chosen by the input: NULL, an integer (small, at the limits
// of 32 and 64 bits), a real, a tricky numeric text, a text of any bytes and length
// (overlong ones included), or a blob. As text for places that take one.
std::string tricky_number(FuzzInput& in);
std::string any_text(FuzzInput& in, size_t max);

// Output memory of `size` bytes between guard bytes; check() stops the process when a
// guard byte changed (an overrun or underrun of the output).
class Guarded {
 public:
  explicit Guarded(size_t size, unsigned char fill = 0xCC);
  ~Guarded();
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  void* data() const { return base_ + kGuard; }
  char* chars() const { return reinterpret_cast<char*>(base_ + kGuard); }
  size_t size() const { return size_; }
  void check() const;

 private:
  static constexpr size_t kGuard = 64;
  size_t size_;
  unsigned char* base_;
};

// Stops the process when the field of `width` bytes holds no terminating zero.
void check_terminated(const char* field, size_t width, const char* what);

// Stops the process with a message (a finding).
[[noreturn]] void finding(const char* what);

}  // namespace nuvfuzz

#define NUVFUZZ_CHECK(cond)                                           \
  do {                                                                \
    if (!(cond)) ::nuvfuzz::finding("check failed: " #cond);          \
  } while (0)

#endif
