/*
 * Prepares SQLite tables with awkward rows for the fuzz targets and checks the memory that the
 * code under test writes. A FuzzDb opens its file below the one root of the process; a target then
 * calls clear before fill, because fill adds rows and removes none. The column values come from
 * bind_any, which draws on tricky_number and any_text, so equal input bytes give equal values. A
 * failed open, prepare or exec ends in finding, as a failed check does: it prints and aborts, so
 * callers get no error to handle.
 */
#include "fuzz/support/fuzz_db.h"

#include <sqlite3.h>

#include <cstdio>
#include <exception>

#include "tests/support/temp_root.h"

namespace nuvfuzz {
namespace {

nuvtest::TempRoot make_root() {
  try {
    return nuvtest::TempRoot("fuzz", nuvtest::TempRoot::Place::kMemory);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    // finding does not return, so this path needs no return value.
    finding("no root for the fuzz target");
  }
}

}  // namespace

const std::string& root() {
  // Made on first use, removed at exit after the static objects made after it (the
  // targets' database connections).
  static const nuvtest::TempRoot kRoot = make_root();
  return kRoot.dir();
}

// Plain concatenation: the slash between the two parts has to come from one of them.
std::string host_path(const char* device_path) { return root() + device_path; }

FuzzDb::FuzzDb(const char* device_path) {
  std::string path = host_path(device_path);
  // sqlite3_open creates a missing file, so a database whose tables were not made yet opens
  // without error and fails at the first statement that names a table.
  if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK) finding("cannot open the fuzz database");
  // Only this connection's own commits go unsynced; the library's keep their defaults.
  exec("PRAGMA synchronous = OFF");
}

// sqlite3_close refuses while a prepared statement is open, so fill finalizes its own before it
// returns.
FuzzDb::~FuzzDb() { sqlite3_close(db_); }

void FuzzDb::exec(const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &err) != SQLITE_OK) {
    std::fprintf(stderr, "fuzz db: %s in %s\n", err != nullptr ? err : "?", sql);
    sqlite3_free(err);
    finding("fuzz db statement failed");
  }
}

void FuzzDb::clear(const std::vector<const char*>& tables) {
  for (const char* t : tables) {
    // SQL parameters cannot stand for a table name, so it is pasted in unquoted and must be a
    // plain identifier.
    std::string sql = std::string("DELETE FROM ") + t;
    exec(sql.c_str());
  }
}

std::string tricky_number(FuzzInput& in) {
  static const char* const kNumbers[] = {
      "", " ", "0", "-0", "+1", " 12", "\t-7", "12abc", "abc", "0x1F", "1e9", "3.75", "-3.75",
      "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
      "65535", "65536", "-1", "255", "256", "1000", "1001",
      "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "-9223372036854775809", "99999999999999999999999999", "--1", "+-1", " + 1", "1 2",
  };
  // One choice more than the list has entries: the extra one falls through to a 64-bit integer
  // from the input. choice draws a single byte, so entries beyond 256 would be unreachable.
  size_t pick = in.choice(sizeof kNumbers / sizeof kNumbers[0] + 1);
  if (pick < sizeof kNumbers / sizeof kNumbers[0]) return kNumbers[pick];
  return std::to_string(in.integral<int64_t>());
}

std::string any_text(FuzzInput& in, size_t max) {
  switch (in.choice(4)) {
    case 0: {  // an overlong run of one character
      size_t n = in.range(0, static_cast<uint32_t>(max));
      return std::string(n, static_cast<char>(in.range(0x20, 0x7E)));
    }
    case 1: return tricky_number(in);
    case 2: {  // hexadecimal digits, as the message store keeps texts
      size_t n = in.range(0, static_cast<uint32_t>(max));
      std::string s;
      static const char kHex[] = "0123456789ABCDEFabcdefXZ";
      // The - 1 leaves out the literal's terminating zero. X and Z are there to break the
      // hexadecimal form. Once the input runs out, choice gives 0 and the text goes on as '0' up
      // to its length n.
      for (size_t i = 0; i < n; ++i) s += kHex[in.choice(sizeof kHex - 1)];
      return s;
    }
    default: return in.bytes(max);  // any bytes, zeros and invalid UTF-8 included
  }
}

