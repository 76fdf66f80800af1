// The SQLite engine: one implementation of the access layer, instantiated per database
// file by a small description of the file and its log lines (db/sms_db.h, pbm/pbm_db.h,
// ussd/ussd_db.h). It knows no file of its own.
//
// Every operation opens its file, runs one statement or one query, and closes it again.
// A statement that meets a locked database is retried exactly once after one second;
// a query is never retried and reads a locked database as no rows. The exceptions: the
// lookups that wait for a locked file (lookup_options()), and the few operations that
// must not be seen half done, which run several statements in one Transaction (below).
#ifndef NUVWMS_DB_ENGINE_H
#define NUVWMS_DB_ENGINE_H

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <type_traits>

#include "common/alloc.h"  // nuv::allocated(), the check after a StatementBuffer

struct sqlite3;
struct sqlite3_stmt;

namespace nuv::db {

using ExecCallback = int (*)(void*, int, char**, char**);

// The log lines of one copy of the access layer's open, close and execute functions.
struct Layer {
  const char* tag;          // "nuv_sqllite", "nuv_pbm", "nuv_ussd"
  const char* open_name;    // first field of the open lines ("nuv_db_open")
  const char* close_name;   // first field of the close line ("nuv_db_close")
  const char* exec_name;    // first field of the execute lines ("nuv_db_exec_sql")
  bool log_open_end;        // whether a successful open logs "nuv_db_open end"
};

// One database file: its device path, the layer that opens it, and the tag of the
// one-call form and of the read and write patterns ("nuv_wms_db", "nuv_pbm", "nuv_ussd").
struct DbFile {
  const Layer& layer;
  const char* device_path;
  const char* tag;
};

// One bound value: a 32-bit signed integer or a zero-terminated text (bound without its
// zero). A null text binds SQL NULL.
struct Value {
  enum class Kind { kInt, kText } kind;
  int32_t i;
  const char* s;
  constexpr Value(int32_t v) : kind(Kind::kInt), i(v), s(nullptr) {}  // NOLINT: implicit by design
  constexpr Value(const char* v) : kind(Kind::kText), i(0), s(v) {}   // NOLINT
};
using Values = std::span<const Value>;

// How an open treats a file that does not exist.
enum class OpenMode {
  // The file is created when missing, readable and writable for its owner and group only
  // (mode 0660, less what the process's umask takes away); an existing file keeps its
  // mode. The access layer's exported open functions and the table creators open so.
  kCreate,
  // Only an existing file is opened; nothing is created. A file missing from an existing
  // folder (a database its service has not created yet) opens as an empty database in
  // memory, so that reads find no rows and writes fail on the missing table, as on a file
  // without tables; a missing folder is an open failure. Every read and every write of a
  // row opens so, so that none of them leaves an empty file behind.
  kExisting,
};

// Whether an open follows a symbolic link in the database's place or in the place of its
// folder. The device's own files (every kExisting open, and the one-call forms and table
// creators on them) refuse links, so that a link planted there cannot turn an outside
// file into the database; a file they create gets mode 0660 whatever the umask. A
// handle a caller opens on a path of its own choosing (nuv_db_open and the like) takes
// the path exactly as given.
enum class Links { kFollowed, kRefused };

// Access layer. Results: 0 success, 1 failure. The execute functions close the
// connection when the statement fails; the caller must then neither use nor close it.
// A failed open logs the layer's "open db failure" line and after it one line naming the
// path and the cause ("I:nuv_db_open: nuv_sqllite:<path>: permission denied \n").
int open(const Layer& layer, sqlite3** out, const char* path,
         OpenMode mode = OpenMode::kCreate, Links links = Links::kFollowed) noexcept;
int close(const Layer& layer, sqlite3* db) noexcept;
int exec_sql(const Layer& layer, sqlite3* db, const char* sql, ExecCallback cb, void* ctx) noexcept;
int exec_bound(const Layer& layer, sqlite3* db, const char* sql, Values values) noexcept;

// One-call forms on a file: open, execute, close. The text form (the exported one-call
// functions, through which the tables are created) creates a missing file; the bound form
// (every write of a row) opens an existing file only.
int open_exec_sql(const DbFile& file, const char* sql, ExecCallback cb, void* ctx) noexcept;
int open_exec_bound(const DbFile& file, const char* sql, Values values) noexcept;
inline int open_exec_bound(const DbFile& file, const char* sql,
                           std::initializer_list<Value> values) noexcept {
  return open_exec_bound(file, sql, Values(values.begin(), values.size()));
}

// Creates a file's tables: runs each statement through the one-call form and stops at
// the first that fails (1; tables created before it remain); when all ran, logs
// "I:<tag>:create table success \n" and answers 0.
int create_tables(const DbFile& file, std::span<const char* const> statements) noexcept;

// The 4096-byte statement buffer in which statements with a composed part (a table
// name) are written. Empty when its allocation failed. Only functions that compose a
// statement take one: constant statements are used as they are. Its text is always the
// statement and its terminating zero, and nothing reads past that zero, so the bytes
// after it need no clearing: a fresh buffer holds the empty text.
class StatementBuffer {
 public:
  static constexpr size_t kSize = 4096;
  StatementBuffer() noexcept;
  ~StatementBuffer();
  StatementBuffer(const StatementBuffer&) = delete;
  StatementBuffer& operator=(const StatementBuffer&) = delete;
  explicit operator bool() const noexcept { return text_ != nullptr; }
  // Writes the statement and its zero; false when it does not fit (the text is then
  // empty).
  bool compose(const char* fmt, ...) noexcept __attribute__((format(printf, 2, 3)));
  // Writes a statement composed before (a constant text); false when it does not fit.
  bool assign(const char* text) noexcept;
  const char* c_str() const noexcept { return text_; }
  // For statements assembled by hand (a quoted identifier); kSize bytes, the writer
  // ends its text with a zero.
  char* data() noexcept { return text_; }

