#include "tests/support/sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace nuvtest {

namespace {
// The test's own look into a database waits for a writer in another process (the
// simulator, a lock holder) instead of reading a locked file as empty.
constexpr int kBusyWaitMs = 10000;
}  // namespace

void sql_exec(const std::string& db_path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(db_path.c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, kBusyWaitMs);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err != nullptr ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg << " in: " << sql;
}

std::vector<SqlRow> sql_rows(const std::string& db_path, const std::string& sql) {
  std::vector<SqlRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open(db_path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    ADD_FAILURE() << "cannot open " << db_path;
    return rows;
  }
  sqlite3_busy_timeout(db, kBusyWaitMs);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    ADD_FAILURE() << sqlite3_errmsg(db) << " in: " << sql;
    sqlite3_close(db);
    return rows;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    SqlRow row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      if (t == nullptr) {
        row.emplace_back(std::nullopt);
      } else {
        row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                     static_cast<size_t>(sqlite3_column_bytes(st, c))));
      }
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

long long sql_int(const std::string& db_path, const std::string& sql) {
  auto rows = sql_rows(db_path, sql);
  if (rows.empty() || rows[0].empty() || !rows[0][0]) return 0;
  return std::atoll(rows[0][0]->c_str());
}

std::string integrity(const std::string& db_path) {
  auto rows = sql_rows(db_path, "PRAGMA integrity_check");
  return rows.empty() || !rows[0][0] ? std::string() : *rows[0][0];
}

LockHolder::LockHolder(const std::string& db_path, int hold_ms) {
  int ready[2];
  if (::pipe(ready) != 0) {
    ADD_FAILURE() << "pipe";
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(ready[0]);
    sqlite3* db = nullptr;
    int ok = sqlite3_open(db_path.c_str(), &db) == SQLITE_OK &&
             sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
    char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::usleep(static_cast<useconds_t>(hold_ms) * 1000);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 'n';
  (void)!::read(ready[0], &c, 1);
  ::close(ready[0]);
  EXPECT_EQ(c, 'y') << "the lock holder could not lock " << db_path;
}

LockHolder::~LockHolder() {
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace nuvtest
