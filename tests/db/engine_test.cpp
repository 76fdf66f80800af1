// The access layer: open, close, execute, the busy rule, bound statements and queries;
// the modes of the files it creates, and reads that create nothing.
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "common/clock.h"
#include "db/engine.h"
#include "db/sms_db.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;
using nuvtest::count_of;

// Each test here starts with the tables of sms.db in place. The ASSERT in SetUp matters: after a
// fatal failure there, GoogleTest skips the test body, so no test runs against a half-made
// database.
class EngineTest : public nuvtest::RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(nuv_wms_db_create_all(), 0); }
};

// SQLite can create a missing file but not a missing folder, so the path under /no/such/dir is
// bound to fail at the open.
TEST_F(EngineTest, OpenInMissingFolderFailsAndKeepsOutParameter) {
  // The sentinel is a recognisable non-null address that is never dereferenced. If the failed open
  // stored anything in the out parameter, even null, the comparison below would show it.
  sqlite3* sentinel = reinterpret_cast<sqlite3*>(0x1234);
  sqlite3* db = sentinel;
  Capture err;
  EXPECT_EQ(nuv_db_open(&db, (root_.dir() + "/no/such/dir/x.db").c_str()), 1);
  EXPECT_EQ(db, sentinel);
  std::string log = err.text();
  EXPECT_NE(log.find("I:nuv_db_open: nuv_sqllite:nuv_db_open \n"), std::string::npos);
  EXPECT_NE(log.find("I:nuv_db_open: nuv_sqllite:open db failure \n"), std::string::npos);
}

TEST_F(EngineTest, NullArgumentsAreRefused) {
  Capture err;
  EXPECT_EQ(nuv_db_open(nullptr, "x"), 1);
  sqlite3* db = nullptr;
  EXPECT_EQ(nuv_db_open(&db, nullptr), 1);
  // Without a handle there is nothing to run on, so the call answers 1 before any SQL is executed.
  EXPECT_EQ(nuv_db_exec_sql(nullptr, "SELECT 1", nullptr, nullptr), 1);
  EXPECT_EQ(nuv_wms_db_open_exec_sql(nullptr, nullptr, nullptr), 1);
  std::string log = err.text();
  // Both refused opens, the one with a null out parameter and the one with a null path, write this
  // same line, hence two.
  EXPECT_EQ(count_of(log, "I:nuv_db_open: nuv_sqllite:invalid input \n"), 2);
  // The count stays at one although two statements were refused: open_exec_sql turns its null
  // statement away itself, under its own log prefix, and never reaches nuv_db_exec_sql.
  EXPECT_EQ(count_of(log, "I:nuv_db_exec_sql: nuv_sqllite:invalide inputs \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:invalide inputs \n"), 1);

  // A fresh capture, so that the lines of the refusals above don't count. Closing a null handle
  // answers 1 too, but logs nothing at all.
  Capture quiet;
  EXPECT_EQ(nuv_db_close(nullptr), 1);
  EXPECT_EQ(quiet.text(), "");
}

// Refused input and a failed statement treat the handle differently. A failed statement closes the
// connection, while a null statement must leave it to the caller, who still has to close it.
TEST_F(EngineTest, ExecWithNullStatementLeavesHandleOpen) {
  sqlite3* db = nullptr;
  ASSERT_EQ(nuv_db_open(&db, root_.sms_db().c_str()), 0);
  EXPECT_EQ(nuv_db_exec_sql(db, nullptr, nullptr, nullptr), 1);
  // Running a real statement and then closing with 0 shows that the handle survived the refusal.
  EXPECT_EQ(nuv_db_exec_sql(db, "SELECT 1", nullptr, nullptr), 0);
  EXPECT_EQ(nuv_db_close(db), 0);
}

