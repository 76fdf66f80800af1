#include "db/engine.h"

#include <sqlite3.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/alloc.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/paths.h"

namespace nuv::db {

namespace {

// The mode of a database file the library creates: no access for other users; the
// device's group decides which programs share the file. The umask may take more away.
constexpr mode_t kDatabaseFileMode = 0660;

// The one wait of the busy rule.
constexpr std::chrono::seconds kBusyWait{1};
void busy_wait() noexcept { clock().sleep_for(kBusyWait); }

// The busy rule on a connection the library opened for one statement: the second before
// the one retry is spent watching the lock (SQLite's busy handler) rather than asleep, so
// a statement that meets a client's short flag read or clear waits for that, not for a
// second; a lock that stays is retried once after the second and then given up, as
// always. The busy line is written only when the lock outlasted the watch. Where SQLite
// answers at once without waiting (it declines to wait where two connections would
// wait for each other), the rest of the second is slept before the retry.
class LockWatch {
 public:
  explicit LockWatch(sqlite3* db) noexcept : db_(db) {
    if (db_ != nullptr) {
      (void)sqlite3_busy_timeout(db_, static_cast<int>(kBusyWaitMs));
      start_ = clock().now();
    }
  }
  // Before the retry: no more watching; the rest of the second when SQLite did not wait.
  void before_retry() noexcept {
    if (db_ == nullptr) {
      busy_wait();
      return;
    }
    (void)sqlite3_busy_timeout(db_, 0);
    const auto waited = clock().now() - start_;
    if (waited < kBusyWait) clock().sleep_for(kBusyWait - waited);
  }

 private:
  static constexpr long kBusyWaitMs = 1000;
  sqlite3* db_;
  Clock::Duration start_{};
};

// Binds the values to the statement's placeholders, in order.
int bind_values(sqlite3_stmt* stmt, Values values) noexcept {
  int index = 1;
  for (const Value& v : values) {
    int rc;
    if (v.kind == Value::Kind::kInt) {
      rc = sqlite3_bind_int(stmt, index, v.i);
    } else if (v.s == nullptr) {
      rc = sqlite3_bind_null(stmt, index);
    } else {
      rc = sqlite3_bind_text(stmt, index, v.s, -1, SQLITE_STATIC);
    }
    if (rc != SQLITE_OK) return rc;
    ++index;
  }
  return SQLITE_OK;
}

// One attempt at a bound statement: prepares and binds it the first time, resets it
// after that, then steps it until it stops giving rows. Answers SQLite's final code.
int run_bound_once(sqlite3* db, sqlite3_stmt*& stmt, const char* sql, Values values) noexcept {
  if (stmt == nullptr) {
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return rc;
    if (stmt == nullptr) return SQLITE_DONE;  // only blanks or comments: nothing to run
    rc = bind_values(stmt, values);
    if (rc != SQLITE_OK) return rc;
  } else {
    sqlite3_reset(stmt);
  }
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
  }
  return rc;
}

// Names that SQLite opens without a file of that name: an in-memory database, a private
// temporary one, or a URI.
bool names_no_plain_file(const char* path) noexcept {
  return path[0] == '\0' || std::strcmp(path, ":memory:") == 0 ||
         std::strncmp(path, "file:", 5) == 0;
}

// For kCreate the library makes a missing file itself, so that it gets the library's
// mode rather than SQLite's 0644, and SQLite only opens it. SQLite gives a journal the
// mode of its database, so the journal is covered too. A file that exists already
// (O_EXCL) is left exactly as it is; a file that cannot be made makes SQLite's open fail
// as it would have.
void create_missing_file(const char* path, bool whatever_the_umask) noexcept {
  const int saved_errno = errno;
  const int fd = ::open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                        kDatabaseFileMode);
  if (fd >= 0) {
    if (whatever_the_umask) (void)::fchmod(fd, kDatabaseFileMode);
    ::close(fd);
  }
  errno = saved_errno;
}

// Whether the folder of `path` is a symbolic link.
bool folder_is_link(const char* path) noexcept {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr || slash == path) return false;
  char folder[PATH_MAX];
  const size_t len = static_cast<size_t>(slash - path);
  if (len >= sizeof folder) return false;
  std::memcpy(folder, path, len);
  folder[len] = '\0';
  const int saved_errno = errno;
  struct stat st;
  const bool link = ::lstat(folder, &st) == 0 && S_ISLNK(st.st_mode);
  errno = saved_errno;
  return link;
}

