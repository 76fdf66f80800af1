/*
 * Runs a call again and again from one saved start state, each time with a later operation
 * failing, and checks what a run leaves against a run without faults. StartState keeps the raw
 * bytes of the three database files and puts them back; snapshot turns the same files into rows
 * that can be compared; check_run judges one run from two such snapshots and the call's result and
 * output. In sweep the order is restore, arm, call, disarm, snapshot, so the harness's own file
 * work stays outside the armed stretch. A failure in the fault-free run ends the sweep at once.
 */
#include "tests/fault/harness/sweep.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>

namespace nuvfault {
namespace {

// More runs than any call of the library needs; reaching it means the sweep never ends.
constexpr unsigned long kMaxRuns = 20000;

struct DbFileName {
  const char* name;
  std::string (nuvtest::TempRoot::*path)() const;
};
constexpr DbFileName kFiles[] = {
    {"sms.db", &nuvtest::TempRoot::sms_db},
    {"pbm.db", &nuvtest::TempRoot::pbm_db},
    {"ussd.db", &nuvtest::TempRoot::ussd_db},
};

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A file that cannot be opened gives the same empty string as an empty file, so snapshot and
// StartState ask exists first to tell the two apart.
std::string read_file(const std::string& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char buf[8192];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return bytes;
}

void write_file(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path << ": " << errno;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

Row row_of(sqlite3_stmt* st) {
  Row row;
  for (int c = 0; c < sqlite3_column_count(st); ++c) {
    // Text is fetched before its byte count, so that the count fits the converted text. NULL
    // becomes nullopt and so differs from an empty string, while the integer 5 and the text '5'
    // both read as "5".
    const unsigned char* t = sqlite3_column_text(st, c);
    if (t == nullptr) {
      row.emplace_back(std::nullopt);
    } else {
      row.emplace_back(std::string(reinterpret_cast<const char*>(t),
                                   static_cast<size_t>(sqlite3_column_bytes(st, c))));
    }
  }
  return row;
}

// Reads every table of one file into `out`; false when the file cannot be read as a
// database.
bool read_tables(const std::string& path, const char* name, Snapshot& out) {
  Pause pause;
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error and not a new empty database; read-write
  // access lets SQLite roll back a journal that the call left.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  std::vector<std::string> tables;
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name",
                               -1, &st, nullptr) == SQLITE_OK;
  int rc = SQLITE_DONE;
  while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  }
  sqlite3_finalize(st);
  ok = ok && rc == SQLITE_DONE;
  for (const std::string& t : tables) {
    if (!ok) break;
    std::string sql = "SELECT * FROM \"" + t + "\" ORDER BY rowid";
    // Indexing makes the key even when no row follows, so an empty table differs from a missing
    // one in a comparison.
    std::vector<Row>& rows = out.tables[std::string(name) + ":" + t];
    ok = sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) rows.push_back(row_of(st));
    sqlite3_finalize(st);
    ok = ok && rc == SQLITE_DONE;
  }
  sqlite3_close(db);
  return ok;
}

std::string integrity_of(const std::string& path) {
  Pause pause;
  sqlite3* db = nullptr;
  std::string answer = "cannot open";
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    answer = "cannot check";
    if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
      // Only the first row is taken: a sound file gives the single row "ok", and any other text
      // makes check_run fail.
      answer = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return answer;
}

// An empty file counts, because SQLite treats one as a database without tables. The explicit
// length keeps the zero byte that ends the 16-byte header, which a plain C string would drop.
bool is_database(const std::string& path) {
  std::string head = read_file(path).substr(0, 16);
  return head.empty() || head == std::string("SQLite format 3\0", 16);
}