 private:
  char* text_;
};

// Converts a text as the column reader does (64-bit strtol semantics).
int64_t parse_int64(const char* text) noexcept;

// One row of a query, read column by column.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  // Makes every column's text and tells whether it could (converting a number to text
  // takes memory); afterwards no read of this row can fail, and reads take the texts
  // made here. query() hands over only such rows.
  bool readable() noexcept;
  bool is_null(int col) const noexcept { return column_is_null(stmt_, col); }
  // Raw text of a column, or null for SQL NULL.
  const char* text(int col) const noexcept {
    if (col >= 0 && col < cached_) return texts_[col];
    return column_text(stmt_, col);
  }
  // Integer destination: the base-10 conversion of the column text (leading blanks and a
  // sign accepted, stops at the first other character, no digits gives 0), computed in
  // 64 bits and kept in the destination's width by dropping the high bits. A NULL column
  // leaves the destination as it was.
  template <class T>
  void get_int(int col, T& dst) const noexcept {
    int64_t v;
    if (read_int64(col, v)) dst = static_cast<T>(static_cast<uint64_t>(v));
  }
  // Text destination of `capacity` bytes: at most capacity - 1 bytes of the text and a
  // terminating zero. A NULL column leaves the destination as it was.
  void get_text(int col, char* dst, size_t capacity) const noexcept {
    if (dst == nullptr || capacity == 0) return;
    const char* t = text(col);
    if (t == nullptr) return;
    copy_text(t, dst, capacity);
  }
  template <size_t N>
  void get_text(int col, char (&dst)[N]) const noexcept {
    get_text(col, dst, N);
  }