TEST_F(EngineTest, ExecLogsStatementAndSuccess) {
  sqlite3* db = nullptr;
  ASSERT_EQ(nuv_db_open(&db, root_.sms_db().c_str()), 0);
  // The capture starts after the open, which logs lines of its own, so the exact comparison below
  // sees the lines of the statement alone.
  Capture err;
  EXPECT_EQ(nuv_db_exec_sql(db, "INSERT INTO param (Param_Name) VALUES ('a')", nullptr, nullptr), 0);
  // The whole text is compared, not searched, so the order of entry, statement and success is part
  // of the contract, and an added line breaks this test.
  EXPECT_EQ(err.text(),
            "I:nuv_db_exec_sql: nuv_sqllite:enter nuv_db_exec_sql \n"
            "I:nuv_db_exec_sql: nuv_sqllite:INSERT INTO param (Param_Name) VALUES ('a') \n"
            "I:nuv_db_exec_sql: nuv_sqllite:exec sql success \n");
  EXPECT_EQ(nuv_db_close(db), 0);
}

TEST_F(EngineTest, CallbackSeesRowsAndStopsTheStatement) {
  nuvtest::sql_exec(root_.sms_db(),
                    "INSERT INTO param (Param_Name) VALUES ('a'); INSERT INTO param (Param_Name) VALUES ('b');");
  // The state the callback works on. With stop_after at 100, two rows never reach the limit and
  // the first run reads to the end; the second run sets it to 1.
  struct Seen {
    std::vector<std::string> names;
    int stop_after;
  } seen{{}, 100};
  // The lambda captures nothing, since only then does it convert to the plain function pointer
  // that SQLite's callback interface takes. Its state comes in through ctx instead.
  auto cb = [](void* ctx, int n, char** values, char**) -> int {
    auto* s = static_cast<Seen*>(ctx);
    EXPECT_EQ(n, 1);
    s->names.emplace_back(values[0]);
    // The limit is tested after the row is stored. With stop_after = 1 the first row makes the
    // size 1, the answer is 1, and the second row is never delivered.
    return static_cast<int>(s->names.size()) >= s->stop_after ? 1 : 0;
  };
  EXPECT_EQ(nuv_wms_db_open_exec_sql("SELECT Param_Name FROM param ORDER BY Id", cb, &seen), 0);
  EXPECT_EQ(seen.names, (std::vector<std::string>{"a", "b"}));

  // A callback that answers non-zero fails the statement, and the connection is closed.
  seen = {{}, 1};
  sqlite3* db = nullptr;
  ASSERT_EQ(nuv_db_open(&db, root_.sms_db().c_str()), 0);
  Capture err;
  // There is no nuv_db_close after this call: the failed statement has already closed the
  // connection, and closing it again would use a dead handle.
  EXPECT_EQ(nuv_db_exec_sql(db, "SELECT Param_Name FROM param ORDER BY Id", cb, &seen), 1);
  EXPECT_EQ(seen.names.size(), 1u);
  EXPECT_NE(err.text().find("exec sql failure rc= 4\n"), std::string::npos);  // SQLITE_ABORT
}

// The wrapper opens, executes and closes. On failure the execute step closes the connection
// itself, so the wrapper must not close it a second time.
TEST_F(EngineTest, SyntaxErrorFailsAndClosesExactlyOnce) {
  Capture err;
  EXPECT_EQ(nuv_wms_db_open_exec_sql("SELEC nonsense", nullptr, nullptr), 1);
  std::string log = err.text();
  // 1 is SQLITE_ERROR, the code SQLite gives for a statement it can't parse. The execute step logs
  // the code, and the wrapper adds its own failure line.
  EXPECT_EQ(count_of(log, "I:nuv_db_exec_sql: nuv_sqllite:exec sql failure rc= 1\n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql failure \n"), 1);
  EXPECT_EQ(count_of(log, "close db failure"), 0);
  // The wrapper's success and failure lines exclude each other, so a caller reading the log can
  // rely on either one.
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql success \n"), 0);
}