// NUVWMS_FAULT_SWEEP_EVERY (sweep.h): whether this sweep is one of the sample.
bool in_sample(const FaultCase& c, Kind kind, bool persistent) {
  static const unsigned long every = [] {
    const char* v = std::getenv("NUVWMS_FAULT_SWEEP_EVERY");
    unsigned long k = v != nullptr ? std::strtoul(v, nullptr, 10) : 1;
    return k == 0 ? 1 : k;
  }();
  if (every == 1) return true;
  uint32_t h = 2166136261u;  // FNV-1a of the name: the same sample on every run
  for (unsigned char ch : c.name) h = (h ^ ch) * 16777619u;
  unsigned long number = static_cast<unsigned long>(kind) * 2 + (persistent ? 1 : 0);
  // With every = 4 and a hash that leaves 1, the sweeps numbered 3, 7, 11 and 15 run: the
  // persistent ones of kinds 1, 3, 5 and 7.
  return (number + h) % every == 0;
}

}  // namespace

Snapshot snapshot(const nuvtest::TempRoot& root) {
  Snapshot s;
  for (const DbFileName& f : kFiles) {
    std::string path = (root.*f.path)();
    if (!exists(path)) {
      s.tables[f.name] = {Row{std::string("absent")}};
      continue;
    }
    // Read into a snapshot of its own, so that tables read before an error are dropped and the
    // file is recorded by its raw bytes alone.
    Snapshot one;
    if (is_database(path) && read_tables(path, f.name, one)) {
      s.tables.merge(one.tables);
      s.tables[f.name] = {};
    } else {
      s.tables[f.name] = {Row{std::string("bytes:") + read_file(path)}};
    }
  }
  return s;
}

std::ostream& operator<<(std::ostream& os, const Snapshot& s) {
  for (const auto& [table, rows] : s.tables) {
    os << "\n  " << table << ":";
    for (const Row& r : rows) {
      os << "\n    ";
      for (const auto& v : r) os << (v ? v->substr(0, 80) : std::string("NULL")) << " | ";
    }
  }
  return os;
}

Snapshot with_last_row_of(Snapshot s, const Snapshot& from, const std::string& table) {
  auto it = from.tables.find(table);
  if (it != from.tables.end() && !it->second.empty()) s.tables[table].push_back(it->second.back());
  // An AUTOINCREMENT insert also moves the counter in sqlite_sequence, so that table is taken over
  // whole: "sms.db:param" leads to "sms.db:sqlite_sequence".
  auto seq = from.tables.find(table.substr(0, table.find(':')) + ":sqlite_sequence");
  if (seq != from.tables.end()) s.tables[seq->first] = seq->second;
  return s;
}

Snapshot without_rows(Snapshot s, const std::string& table,
                      const std::function<bool(const Row&)>& drop) {
  auto it = s.tables.find(table);
  // The key stays when the last row goes, so the result equals a snapshot with an empty table, not
  // one without the table.
  if (it != s.tables.end()) std::erase_if(it->second, drop);
  return s;
}

std::ostream& operator<<(std::ostream& os, const FaultCase& c) { return os << c.name; }

// Only the main files are saved, so setup must leave nothing behind in a journal or WAL file:
// restore deletes those.
StartState::StartState(const FaultCase& c, const nuvtest::TempRoot& root) {
  {
    Pause pause;
    if (c.setup) c.setup(root);
  }
  for (const DbFileName& f : kFiles) {
    Saved s{(root.*f.path)(), false, {}};
    s.exists = exists(s.path);
    if (s.exists) s.bytes = read_file(s.path);
    files_.push_back(std::move(s));
  }
}

void StartState::restore() const {
  for (const Saved& s : files_) {
    // A leftover journal could be played back by SQLite into the restored file, so the side files
    // go first; unlink on a missing one just fails, which is ignored.
    for (const char* suffix : {"-journal", "-wal", "-shm"}) ::unlink((s.path + suffix).c_str());
    if (s.exists) {
      write_file(s.path, s.bytes);
    } else {
      ::unlink(s.path.c_str());
    }
  }
}