// Whether `path` names no file at all while its folder exists: the state of a database
// that its service has not created yet.
bool missing_in_existing_folder(const char* path) noexcept {
  struct stat st;
  if (::lstat(path, &st) == 0 || errno != ENOENT) return false;
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return true;  // the current folder
  char folder[PATH_MAX];
  const size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
  if (len >= sizeof folder) return false;
  std::memcpy(folder, path, len);
  folder[len] = '\0';
  return ::stat(folder, &st) == 0 && S_ISDIR(st.st_mode);
}

// The cause of a failed open, for the log: the system's error text in lower case
// ("permission denied", "no such file or directory"), or SQLite's message.
void log_open_cause(const Layer& layer, sqlite3* db, const char* path) noexcept {
  int err = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (db != nullptr && sqlite3_extended_errcode(db) == SQLITE_CANTOPEN_SYMLINK) err = ELOOP;
  char cause[128];
  if (err != 0) {
    char buf[128];
    const char* text = ::strerror_r(err, buf, sizeof buf);
    std::snprintf(cause, sizeof cause, "%s", text != nullptr ? text : "unknown error");
  } else {
    std::snprintf(cause, sizeof cause, "%s", db != nullptr ? sqlite3_errmsg(db) : "out of memory");
  }
  if (cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
  log_err("I:%s: %s:%s: %s \n", layer.open_name, layer.tag, path, cause);
}

}  // namespace

int open(const Layer& layer, sqlite3** out, const char* path, OpenMode mode,
         Links links) noexcept {
  log_err("I:%s: %s:nuv_db_open \n", layer.open_name, layer.tag);
  if (out == nullptr || path == nullptr) {
    log_err("I:%s: %s:invalid input \n", layer.open_name, layer.tag);
    return 1;
  }
  const bool refuse_links = links == Links::kRefused || mode == OpenMode::kExisting;
  if (refuse_links && folder_is_link(path)) {
    log_err("I:%s: %s:open db failure \n", layer.open_name, layer.tag);
    char buf[128];
    const char* text = ::strerror_r(ELOOP, buf, sizeof buf);
    char cause[128];
    std::snprintf(cause, sizeof cause, "%s", text != nullptr ? text : "symbolic link");
    if (cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
    log_err("I:%s: %s:%s: %s \n", layer.open_name, layer.tag, path, cause);
    return 1;
  }
  int flags = SQLITE_OPEN_READWRITE;
  if (refuse_links) flags |= SQLITE_OPEN_NOFOLLOW;
  if (mode == OpenMode::kCreate) {
    if (names_no_plain_file(path)) {
      flags |= SQLITE_OPEN_CREATE;
    } else {
      create_missing_file(path, refuse_links);
    }
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path, &db, flags, nullptr);
  if (rc != SQLITE_OK && mode == OpenMode::kExisting && missing_in_existing_folder(path)) {
    // A file not created yet reads as a database without tables: reads find no rows and
    // writes fail on the missing table, as they did when every open created the file;
    // but nothing is left behind. The stand-in lives in memory and goes with the close.
    sqlite3_close(db);
    db = nullptr;
    rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  }
  if (rc != SQLITE_OK) {
    log_err("I:%s: %s:open db failure \n", layer.open_name, layer.tag);
    log_open_cause(layer, db, path);
    sqlite3_close(db);
    return 1;
  }
  if (layer.log_open_end) log_err("I:%s: %s:nuv_db_open end \n", layer.open_name, layer.tag);
  *out = db;
  return 0;
}

int close(const Layer& layer, sqlite3* db) noexcept {
  if (db == nullptr) return 1;
  if (sqlite3_close(db) != SQLITE_OK) {
    log_err("I:%s: %s:close db failure \n", layer.close_name, layer.tag);
    return 1;
  }
  return 0;
}

namespace {

int exec_sql_with(const Layer& layer, sqlite3* db, const char* sql, ExecCallback cb, void* ctx,
                  sqlite3* watched) noexcept {
  const char* fn = layer.exec_name;
  log_err("I:%s: %s:enter %s \n", fn, layer.tag, fn);
  if (db == nullptr || sql == nullptr) {
    log_err("I:%s: %s:invalide inputs \n", fn, layer.tag);
    return 1;
  }
  log_err("I:%s: %s:%s \n", fn, layer.tag, sql);
  LockWatch watch(watched);
  int rc = sqlite3_exec(db, sql, cb, ctx, nullptr);
  if (rc == SQLITE_BUSY) {
    log_err("I:%s: %s:SQLITE_BUSY sleep 1 sec\n", fn, layer.tag);
    watch.before_retry();
    rc = sqlite3_exec(db, sql, cb, ctx, nullptr);
  }
  if (rc != SQLITE_OK) {
    log_err("I:%s: %s:exec sql failure rc= %d\n", fn, layer.tag, rc);
    sqlite3_close(db);
    return 1;
  }
  log_err("I:%s: %s:exec sql success \n", fn, layer.tag);
  return 0;
}

int exec_bound_with(const Layer& layer, sqlite3* db, const char* sql, Values values,
                    sqlite3* watched) noexcept {
  const char* fn = layer.exec_name;
  log_err("I:%s: %s:enter %s \n", fn, layer.tag, fn);
  if (db == nullptr || sql == nullptr) {
    log_err("I:%s: %s:invalide inputs \n", fn, layer.tag);
    return 1;
  }
  log_err("I:%s: %s:%s \n", fn, layer.tag, sql);
  sqlite3_stmt* stmt = nullptr;
  LockWatch watch(watched);
  int rc = run_bound_once(db, stmt, sql, values);
  if (rc == SQLITE_BUSY) {
    log_err("I:%s: %s:SQLITE_BUSY sleep 1 sec\n", fn, layer.tag);
    watch.before_retry();
    rc = run_bound_once(db, stmt, sql, values);
  }
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    log_err("I:%s: %s:exec sql failure rc= %d\n", fn, layer.tag, rc);
    sqlite3_close(db);
    return 1;
  }
  log_err("I:%s: %s:exec sql success \n", fn, layer.tag);
  return 0;
}

}  // namespace