TEST_F(EngineTest, BoundStatementStoresTextVerbatim) {
  // Spliced into the SQL, this text would end its literal at the first quote and carry on as a
  // second statement. Bound as a value it is only data, and must come back byte for byte.
  const char* tricky = "x'); DROP TABLE param; --\"";
  // One array carries values of different types, here a text and an integer, and they bind to the
  // question marks in order.
  nuv::db::Value values[] = {tricky, 42};
  ASSERT_EQ(nuv::db::open_exec_bound(nuv::db::kSmsDb,
                                     "INSERT INTO param (Param_Name, Param_Integer_Value) VALUES (?, ?)",
                                     nuv::db::Values(values)),
            0);
  auto rows = nuvtest::sql_rows(root_.sms_db(), "SELECT Param_Name, Param_Integer_Value FROM param");
  ASSERT_EQ(rows.size(), 1u);
  // The helper hands back each column as text that may be absent, hence the dereference, and hence
  // "42" for a bound integer.
  EXPECT_EQ(*rows[0][0], tricky);
  EXPECT_EQ(*rows[0][1], "42");
}

TEST_F(EngineTest, BoundStatementFailureClosesAndReportsCode) {
  Capture err;
  // The table doesn't exist, so SQLite refuses the statement with code 1 before any value could be
  // stored. The bound form must report this in the same two lines as the exec form.
  EXPECT_EQ(nuv::db::open_exec_bound(nuv::db::kSmsDb, "INSERT INTO nowhere VALUES (?)", {1}), 1);
  std::string log = err.text();
  EXPECT_EQ(count_of(log, "exec sql failure rc= 1\n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql failure \n"), 1);
}

// The busy rule, against a lock held by another process. A statement on a connection
// the library opened watches the lock for the rule's second: a lock that goes sooner is
// simply waited for (no busy line), one that stays is tried once more and given up.
TEST_F(EngineTest, BusyStatementOfTheLibraryWaitsForALockThatGoes) {
  // Pass 0 uses the exec form and pass 1 the bound form, so both ways into the library are held to
  // the same rule and the same log lines.
  for (int bound = 0; bound < 2; ++bound) {
    SCOPED_TRACE(bound ? "bound form" : "exec form");
    // The 400 ms hold is well inside the second the library watches the lock, so the statement
    // gets through on its first attempt. Each pass takes its own lock, which is released again
    // before the next pass.
    nuvtest::LockHolder lock(root_.sms_db(), 400);
    Capture err;
    int rc = bound ? nuv::db::open_exec_bound(nuv::db::kSmsDb,
                                              "INSERT INTO param (Param_Name) VALUES (?)", {"b"})
                   : nuv_wms_db_open_exec_sql("INSERT INTO param (Param_Name) VALUES ('e')", nullptr,
                                              nullptr);
    // The log is copied out before the checks so that it can also be printed with a failing one.
    std::string log = err.text();
    EXPECT_EQ(rc, 0) << log;
    EXPECT_EQ(count_of(log, "SQLITE_BUSY sleep 1 sec\n"), 0) << log;
    EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql success \n"), 1);
  }
  // One row from each pass. A statement that was retried although it had succeeded would show up
  // here as a third row.
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM param"), 2);
}

// A handle the caller opened doesn't watch the lock: the first attempt fails at once, the busy
// line is logged, and a second is slept. By then the 400 ms lock is gone and the retry succeeds.
TEST_F(EngineTest, BusyStatementOnTheCallersHandleIsRetriedOnceAfterASecond) {
  nuvtest::LockHolder lock(root_.sms_db(), 400);
  sqlite3* db = nullptr;
  // The open succeeds while the other process holds the lock, because SQLite asks for file locks
  // when a statement runs, not when a file is opened.
  ASSERT_EQ(nuv_db_open(&db, root_.sms_db().c_str()), 0);
  Capture err;
  int rc = nuv_db_exec_sql(db, "INSERT INTO param (Param_Name) VALUES ('h')", nullptr, nullptr);
  std::string log = err.text();
  EXPECT_EQ(rc, 0) << log;
  EXPECT_EQ(count_of(log, "nuv_sqllite:SQLITE_BUSY sleep 1 sec\n"), 1);
  // The statement succeeded in the end, so the handle is still open and the caller has to close
  // it.
  EXPECT_EQ(nuv_db_close(db), 0);
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM param"), 1);
}

