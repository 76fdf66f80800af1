// The parameter store: named 32-bit integer and text values in a table of a database
// file (param of sms.db, pbm_param of pbm.db; their tables are described with their files,
// db/sms_db.h and pbm/pbm_db.h). One implementation, parameterised by the file, the
// table and the tag of its log lines.
#ifndef NUVWMS_DB_PARAM_STORE_H
#define NUVWMS_DB_PARAM_STORE_H

#include <cstddef>
#include <cstdint>

#include "db/engine.h"

namespace nuv::db {

struct ParamTable {
  const DbFile& file;
  const char* table;  // a constant of the library, never caller input
};

// Longest text a getter writes, terminating zero included.
inline constexpr size_t kParamTextSize = 35;

// Results: 0 success, 1 failure, as the exported functions.
int param_get_int(const ParamTable& t, const char* name, int32_t* out) noexcept;
int param_get_text(const ParamTable& t, const char* name, char* out,
                   size_t capacity = kParamTextSize) noexcept;
int param_set_int(const ParamTable& t, const char* name, int32_t value) noexcept;
int param_set_text(const ParamTable& t, const char* name, const char* value) noexcept;
int param_insert_int(const ParamTable& t, const char* name, int32_t value) noexcept;
int param_insert_text(const ParamTable& t, const char* name, const char* value) noexcept;
int param_update_int(const ParamTable& t, const char* name, int32_t value) noexcept;
int param_update_text(const ParamTable& t, const char* name, const char* value) noexcept;

// An operation's outcome, read and cleared in one transaction. A state reader reads its
// flag; only when the value is final (a result the reader hands out once) does it take
// the write lock, read the flag again and clear it, and the clear commits with the
// session's end. So a value that another process stores between the read and the clear
// is never cleared unseen, and a reader never takes a half-done set of the flag for a
// missing one. The session's one connection waits for a file that another process holds
// locked, up to kLookupBusyWaitMs: a locked file is not read as "no value".
//
// Lines: the open lines once, then those of each get and set (the getters' and setters'
// own lines, the statements' lines).
class FlagSession {
 public:
  explicit FlagSession(const ParamTable& t) noexcept;
  ~FlagSession();  // commits the clear, when there is one, and closes
  FlagSession(const FlagSession&) = delete;
  FlagSession& operator=(const FlagSession&) = delete;

  // Reads the flag into *value (untouched when it has no value). When is_final(*value),
  // takes the write lock and reads it again, from the value *value held before the
  // first read. 0 read, 1 not readable (no file, no memory, still locked after the wait).
  // When the write lock cannot be had the first value stands and nothing is cleared.
  int take_int(const char* name, int32_t* value, bool (*is_final)(int32_t)) noexcept;
  // The same for a text flag, into `out` of `capacity` bytes (zeroed for the second read).
  int take_text(const char* name, char* out, size_t capacity,
                bool (*is_final)(const char*)) noexcept;
  // Another read in the same transaction. 0 or 1, as above.
  int get_int(const char* name, int32_t* out) noexcept;
  // Clears the flag (its delete and insert, with the setters' lines), when take_*() took
  // the write lock; otherwise nothing is written. The result is not examined: a clear
  // that fails leaves the value for the next reader.
  void clear_int(const char* name, int32_t value) noexcept;
  void clear_text(const char* name, const char* value) noexcept;

 private:
  template <class Get, class Final, class Reset>
  int take(Get&& get, Final&& is_final, Reset&& reset) noexcept;
  void clear(const char* name, Value value, bool text) noexcept;
  const ParamTable& t_;
  Transaction tx_;
  bool locked_ = false;
};

}  // namespace nuv::db

#endif