void check_run(const FaultCase& c, const nuvtest::TempRoot& root, int result,
               const Snapshot& before, const Snapshot& after, const Snapshot* expected_ok,
               const std::string* clean_output, bool must_not_change) {
  bool allowed = result == c.ok ||
                 std::find(c.failures.begin(), c.failures.end(), result) != c.failures.end();
  EXPECT_TRUE(allowed) << c.name << " returned " << result << ", which it may not";
  for (const DbFileName& f : kFiles) {
    std::string path = (root.*f.path)();
    if (exists(path) && is_database(path)) {
      EXPECT_EQ(integrity_of(path), "ok") << f.name;
    }
  }
  bool failed = result != c.ok;
  if (c.trace == Trace::kReadOnly || must_not_change) {
    EXPECT_EQ(after, before) << "the files changed";
  }
  // Readers were compared above, whatever their result; the empty branch keeps them out of the
  // checks below.
  if (c.trace == Trace::kReadOnly) {
  } else if (failed && c.trace == Trace::kStatement) {
    EXPECT_EQ(after, before) << "a write that reported failure left a trace";
  } else if (failed && c.trace == Trace::kCustom) {
    // expected_ok is null in the fault-free run, so trace_ok, which takes it by reference, may be
    // called only after that test.
    EXPECT_TRUE(after == before ||
                (c.trace_ok && expected_ok != nullptr && c.trace_ok(false, before, after, *expected_ok)))
        << "a write that reported failure left what it may not:" << after << "\nstarting from:"
        << before;
  } else if (!failed && expected_ok != nullptr) {
    bool custom_ok = c.trace == Trace::kCustom && c.trace_ok &&
                     c.trace_ok(true, before, after, *expected_ok);
    if (!custom_ok) {
      EXPECT_EQ(after, *expected_ok) << "a call that reported success did not do its work";
    }
  }
  if (c.output) {
    std::string out = c.output();
    EXPECT_EQ(out.find(FaultCase::kGuardBroken), std::string::npos) << out;
    bool other = std::find(c.other_outputs.begin(), c.other_outputs.end(), out) != c.other_outputs.end();
    if (!failed && clean_output != nullptr) {
      EXPECT_TRUE(out == *clean_output || out == c.untouched || other)
          << "outputs after success: " << out << "\nexpected: " << *clean_output
          << "\nor untouched: " << c.untouched;
    } else if (failed && !c.output_on_failure_any) {
      EXPECT_EQ(out, c.untouched) << "outputs after a reported failure";
    }
  }
}

SweepFigures sweep(const FaultCase& c, Kind kind, bool persistent) {
  SweepFigures fig;
  if (!in_sample(c, kind, persistent)) return fig;
  nuvtest::TempRoot root;
  StartState start(c, root);
  start.restore();
  const Snapshot before = snapshot(root);

  // The fault-free run: what success leaves behind.
  int clean = c.call();
  const Snapshot expected = snapshot(root);
  const std::string clean_output = c.output ? c.output() : std::string();
  EXPECT_EQ(clean, c.ok) << c.name << " without faults";
  check_run(c, root, clean, before, expected, nullptr, nullptr, false);
  if (::testing::Test::HasFailure()) return fig;

  // A call with three reads makes four runs: k = 1 to 3 meet the fault, and k = 4 finds no fourth
  // read, so disarm returns false and the sweep ends with runs 4 and faulted 3.
  for (unsigned long k = 1; k <= kMaxRuns; ++k) {
    SCOPED_TRACE(::testing::Message() << kind_name(kind) << (persistent ? " from" : " at")
                                      << " operation " << k);
    start.restore();
    reset_sleeps();
    arm(kind, k, persistent);
    int result = c.call();
    bool fired = disarm();
    Snapshot after = snapshot(root);
    ++fig.runs;
    if (fired) ++fig.faulted;
    if (fired && result != c.ok) ++fig.failed;
    if (!fired) {
      EXPECT_EQ(result, c.ok) << "a run that met no fault";
      check_run(c, root, result, before, after, &expected, &clean_output, false);
      return fig;
    }
    check_run(c, root, result, before, after, &expected, &clean_output, false);
    if (::testing::Test::HasFailure()) return fig;
  }
  ADD_FAILURE() << "the sweep did not end within " << kMaxRuns << " runs";
  return fig;
}

}  // namespace nuvfault