TEST_F(EngineTest, BusyTwiceFailsAfterExactlyOneRetryAndClosesTheHandle) {
  for (int bound = 0; bound < 2; ++bound) {
    SCOPED_TRACE(bound ? "bound form" : "exec form");
    // 2500 ms outlasts both the watched second and the one further attempt. A shorter hold could
    // let the retry through and turn the expected failure into a success.
    nuvtest::LockHolder lock(root_.sms_db(), 2500);
    Capture err;
    int rc = bound ? nuv::db::open_exec_bound(nuv::db::kSmsDb,
                                              "INSERT INTO param (Param_Name) VALUES (?)", {"b"})
                   : nuv_wms_db_open_exec_sql("INSERT INTO param (Param_Name) VALUES ('e')", nullptr,
                                              nullptr);
    std::string log = err.text();
    EXPECT_EQ(rc, 1);
    // One busy line means one retry. A second line would mean that the rule had begun to loop.
    EXPECT_EQ(count_of(log, "SQLITE_BUSY sleep 1 sec\n"), 1);
    // 5 is SQLITE_BUSY: the code of the last attempt is what gets reported.
    EXPECT_EQ(count_of(log, "exec sql failure rc= 5\n"), 1);
    EXPECT_EQ(count_of(log, "I:nuv_wms_db:exec sql failure \n"), 1);
  }
  // Neither form may leave a row behind once it has reported failure.
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(), "SELECT COUNT(*) FROM param"), 0);
}

TEST_F(EngineTest, BusyRuleWaitsOneSecondOnTheLibrarysClock) {
  // On the caller's handle the wait before the retry is asked of the clock in force,
  // once and for one second; a manual clock spends none of it, so the retry still meets
  // the lock.
  nuv::testing::ManualClock clock;
  // The manual clock is in force before the statement runs and until the test ends, so the
  // library's wait goes to it and not to real time.
  nuv::testing::ScopedClock in_force(clock);
  nuvtest::LockHolder lock(root_.sms_db(), 1000);
  sqlite3* db = nullptr;
  ASSERT_EQ(nuv_db_open(&db, root_.sms_db().c_str()), 0);
  Capture err;
  // The handle isn't closed afterwards, since the failed statement has done that.
  EXPECT_EQ(nuv_db_exec_sql(db, "INSERT INTO param (Param_Name) VALUES ('c')", nullptr, nullptr), 1);
  EXPECT_EQ(count_of(err.text(), "SQLITE_BUSY sleep 1 sec\n"), 1);
  // One sleep, and a clock that has moved by exactly one second, pin both the number of waits and
  // their length without the test having to wait.
  EXPECT_EQ(clock.sleeps(), 1u);
  EXPECT_EQ(clock.now(), std::chrono::seconds(1));
}

// A query that can't read answers kOk with no rows, for a missing table as well as for a locked
// file. Callers can't tell either case from an empty table by the status.
TEST_F(EngineTest, QueryOnBusyOrMissingTableReadsNoRows) {
  nuvtest::sql_exec(root_.sms_db(), "INSERT INTO param (Param_Name) VALUES ('a')");
  int rows = 0;
  auto count = [&](const nuv::db::Row&) {
    ++rows;
    return true;
  };
  EXPECT_EQ(nuv::db::query(nuv::db::kSmsDb, "SELECT * FROM no_table", {}, count),
            nuv::db::ReadStatus::kOk);
  EXPECT_EQ(rows, 0);
  {
    // The lock is scoped to this block, so the last query of the test finds the file free and
    // reads the one row that was there all along.
    nuvtest::LockHolder lock(root_.sms_db(), 300);
    Capture err;
    EXPECT_EQ(nuv::db::query(nuv::db::kSmsDb, "SELECT * FROM param", {}, count),
              nuv::db::ReadStatus::kOk);
    EXPECT_EQ(count_of(err.text(), "SQLITE_BUSY"), 0);  // reads are never retried
  }
  // Still zero: the locked read must not have passed a row to the callback before giving up.
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(nuv::db::query(nuv::db::kSmsDb, "SELECT * FROM param", {}, count),
            nuv::db::ReadStatus::kOk);
  EXPECT_EQ(rows, 1);
}