// On a connection the caller opened: the contract's plain one-second sleep.
int exec_sql(const Layer& layer, sqlite3* db, const char* sql, ExecCallback cb, void* ctx) noexcept {
  return exec_sql_with(layer, db, sql, cb, ctx, nullptr);
}

int exec_bound(const Layer& layer, sqlite3* db, const char* sql, Values values) noexcept {
  return exec_bound_with(layer, db, sql, values, nullptr);
}

namespace {

template <class Exec>
int open_exec(const DbFile& file, OpenMode mode, const char* sql, Exec&& exec) noexcept {
  if (sql == nullptr) {
    log_err("I:%s:invalide inputs \n", file.tag);
    return 1;
  }
  paths::DevicePath path(file.device_path);
  sqlite3* db = nullptr;
  if (open(file.layer, &db, path.c_str(), mode, Links::kRefused) != 0) {
    log_err("I:%s:open db failure \n", file.tag);
    return 1;
  }
  if (exec(db) != 0) {
    log_err("I:%s:exec sql failure \n", file.tag);
    return 1;  // the execute function has closed the connection
  }
  if (close(file.layer, db) != 0) {
    log_err("I:%s:close db failure \n", file.tag);
    return 1;
  }
  log_err("I:%s:exec sql success \n", file.tag);
  return 0;
}

}  // namespace

int open_exec_sql(const DbFile& file, const char* sql, ExecCallback cb, void* ctx) noexcept {
  return open_exec(file, OpenMode::kCreate, sql,
                   [&](sqlite3* db) { return exec_sql_with(file.layer, db, sql, cb, ctx, db); });
}

int open_exec_bound(const DbFile& file, const char* sql, Values values) noexcept {
  return open_exec(file, OpenMode::kExisting, sql,
                   [&](sqlite3* db) { return exec_bound_with(file.layer, db, sql, values, db); });
}

int create_tables(const DbFile& file, std::span<const char* const> statements) noexcept {
  for (const char* sql : statements) {
    if (open_exec_sql(file, sql, nullptr, nullptr) != 0) return 1;
  }
  log_err("I:%s:create table success \n", file.tag);
  return 0;
}

StatementBuffer::StatementBuffer() noexcept
    : text_(static_cast<char*>(alloc_uncleared(kSize))) {
  if (text_ != nullptr) text_[0] = '\0';
}

StatementBuffer::~StatementBuffer() { release(text_); }

