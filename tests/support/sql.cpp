#include "tests/support/sql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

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

// The holder is the sqlite3 shell, started with exec: a child that called into SQLite
// after a bare fork() could hang on an allocator lock that another thread of the test
// held at the fork (seen under AddressSanitizer while an end-to-end test's pipe reader
// ran). Between fork and exec the child only redirects and execs.
LockHolder::LockHolder(const std::string& db_path, int hold_ms) {
  char hold[32];
  std::snprintf(hold, sizeof hold, ".shell sleep %d.%03d", hold_ms / 1000, hold_ms % 1000);
  std::vector<std::string> words = {"sqlite3", "-bail", db_path, ".timeout 10000",
                                    "BEGIN EXCLUSIVE;", hold, "COMMIT;"};
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    if (null >= 0) ::dup2(null, 1);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid_ < 0) {
    ADD_FAILURE() << "fork";
    return;
  }
  // Ready once a read of our own meets the lock.
  sqlite3* db = nullptr;
  bool held = false;
  if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    for (int i = 0; i < 5000 && !held; ++i) {
      int rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
      if (rc == SQLITE_BUSY) {
        held = true;
      } else {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        ::usleep(2000);
      }
    }
  }
  sqlite3_close(db);
  EXPECT_TRUE(held) << "the lock holder (the sqlite3 shell) could not lock " << db_path;
}

LockHolder::~LockHolder() {
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

}  // namespace nuvtest