namespace {

// Exhausted input picks case 0, so the remaining columns of a row become NULL. SQLITE_TRANSIENT
// makes SQLite copy the bytes, since each s dies at the end of its block.
void bind_any(sqlite3_stmt* st, int index, FuzzInput& in) {
  switch (in.choice(10)) {
    case 8:
    case 9: sqlite3_bind_int(st, index, in.byte() % 6); break;  // store codes, tags, sequence numbers
    case 0: sqlite3_bind_null(st, index); break;
    // The signed cast gives -128 to 127; byte 0xFF binds -1.
    case 1: sqlite3_bind_int(st, index, static_cast<int8_t>(in.byte())); break;
    case 2: sqlite3_bind_int64(st, index, in.integral<int64_t>()); break;
    case 3: {
      static const int64_t kLimits[] = {INT32_MAX, INT32_MIN, int64_t{INT32_MAX} + 1,
                                        int64_t{INT32_MIN} - 1, INT64_MAX, INT64_MIN,
                                        65535, 65536, 255, 256, 1000, 0, -1};
      sqlite3_bind_int64(st, index, kLimits[in.choice(sizeof kLimits / sizeof kLimits[0])]);
      break;
    }
    case 4: sqlite3_bind_double(st, index, static_cast<double>(in.integral<int32_t>()) / 7.0); break;
    case 5: {
      std::string s = tricky_number(in);
      sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    case 6: {
      std::string s = in.bytes(64);
      sqlite3_bind_blob(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
    default: {
      std::string s = any_text(in, 6000);
      // The explicit length keeps zeros inside the text, where -1 would stop at the first one.
      sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
      break;
    }
  }
}

}  // namespace

void FuzzDb::fill(const char* table, int columns, FuzzInput& in, int max_rows) {
  std::string sql = std::string("INSERT INTO ") + table + " VALUES (";
  for (int c = 0; c < columns; ++c) sql += c == 0 ? "?" : ", ?";
  sql += ")";
  sqlite3_stmt* st = nullptr;
  // Fails when columns differs from the table's real column count, so a schema change has to be
  // followed in the callers.
  if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) finding("fill: prepare");
  exec("BEGIN");
  int rows = static_cast<int>(in.range(0, static_cast<uint32_t>(max_rows)));
  // Stops at the end of the input, so short inputs do not add rows made of NULLs alone.
  for (int r = 0; r < rows && !in.empty(); ++r) {
    // The Id: assigned by SQLite, or one the input chooses (an INTEGER PRIMARY KEY takes
    // only integers; a row that does not fit is left out).
    if (in.flag()) {
      sqlite3_bind_int64(st, 1, static_cast<int64_t>(in.integral<int32_t>()));
    } else {
      sqlite3_bind_null(st, 1);
    }
    for (int c = 2; c <= columns; ++c) bind_any(st, c, in);
    (void)sqlite3_step(st);
    // A statement must be reset before it can be bound again, also after a failed step. Reset then
    // repeats the step's error, which is ignored too.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
  }
  sqlite3_finalize(st);
  exec("COMMIT");
}

Guarded::Guarded(size_t size, unsigned char fill) : size_(size) {
  // For size 10 this is 138 bytes: guard 0 to 63, data 64 to 73, guard 74 to 137.
  base_ = static_cast<unsigned char*>(std::malloc(size + 2 * kGuard));
  std::memset(base_, 0xA5, kGuard);
  std::memset(base_ + kGuard, fill, size);
  std::memset(base_ + kGuard + size, 0xA5, kGuard);
}

Guarded::~Guarded() {
  // Catches a guard changed after the target's last explicit check.
  check();
  std::free(base_);
}

void Guarded::check() const {
  for (size_t i = 0; i < kGuard; ++i) {
    if (base_[i] != 0xA5) finding("output buffer underrun (guard byte before it changed)");
    if (base_[kGuard + size_ + i] != 0xA5) finding("output buffer overrun (guard byte after it changed)");
  }
}

void check_terminated(const char* field, size_t width, const char* what) {
  if (std::memchr(field, 0, width) == nullptr) {
    std::fprintf(stderr, "field %s holds no terminating zero\n", what);
    finding("unterminated text field");
  }
}

void finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  // abort runs no static destructors, so the TempRoot held by root() is not destroyed on this
  // path.
  std::abort();
}

}  // namespace nuvfuzz