bool StatementBuffer::compose(const char* fmt, ...) noexcept {
  if (text_ == nullptr) return false;
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(text_, kSize, fmt, ap);
  va_end(ap);
  if (n < 0 || static_cast<size_t>(n) >= kSize) {
    text_[0] = '\0';
    return false;
  }
  return true;
}

bool StatementBuffer::assign(const char* text) noexcept {
  if (text_ == nullptr) return false;
  const size_t n = std::strlen(text);
  if (n >= kSize) {
    text_[0] = '\0';
    return false;
  }
  std::memcpy(text_, text, n + 1);
  return true;
}

int64_t parse_int64(const char* text) noexcept {
  if (text == nullptr) return 0;
  return static_cast<int64_t>(std::strtoll(text, nullptr, 10));
}

// A column whose text could not be made must not read as NULL. The texts stay valid
// until the next step; they are kept so that the row's reads need no further call.
bool Row::readable() noexcept {
  const int n = sqlite3_column_count(stmt_);
  const int cached = n < kCachedColumns ? n : kCachedColumns;
  for (int col = 0; col < n; ++col) {
    const char* t = nullptr;
    // A NULL value has no text to make. A conversion that fails for want of memory
    // leaves a non-NULL column without text; only the connection's error code tells it
    // from a value SQLite gives no text for.
    if (sqlite3_column_type(stmt_, col) != SQLITE_NULL) {
      t = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
      if (t == nullptr && sqlite3_errcode(sqlite3_db_handle(stmt_)) == SQLITE_NOMEM) {
        return false;
      }
    }
    if (col < cached) texts_[col] = t;
  }
  cached_ = cached;
  return true;
}

bool Row::column_is_null(sqlite3_stmt* stmt, int col) noexcept {
  return sqlite3_column_type(stmt, col) == SQLITE_NULL;
}

const char* Row::column_text(sqlite3_stmt* stmt, int col) noexcept {
  return reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
}

void Row::copy_text(const char* t, char* dst, size_t capacity) noexcept {
  size_t n = ::strnlen(t, capacity - 1);
  std::memcpy(dst, t, n);
  dst[n] = '\0';
}

RowsRead read_rows(sqlite3* db, const char* tag, const char* sql, Values values, RowFn on_row,
                   void* ctx) noexcept {
  log_err("I:%s:execl sql=%s \n", tag, sql);
  RowsRead rows{SQLITE_ERROR, false, false};
  sqlite3_stmt* stmt = nullptr;
  rows.prepared = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rows.prepared == SQLITE_OK && stmt != nullptr && bind_values(stmt, values) == SQLITE_OK) {
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      rows.rows_came = true;
      Row row(stmt);
      if (!row.readable()) break;
      if (!on_row(ctx, row)) {
        rc = SQLITE_DONE;
        break;
      }
    }
    rows.complete = rc == SQLITE_DONE;
  }
  sqlite3_finalize(stmt);
  return rows;
}

ReadStatus query(const DbFile& file, const char* sql, Values values, RowFn on_row, void* ctx,
                 ReadOptions options) noexcept {
  const Layer& opener = options.opener != nullptr ? *options.opener : file.layer;
  const Layer& closer = options.closer != nullptr ? *options.closer : file.layer;
  paths::DevicePath path(file.device_path);
  sqlite3* db = nullptr;
  if (open(opener, &db, path.c_str(), OpenMode::kExisting) != 0) {
    log_err("I:%s:open db failure \n", file.tag);
    return ReadStatus::kOpenFailed;
  }
  if (options.busy_wait_ms > 0) (void)sqlite3_busy_timeout(db, options.busy_wait_ms);
  // A statement that does not prepare (a missing table) simply gives no rows.
  const RowsRead rows = read_rows(db, file.tag, sql, values, on_row, ctx);
  if (options.complete != nullptr) *options.complete = rows.complete;
  (void)close(closer, db);
  return ReadStatus::kOk;
}

}  // namespace nuv::db

// ---- Several statements on one connection, in one transaction ---------------------------