TEST_F(EngineTest, ColumnReadersKeepWidthsAndNulls) {
  nuvtest::sql_exec(root_.sms_db(),
                    "INSERT INTO param (Param_Name, Param_Integer_Value, Param_String_Value) VALUES "
                    "('n', '4294967296', '0123456789'), ('m', '-2147483649', NULL), "
                    "('k', '  -12abc', 'x'), ('j', 'abc', ''), ('i', NULL, NULL)");
  // The fields start with values no row holds, so a reader that leaves its destination alone can
  // be told from one that writes 0 or an empty text.
  struct Got {
    int32_t i32 = -7;
    int16_t i16 = -7;
    char text[5] = {'?', '?', '?', '?', '?'};
  };
  std::vector<Got> got;
  nuv::db::query(nuv::db::kSmsDb,
                 "SELECT Param_Integer_Value, Param_String_Value FROM param ORDER BY Id", {},
                 [&](const nuv::db::Row& row) {
                   Got g;
                   // Column 0 is read twice, into 32 and 16 bits, to show that the width of the
                   // destination decides what is kept.
                   row.get_int(0, g.i32);
                   row.get_int(0, g.i16);
                   row.get_text(1, g.text);
                   got.push_back(g);
                   return true;
                 });
  ASSERT_EQ(got.size(), 5u);
  // 64-bit conversion, then the destination's width: the high bits are dropped.
  EXPECT_EQ(got[0].i32, 0);
  // 4294967296 is 2 to the power 32, so its low 32 bits, and with them its low 16, are all zero.
  EXPECT_EQ(got[0].i16, 0);
  EXPECT_STREQ(got[0].text, "0123");  // cut at the field's width
  // -2147483649 is FFFFFFFF7FFFFFFF in 64 bits. The low 32 bits, 7FFFFFFF, read as 2147483647, and
  // the low 16 bits, FFFF, read as -1.
  EXPECT_EQ(got[1].i32, 2147483647);
  EXPECT_EQ(got[1].i16, -1);
  EXPECT_EQ(std::string(got[1].text, 5), "?????");  // NULL leaves the field as it was
  // SQLite's text to integer conversion skips leading spaces and stops at the first character that
  // isn't part of the number, so '  -12abc' gives -12 and 'abc' gives 0.
  EXPECT_EQ(got[2].i32, -12);
  EXPECT_EQ(got[3].i32, 0);
  // An empty text is a value and overwrites the field, unlike NULL.
  EXPECT_STREQ(got[3].text, "");
  EXPECT_EQ(got[4].i32, -7);
  EXPECT_EQ(got[4].i16, -7);
}

// ---- The database files ------------------------------------------------------------

