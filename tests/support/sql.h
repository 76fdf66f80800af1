// Direct SQL on a test's database files, for fixtures written by "another writer" and
// for checking what the library stored.
#ifndef NUVWMS_TESTS_SUPPORT_SQL_H
#define NUVWMS_TESTS_SUPPORT_SQL_H

#include <optional>
#include <string>
#include <vector>

namespace nuvtest {

// Runs statements on the file; fails the test on an error.
void sql_exec(const std::string& db_path, const std::string& sql);
// All rows of a query, each column as text (std::nullopt for NULL).
using SqlRow = std::vector<std::optional<std::string>>;
std::vector<SqlRow> sql_rows(const std::string& db_path, const std::string& sql);
// The first column of the first row as an integer (0 when no row).
long long sql_int(const std::string& db_path, const std::string& sql);
// PRAGMA integrity_check's answer.
std::string integrity(const std::string& db_path);

// A child process that holds an exclusive lock on a database for a while.
class LockHolder {
 public:
  // Starts the child and returns once it holds the lock; it releases the lock after
  // `hold_ms` and then exits.
  LockHolder(const std::string& db_path, int hold_ms);
  ~LockHolder();  // waits for the child
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

 private:
  int pid_ = -1;
};

}  // namespace nuvtest

#endif