namespace nuv::db {

Transaction::Transaction(const DbFile& file, TransactionWait wait) noexcept
    : file_(file), wait_(wait) {
  paths::DevicePath path(file.device_path);
  sqlite3* db = nullptr;
  if (open(file.layer, &db, path.c_str(), OpenMode::kExisting) != 0) {
    log_err("I:%s:open db failure \n", file.tag);
    return;
  }
  if (wait_.busy_wait_ms > 0) (void)sqlite3_busy_timeout(db, wait_.busy_wait_ms);
  db_ = db;
}

Transaction::~Transaction() { finish(); }

void Transaction::finish() noexcept {
  if (db_ == nullptr) return;
  // SQLite rolls back an open transaction when its connection closes; the explicit
  // ROLLBACK releases the lock at once and says so in the log when it fails.
  if (sqlite3_get_autocommit(db_) == 0 &&
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr) != SQLITE_OK) {
    log_err("I:%s: %s:exec sql failure rc= %d\n", file_.layer.exec_name, file_.layer.tag,
            sqlite3_errcode(db_));
  }
  if (close(file_.layer, db_) != 0) log_err("I:%s:close db failure \n", file_.tag);
  db_ = nullptr;
}

template <class Again>
int Transaction::retry_after_busy(int rc, Again&& again) noexcept {
  if (rc != SQLITE_BUSY || !wait_.retry_after_wait) return rc;
  // The lock outlasted the wait: the busy rule's one more attempt, without waiting again.
  log_err("I:%s: %s:SQLITE_BUSY sleep 1 sec\n", file_.layer.exec_name, file_.layer.tag);
  if (wait_.busy_wait_ms > 0) {
    (void)sqlite3_busy_timeout(db_, 0);
  } else {
    busy_wait();
  }
  rc = again();
  if (wait_.busy_wait_ms > 0) (void)sqlite3_busy_timeout(db_, wait_.busy_wait_ms);
  return rc;
}

int Transaction::run_control(const char* sql) noexcept {
  auto run = [&] { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); };
  // BEGIN IMMEDIATE that meets a lock has begun nothing; COMMIT that meets one keeps its
  // transaction: both may be tried again.
  const int rc = retry_after_busy(run(), run);
  if (rc != SQLITE_OK) {
    log_err("I:%s: %s:exec sql failure rc= %d\n", file_.layer.exec_name, file_.layer.tag, rc);
    return 1;
  }
  return 0;
}

int Transaction::begin() noexcept {
  if (db_ == nullptr || begun_ || failed_) return 1;
  if (run_control("BEGIN IMMEDIATE") != 0) {
    failed_ = true;
    return 1;
  }
  begun_ = true;
  return 0;
}

int Transaction::exec(const char* sql, Values values) noexcept {
  if (db_ == nullptr || sql == nullptr || failed_) return 1;
  const char* fn = file_.layer.exec_name;
  log_err("I:%s: %s:enter %s \n", fn, file_.layer.tag, fn);
  log_err("I:%s: %s:%s \n", fn, file_.layer.tag, sql);
  sqlite3_stmt* stmt = nullptr;
  int rc = run_bound_once(db_, stmt, sql, values);
  // Inside a transaction the write lock is held already, and a statement that meets a
  // lock may have rolled it back; a statement outside one follows the busy rule.
  if (!begun_) rc = retry_after_busy(rc, [&] { return run_bound_once(db_, stmt, sql, values); });
  sqlite3_finalize(stmt);
  if (rc != SQLITE_DONE) {
    log_err("I:%s: %s:exec sql failure rc= %d\n", fn, file_.layer.tag, rc);
    log_err("I:%s:exec sql failure \n", file_.tag);
    // Some failures (I/O, a full disk, no memory) roll the whole transaction back; no
    // later statement may then run on its own.
    failed_ = true;
    return 1;
  }
  log_err("I:%s: %s:exec sql success \n", fn, file_.layer.tag);
  log_err("I:%s:exec sql success \n", file_.tag);
  return 0;
}

bool Transaction::read(const char* sql, Values values, RowFn on_row, void* ctx) noexcept {
  if (db_ == nullptr || sql == nullptr) return false;
  const RowsRead rows = read_rows(db_, file_.tag, sql, values, on_row, ctx);
  // A statement that names what the file does not hold (a table not yet created) has
  // nothing to read, which is an answer, not a failure.
  return rows.complete || rows.prepared == SQLITE_ERROR;
}

int Transaction::commit() noexcept {
  if (db_ == nullptr) return 1;
  int rc = failed_ ? 1 : 0;
  if (begun_ && rc == 0) {
    // A transaction that SQLite rolled back by itself has nothing left to commit.
    if (sqlite3_get_autocommit(db_) != 0 || run_control("COMMIT") != 0) rc = 1;
  }
  finish();  // rolls back what did not commit
  return rc;
}

}  // namespace nuv::db
