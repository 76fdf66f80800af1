// Every function of the fault table against spoilt files: a read-only database, a
// missing directory, a full file system and a file that is not a database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "common/paths.h"
#include "tests/fault/harness/fault_table.h"

namespace nuvfault {
namespace {

using nuvtest::TempRoot;

const char* const kDbFiles[] = {nuv::paths::kSmsDb, nuv::paths::kPbmDb, nuv::paths::kUssdDb};

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A condition around the call: `enter` before it, `leave` after it.
struct Condition {
  std::function<void(const TempRoot&)> spoil;  // changes the files before the call
  std::function<void()> enter;
  std::function<void()> leave;
  std::function<void(const TempRoot&)> mend;   // undoes what `spoil` did to permissions
  bool must_not_change;                        // the files must stay exactly as they were
};

class FileFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void run(const Condition& cond) {
    const FaultCase& c = GetParam();
    TempRoot root;
    StartState start(c, root);
    start.restore();
    int clean = c.call();
    Snapshot expected = snapshot(root);
    std::string clean_output = c.output ? c.output() : std::string();
    ASSERT_EQ(clean, c.ok) << "without faults";

    start.restore();
    cond.spoil(root);
    Snapshot before = snapshot(root);
    if (cond.enter) cond.enter();
    int result = c.call();
    if (cond.leave) cond.leave();
    if (cond.mend) cond.mend(root);
    Snapshot after = snapshot(root);
    check_run(c, root, result, before, after, &expected, &clean_output, cond.must_not_change);
  }
};

// A read-only database file in a read-only folder. Root ignores permissions, so a test
// run as root makes its call as the unprivileged user "nobody".
TEST_P(FileFaults, ReadOnlyFile) {
  const bool as_root = ::geteuid() == 0;
  Condition cond;
  cond.spoil = [](const TempRoot& root) {
    ::chmod(root.dir().c_str(), 0755);
    for (const char* f : kDbFiles) {
      ::chmod(root.path(f).c_str(), 0444);
      ::chmod(folder_of(root.path(f)).c_str(), 0555);
    }
  };
  cond.mend = [](const TempRoot& root) {
    for (const char* f : kDbFiles) {
      ::chmod(folder_of(root.path(f)).c_str(), 0755);
      ::chmod(root.path(f).c_str(), 0644);
    }
  };
  if (as_root) {
    cond.enter = [] { ASSERT_EQ(::setegid(65534), 0); ASSERT_EQ(::seteuid(65534), 0); };
    cond.leave = [] { ASSERT_EQ(::seteuid(0), 0); ASSERT_EQ(::setegid(0), 0); };
  }
  cond.must_not_change = true;
  run(cond);
}

// The folders of the database files do not exist: nothing may be created.
TEST_P(FileFaults, MissingDirectory) {
  Condition cond;
  cond.spoil = [](const TempRoot& root) {
    for (const char* f : kDbFiles) {
      std::string p = root.path(f);
      for (const char* suffix : {"", "-journal"}) ::unlink((p + suffix).c_str());
      ::rmdir(folder_of(p).c_str());
    }
  };
  cond.must_not_change = true;
  run(cond);
}

// A full file system, as a file size limit: no file may grow at all, or no database
// file may grow past its size (its journal still may).
void full_file_system(FaultCase const&, bool room_for_journal,
                      const std::function<void(const Condition&)>& run) {
  static rlimit saved;
  static rlim_t limit;
  Condition cond;
  cond.spoil = [room_for_journal](const TempRoot& root) {
    limit = 0;
    if (room_for_journal) {
      struct stat st;
      if (::stat(root.sms_db().c_str(), &st) == 0) limit = static_cast<rlim_t>(st.st_size);
    }
  };
  cond.enter = [] {
    std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit lim = saved;
    lim.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
  };
  cond.leave = [] { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0); };
  cond.must_not_change = false;
  run(cond);
}

TEST_P(FileFaults, FullFileSystem) {
  full_file_system(GetParam(), false, [this](const Condition& c) { run(c); });
}

TEST_P(FileFaults, FullFileSystemRoomForJournal) {
  full_file_system(GetParam(), true, [this](const Condition& c) { run(c); });
}

// Every database path holds a file that is not a database; none may be overwritten.
TEST_P(FileFaults, NotADatabase) {
  Condition cond;
  cond.spoil = [](const TempRoot& root) {
    std::string junk;
    while (junk.size() < 4096) junk += "this file is not a database\n";
    for (const char* f : kDbFiles) {
      int fd = ::open(root.path(f).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, junk.data(), junk.size()), static_cast<ssize_t>(junk.size()));
      ::close(fd);
    }
  };
  cond.must_not_change = true;
  run(cond);
}

INSTANTIATE_TEST_SUITE_P(Functions, FileFaults, ::testing::ValuesIn(fault_table()), CaseName());

}  // namespace
}  // namespace nuvfault