// Runs `fn` in a child process (its own umask or user) and answers its exit code.
int in_child(const std::function<int()>& fn) {
  // Buffered output is written out before the fork. Otherwise the child would inherit a copy of it
  // and could print it a second time.
  std::fflush(nullptr);
  pid_t pid = ::fork();
  // _exit ends the child without running exit handlers or the destructors of static objects, which
  // belong to the parent's test run. Results come back through the exit code alone, of which 8
  // bits survive.
  if (pid == 0) ::_exit(fn());
  int status = 0;
  // A child killed by a signal has no exit code. The -1 can't be mistaken for one, as those run
  // from 0 to 255.
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Permission bits of a file in octal ("0660"), or "absent".
std::string mode_of(const std::string& path) {
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link left in the file's place isn't followed.
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  char text[8];
  // The mask drops the file type bits: a regular file's 0100660 becomes 0660.
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}
std::string octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Unlike EngineTest, this fixture creates no tables, so its tests begin with the three files
// absent and decide for themselves when they appear.
class DatabaseFileTest : public nuvtest::RootTest {
 protected:
  std::vector<std::string> files() const {
    return {root_.sms_db(), root_.pbm_db(), root_.ussd_db()};
  }
  int create_all() {
    // The single bar runs all three creators even if one fails, where a double bar would stop
    // early. The result is 0 only when each of them answered 0.
    return nuv_wms_db_create_all() | nuv_wms_pbm_db_create_all() | nuv_ussd_db_create_all();
  }
};

// Whoever creates a file (a service creating its tables, a program opening a new file
// through the access layer), other users get no access. The device's own files are
// 0660 whatever the umask (the device's group decides); a file a program opens on a path
// of its own loses what a stricter umask takes.
TEST_F(DatabaseFileTest, CreatedFilesHaveNoAccessForOtherUsers) {
  const std::string opened = root_.dir() + "/opened.db";
  struct Case {
    mode_t umask;
    mode_t mode;
  } cases[] = {{0, 0660}, {002, 0660}, {022, 0640}, {027, 0640}, {077, 0600}};
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    for (const std::string& f : files()) ::unlink(f.c_str());
    ::unlink(opened.c_str());
    ASSERT_EQ(in_child([&] {
                ::umask(c.umask);
                sqlite3* db = nullptr;
                if (nuv_db_open(&db, opened.c_str()) != 0 || nuv_db_close(db) != 0) return 1;
                return create_all();
              }),
              0);
    for (const std::string& f : files()) EXPECT_EQ(mode_of(f), "0660") << f;
    EXPECT_EQ(mode_of(opened), octal(c.mode));
  }
}