 private:
  bool read_int64(int col, int64_t& out) const noexcept {
    const char* t = text(col);
    if (t == nullptr) return false;
    out = parse_int64(t);
    return true;
  }
  // sqlite3.h is not included here: the few SQLite calls of the inline reads.
  static bool column_is_null(sqlite3_stmt* stmt, int col) noexcept;
  static const char* column_text(sqlite3_stmt* stmt, int col) noexcept;
  // At most capacity - 1 bytes of `t` and a terminating zero.
  static void copy_text(const char* t, char* dst, size_t capacity) noexcept;
  static constexpr int kCachedColumns = 32;
  sqlite3_stmt* stmt_;
  int cached_ = 0;  // columns whose text readable() made
  const char* texts_[kCachedColumns];
};

// Called once per row; returning false stops the query (a full output array).
using RowFn = bool (*)(void* ctx, const Row& row);

enum class ReadStatus { kOk, kOpenFailed };

// How a query opens and closes its file (a few readers open with one layer's function
// and close with another's).
struct ReadOptions {
  const Layer* opener = nullptr;  // default: the file's layer
  const Layer* closer = nullptr;  // default: the file's layer
  // When given: set to whether the query read every row it had to (it ran to its end or
  // the row function stopped it), as opposed to a statement that did not prepare, a busy
  // database or an error that ended the rows early. A writer that decides by a lookup
  // needs to know the lookup really found nothing.
  bool* complete = nullptr;
  // When > 0: a file that another process holds locked is waited for, up to this many
  // milliseconds (SQLite's busy handler on this connection), instead of reading as one
  // without rows.
  int busy_wait_ms = 0;
};

// How long a lookup waits for a locked file when its "no row" answer would make the
// caller store a new row: a multi-part message or a push segment stored beside the row it
// belongs to is a message split in two. Other reads never wait.
constexpr int kLookupBusyWaitMs = 5000;

// The options of such a lookup.
inline ReadOptions lookup_options() noexcept {
  ReadOptions options;
  options.busy_wait_ms = kLookupBusyWaitMs;
  return options;
}

// The read pattern: open an existing file (logging "I:<tag>:open db failure \n" on
// failure, a missing file included), log "I:<tag>:execl sql=%s \n", prepare, bind, step
// while rows come, hand each row to on_row, finalize, close. A statement that fails to prepare, a busy database and a
// missing table all read as no rows. A row is handed over only whole: one whose columns
// cannot all be read (no memory for a column's text) ends the rows as a failed step does.
ReadStatus query(const DbFile& file, const char* sql, Values values, RowFn on_row, void* ctx,
                 ReadOptions options = {}) noexcept;

// A callable as a RowFn and its context: the row function of the template forms.
template <class F>
bool call_row(void* ctx, const Row& row) noexcept {
  return (*static_cast<std::remove_reference_t<F>*>(ctx))(row);
}
template <class F>
void* row_context(F& on_row) noexcept {
  return const_cast<void*>(static_cast<const void*>(&on_row));
}

template <class F>
ReadStatus query(const DbFile& file, const char* sql, std::initializer_list<Value> values,
                 F&& on_row, ReadOptions options = {}) noexcept {
  return query(file, sql, Values(values.begin(), values.size()), call_row<F>, row_context(on_row),
               options);
}

// How the rows of one statement on an open connection ended.
struct RowsRead {
  int prepared;    // SQLite's answer to preparing the statement
  bool complete;   // the rows ran to their end, or the row function stopped them
  bool rows_came;  // at least one step gave a row (handed over or not)
};

// The read loop of query() and Transaction::read(), for a connection the caller holds:
// logs "I:<tag>:execl sql=%s \n", prepares and binds, steps while rows come and hands
// each whole row to on_row, finalizes. Any answer of a step but ROW ends the rows: DONE,
// BUSY (reads are not retried) or an error; so does a row that cannot be read whole.
RowsRead read_rows(sqlite3* db, const char* tag, const char* sql, Values values, RowFn on_row,
                   void* ctx) noexcept;
template <class F>
RowsRead read_rows(sqlite3* db, const char* tag, const char* sql,
                   std::initializer_list<Value> values, F&& on_row) noexcept {
  return read_rows(db, tag, sql, Values(values.begin(), values.size()), call_row<F>,
                   row_context(on_row));
}

// ---- Several statements on one connection, in one transaction -------------------------
//
// A write of several statements that must never be seen half done (a parameter set: the
// name's rows deleted, then its one row inserted) runs them on one connection inside one
// immediate transaction: a reader finds either all of them in the file or none, and a
// failure rolls back to the old rows. A read and the write that depends on it (a flag
// read and its clear) run in one such transaction too, so that nothing another process
// writes between them is overwritten unseen.
//
// Lines: the open lines of the file's layer once; each statement the execute function's
// lines and then the one-call form's "I:<tag>:exec sql success \n" (or "... failure \n");
// each query the read pattern's "I:<tag>:execl sql=%s \n". BEGIN, COMMIT and ROLLBACK
// write no line of their own unless they meet a lock (the busy line) or fail (the
// execute function's failure line with SQLite's code).
//
// Locks. A transaction of writes follows the busy rule, with its one second spent
// watching the lock rather than asleep: a step that meets a lock waits up to a second
// for it (SQLite's busy handler on this connection), and when it is still there logs the
// busy line and tries once more. So a commit that only waits for readers to finish their
// query (a client polling a flag) costs their query's time, not a second, and a lock that
// stays gives up after about a second, as a statement does. A transaction that reads
// an outcome waits as the lookups do (lookup_wait()).
struct TransactionWait {
  int busy_wait_ms;       // the busy handler's bound
  bool retry_after_wait;  // the busy rule's one more attempt
};
inline constexpr TransactionWait kWriteWait{1000, true};
inline constexpr TransactionWait lookup_wait() noexcept { return {kLookupBusyWaitMs, false}; }

class Transaction {
 public:
  // Opens the file with its layer's open function ("I:<tag>:open db failure \n" when that
  // fails) and sets its wait for locks.
  explicit Transaction(const DbFile& file, TransactionWait wait = kWriteWait) noexcept;
  // Rolls back whatever was not committed, and closes.
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  explicit operator bool() const noexcept { return db_ != nullptr; }

  // Takes the write lock (BEGIN IMMEDIATE): the reads after it and the writes up to
  // commit() are one transaction. 0, or 1 (still locked, or no connection).
  int begin() noexcept;
  // One bound statement; a failure keeps the connection (commit() then refuses). 0 or 1.
  int exec(const char* sql, Values values) noexcept;
  int exec(const char* sql, std::initializer_list<Value> values) noexcept {
    return exec(sql, Values(values.begin(), values.size()));
  }
  // A query on this connection, as query() reads: each row whole to on_row. Answers
  // whether it read every row it had to (it ran to its end or on_row stopped it), as
  // opposed to a file still locked, a statement that did not prepare or a failed step.
  bool read(const char* sql, Values values, RowFn on_row, void* ctx) noexcept;
  template <class F>
  bool read(const char* sql, std::initializer_list<Value> values, F&& on_row) noexcept {
    return read(sql, Values(values.begin(), values.size()), call_row<F>, row_context(on_row));
  }
  // Commits what begin() started and closes the file: 0, or 1 when a statement failed,
  // the commit failed (both rolled back) or nothing was begun. A connection without a
  // transaction is closed and answers 0.
  int commit() noexcept;

 private:
  // The busy rule's one more attempt after a wait that a lock outlasted.
  template <class Again>
  int retry_after_busy(int rc, Again&& again) noexcept;
  int run_control(const char* sql) noexcept;  // BEGIN IMMEDIATE / COMMIT
  void finish() noexcept;                     // rollback when open, close
  const DbFile& file_;
  sqlite3* db_ = nullptr;
  TransactionWait wait_;
  bool begun_ = false;   // begin() took the write lock
  bool failed_ = false;  // a statement failed: nothing more runs, nothing is committed
};

}  // namespace nuv::db

#endif