// SQLite gives a journal the mode of its database, whatever the writer's umask.
TEST_F(DatabaseFileTest, AJournalHasTheModeOfItsDatabase) {
  ASSERT_EQ(in_child([&] {
              ::umask(0);
              return create_all();
            }),
            0);
  ASSERT_EQ(mode_of(root_.sms_db()), "0660");
  // A writer with umask 022 would give a new file of its own 0640, so a journal at 0660 must have
  // taken its mode from the database.
  const mode_t saved = ::umask(022);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(root_.sms_db().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  // The transaction is left open on purpose: the journal exists only while a write is pending, and
  // the commit below removes it.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN; INSERT INTO param (Param_Name) VALUES ('j');", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  EXPECT_EQ(mode_of(root_.sms_db() + "-journal"), "0660");
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ::umask(saved);
}

// A link planted in the place of a device database, or of its folder, is refused: the
// outside file it points to is neither read nor written. A program's own handle on a
// path of its choosing still follows the path as given.
TEST_F(DatabaseFileTest, LinksInTheDatabasesPlacesAreRefused) {
  ASSERT_EQ(create_all(), 0);
  const std::string outside = root_.dir() + "/outside.db";
  ASSERT_EQ(::rename(root_.sms_db().c_str(), outside.c_str()), 0);
  ASSERT_EQ(::symlink(outside.c_str(), root_.sms_db().c_str()), 0);
  const long long before = nuvtest::sql_int(outside, "SELECT count(*) FROM param");
  {
    Capture err;
    EXPECT_NE(nuv_wms_db_open_exec_sql("INSERT INTO param (Param_Name) VALUES ('planted')", nullptr,
                                       nullptr),
              0);
    EXPECT_NE(err.text().find("symbolic links"), std::string::npos) << err.text();
  }
  EXPECT_EQ(nuvtest::sql_int(outside, "SELECT count(*) FROM param"), before);
  sqlite3* db = nullptr;
  ASSERT_EQ(nuv_db_open(&db, root_.sms_db().c_str()), 0);  // the caller's own path
  EXPECT_EQ(nuv_db_close(db), 0);

  // A linked folder: sms_db moved away and linked back.
  ASSERT_EQ(::unlink(root_.sms_db().c_str()), 0);
  ASSERT_EQ(::rename(outside.c_str(), root_.sms_db().c_str()), 0);
  const std::string folder = root_.sms_db().substr(0, root_.sms_db().rfind('/'));
  const std::string moved = root_.dir() + "/elsewhere";
  ASSERT_EQ(::rename(folder.c_str(), moved.c_str()), 0);
  ASSERT_EQ(::symlink(moved.c_str(), folder.c_str()), 0);
  {
    Capture err;
    EXPECT_NE(nuv_wms_db_open_exec_sql("INSERT INTO param (Param_Name) VALUES ('planted')", nullptr,
                                       nullptr),
              0);
  }
  EXPECT_EQ(nuvtest::sql_int(moved + "/sms.db", "SELECT count(*) FROM param"), before);
}

// The device's integrator may have given a file a mode of its own: it stays.
TEST_F(DatabaseFileTest, AnExistingFileKeepsItsMode) {
  ASSERT_EQ(create_all(), 0);
  // One mode is tighter than the library's 0660 and one is looser. With the umask at 0 in the
  // child, neither may be pulled back to the default.
  for (mode_t mode : {0600, 0664}) {
    for (const std::string& f : files()) ASSERT_EQ(::chmod(f.c_str(), mode), 0);
    ASSERT_EQ(in_child([&] {
                ::umask(0);
                sqlite3* db = nullptr;
                if (nuv_db_open(&db, root_.sms_db().c_str()) != 0 || nuv_db_close(db) != 0) return 1;
                return create_all();
              }),
              0);
    for (const std::string& f : files()) EXPECT_EQ(mode_of(f), octal(mode)) << f;
  }
}

// Before its service has created a file, every read finds no rows and every write of a
// row fails as on a file without tables, and none of them leaves a file behind.
TEST_F(DatabaseFileTest, ReadsAndRowWritesOnAMissingFileCreateNothing) {
  struct Case {
    const char* name;
    std::function<bool()> call;  // true when the answer is the no-rows or failure answer
  };
  const Case cases[] = {
      {"sms getter", [] {
         int32_t v = 5;
         // The getter reports success and leaves the caller's preset 5 alone, so the preset acts
         // as the default value.
         return nuv_wms_db_get_cfg_param_integer("x", &v) == 0 && v == 5;
       }},
      {"sms setter", [] { return nuv_wms_db_set_cfg_param_integer("x", 1) == 1; }},
      {"readiness", [] { return nuv_sms_isSmsPrepared() == 0; }},
      {"row count", [] { return nuv_wms_db_has_para("param") == 0; }},
      {"message write", [] {
         SmsRecord r{};
         return nuv_wms_db_write_sms_data(&r) == 1;
       }},
      {"message list", [] {
         // The call takes a bare pointer and no size, so the list is given its full capacity.
         std::vector<SmsDataRecord> list(NUV_SMS_LIST_MAX);
         return nuv_wms_db_get_sms_data(1, list.data()) == 0;
       }},
      {"part lookup", [] {
         SmsRecord r{};
         return nuv_wms_db_find_concat_sms(&r) == -1;
       }},
      {"vorn count", [] { return nuv_wms_db_get_device_sms_count() == 0; }},
      {"vorn marks", [] { return nuv_wms_db_vorn_update_new_msg_flag() == 1; }},
      {"push hand-off", [] {
         uint16_t len = 7;
         uint8_t out[8] = {};
         (void)nuv_wms_db_get_wappush_content_send_to_omadm(1, &len, out);
         // The answer isn't judged for this call, only that it logs no open failure and leaves no
         // file.
         return true;
       }},
      {"phonebook list", [] {
         std::vector<PbmRecord> list(NUV_PBM_NV_CAPACITY);
         return nuv_wms_pbm_db_get_nv_pbm_data(list.data()) == 0;
       }},
      {"phonebook write", [] {
         PbmRecord r{};
         r.mem_store = NUV_PBM_STORE_NV;
         return nuv_wms_pbm_db_write_data(&r) == 1;
       }},
      {"phonebook getter", [] {
         int32_t v = 5;
         return nuv_wms_pbm_db_get_cfg_param_integer("x", &v) == 0 && v == 5;
       }},
      {"ussd content", [] {
         int32_t id = 9;
         UssdRecord r{};
         // On a missing file the id is set to 0 and the answer is 1. The test below shows a
         // different answer for a file that exists but can't be opened.
         return NUV_USSD_GetUssdContent_For_Vorn(&id, &r) == 1 && id == 0;
       }},
      {"ussd reset", [] { return nuv_ussd_db_init_data() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Capture err;
    EXPECT_TRUE(c.call());
    std::string log = err.text();
    // A missing file isn't an open failure, so the failure line must not appear in the log.
    EXPECT_EQ(count_of(log, "open db failure"), 0) << log;
    for (const std::string& f : files()) {
      EXPECT_EQ(mode_of(f), "absent") << f;
      EXPECT_EQ(mode_of(f + "-journal"), "absent") << f;
    }
  }
  // The services create the files; from then on the same calls read and write them.
  ASSERT_EQ(create_all(), 0);
  EXPECT_EQ(nuv_wms_db_set_cfg_param_integer("x", 1), 0);
  EXPECT_EQ(nuv_ussd_db_init_data(), 0);
}

// A reader that may not open a file says why, after the contract's open failure line.
TEST_F(DatabaseFileTest, AFileThatMayNotBeOpenedIsLoggedAsPermissionDenied) {
  ASSERT_EQ(create_all(), 0);
  // Permission bits don't hold root back. As root the test keeps the files at 0600 and lets the
  // child become another user; otherwise mode 0 shuts out even the owner.
  const bool as_root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(root_.dir().c_str(), 0755), 0);  // the folders stay open to everyone
  for (const std::string& f : files()) ASSERT_EQ(::chmod(f.c_str(), as_root ? 0600 : 0), 0);
  Capture err;
  int rc = in_child([as_root] {
    // The group is changed first, since after setuid the process no longer has the right to do it.
    // Exit code 2 tells a failed switch from a wrong answer, which is 1.
    if (as_root && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 2;
    int32_t v = 5;
    std::vector<PbmRecord> list(NUV_PBM_NV_CAPACITY);
    int32_t id = 9;
    UssdRecord r{};
    // Where a missing file gives the getter 0, a file that may not be opened gives 1; the preset 5
    // stays in both cases.
    bool ok = nuv_wms_db_get_cfg_param_integer("x", &v) == 1 && v == 5 &&
              nuv_wms_pbm_db_get_cfg_param_integer("x", &v) == 1 &&
              nuv_wms_pbm_db_get_nv_pbm_data(list.data()) == 0 &&
              NUV_USSD_GetUssdContent_For_Vorn(&id, &r) == 0 && id == 9 &&
              nuv_wms_db_set_cfg_param_integer("x", 1) == 1;
    return ok ? 0 : 1;
  });
  std::string log = err.text();
  for (const std::string& f : files()) ::chmod(f.c_str(), 0660);
  EXPECT_EQ(rc, 0) << log;
  // The three lines are matched as one string, so they must follow each other directly and in this
  // order.
  const std::string sms = "I:nuv_db_open: nuv_sqllite:open db failure \n"
                          "I:nuv_db_open: nuv_sqllite:" + root_.sms_db() + ": permission denied \n"
                          "I:nuv_wms_db:open db failure \n";
  EXPECT_EQ(count_of(log, sms), 2) << log;  // the getter, the setter (one open for both statements)
  const std::string pbm = "I:nuv_pbm_db_open: nuv_pbm:open db failure \n"
                          "I:nuv_pbm_db_open: nuv_pbm:" + root_.pbm_db() + ": permission denied \n"
                          "I:nuv_pbm:open db failure \n";
  EXPECT_EQ(count_of(log, pbm), 1) << log;
  // The list and the USSD content open through nuv_db_open.
  EXPECT_EQ(count_of(log, "I:nuv_db_open: nuv_sqllite:" + root_.pbm_db() + ": permission denied \n"), 1);
  EXPECT_EQ(count_of(log, "I:nuv_db_open: nuv_sqllite:" + root_.ussd_db() + ": permission denied \n"), 1);
}

}  // namespace
