// The log-file appender: prefix, folder creation and modes, refused names, planted links
// and FIFOs, long lines, and lines of concurrent processes that never interleave.
#include "nuv_log_append.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_root.h"

namespace {

class LogAppendTest : public nuvtest::RootTest {
 protected:
  std::string log_dir() const { return root_.path("/var/log/nuv"); }
  std::string read_log(const char* name = "nuv_wms.log") const {
    std::ifstream in(log_dir() + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<std::string> lines(const char* name = "nuv_wms.log") const {
    std::vector<std::string> out;
    std::istringstream in(read_log(name));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }
};

TEST_F(LogAppendTest, AppendsPrefixedLinesAndEndsEachWithOneLineFeed) {
  nuv_log_append("nuv_wms.log", "libnuv_wms_db", 42, 2, "nuv_wms_db:find concat msg id =%d \n", 7);
  nuv_log_append("nuv_wms.log", "src", 9, 1, "no line feed %s", "here");
  nuv_log_append("nuv_wms.log", nullptr, 0, 0, "%s", "");
  EXPECT_EQ(read_log(),
            "L2 libnuv_wms_db:42: nuv_wms_db:find concat msg id =7 \n"
            "L1 src:9: no line feed here\n"
            "L0 ?:0: \n");
}

// The prefix's numbers read as "%d" writes them, the extremes included.
TEST_F(LogAppendTest, PrefixNumbersAreWrittenAsDecimal) {
  const int cases[][2] = {{0, 0}, {-1, 7}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}, {10, -100}};
  std::string want;
  for (const auto& c : cases) {
    nuv_log_append("nuv_wms.log", "s", c[1], c[0], "x");
    char line[64];
    std::snprintf(line, sizeof line, "L%d s:%d: x\n", c[0], c[1]);
    want += line;
  }
  EXPECT_EQ(read_log(), want);
}

// A line goes below the root of its moment: a root set between two lines takes the next.
TEST_F(LogAppendTest, ALineFollowsTheRootOfItsMoment) {
  nuv_log_append("nuv_wms.log", "s", 1, 2, "first");
  {
    nuvtest::TempRoot other;  // points NUVWMS_ROOT at itself
    nuv_log_append("nuv_wms.log", "s", 2, 2, "second");
    std::ifstream in(other.path("/var/log/nuv/nuv_wms.log"), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "L2 s:2: second\n");
  }
  ASSERT_EQ(::setenv("NUVWMS_ROOT", root_.dir().c_str(), 1), 0);
  nuv_log_append("nuv_wms.log", "s", 3, 2, "third");
  nuv_log_append("other.log", "s", 4, 2, "fourth");
  EXPECT_EQ(read_log(), "L2 s:1: first\nL2 s:3: third\n");
  EXPECT_EQ(read_log("other.log"), "L2 s:4: fourth\n");
}

TEST_F(LogAppendTest, CreatesTheMissingLogFolder) {
  ASSERT_EQ(::rmdir(log_dir().c_str()), 0);
  ASSERT_EQ(::rmdir(root_.path("/var/log").c_str()), 0);
  nuv_log_append("nuv_wms.log", "s", 1, 2, "made\n");
  EXPECT_EQ(read_log(), "L2 s:1: made\n");
}

std::string mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return "absent";
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  return text;
}

// Folders and the file that the appender creates give other users no access; a stricter
// umask takes more away. The umask belongs to the process, so each case runs in a child.
TEST_F(LogAppendTest, CreatedFolderAndFileHaveNoAccessForOtherUsers) {
  struct Case {
    mode_t umask;
    const char* folder;
    const char* file;
  } cases[] = {{0, "0770", "0660"}, {022, "0750", "0640"}, {077, "0700", "0600"}};
  for (const Case& c : cases) {
    SCOPED_TRACE("umask " + std::to_string(c.umask));
    ::unlink((log_dir() + "/nuv_wms.log").c_str());
    ASSERT_EQ(::rmdir(log_dir().c_str()), 0);
    ASSERT_EQ(::rmdir(root_.path("/var/log").c_str()), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::umask(c.umask);
      nuv_log_append("nuv_wms.log", "s", 1, 2, "made\n");
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(mode_of(root_.path("/var/log")), c.folder);
    EXPECT_EQ(mode_of(log_dir()), c.folder);
    EXPECT_EQ(mode_of(log_dir() + "/nuv_wms.log"), c.file);
    EXPECT_EQ(read_log(), "L2 s:1: made\n");
  }
}

// Someone plants a link under the log file's name, to a file of another program or to
// a name where a file would be made: nothing is written through it, nothing is created,
// and the link stays as it was.
TEST_F(LogAppendTest, APlantedLinkIsNotWrittenThrough) {
  const std::string link = log_dir() + "/nuv_wms.log";
  const std::string target = root_.path("/precious");
  for (bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "existing target" : "dangling link");
    ::unlink(target.c_str());
    if (target_exists) std::ofstream(target) << "precious\n";
    ::unlink(link.c_str());
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    errno = 77;
    nuv_log_append("nuv_wms.log", "s", 1, 2, "through the link\n");
    EXPECT_EQ(errno, 77);
    if (target_exists) {
      std::ifstream in(target);
      std::ostringstream got;
      got << in.rdbuf();
      EXPECT_EQ(got.str(), "precious\n");
    } else {
      EXPECT_EQ(mode_of(target), "absent");
    }
    char back[PATH_MAX] = {};
    ASSERT_GT(::readlink(link.c_str(), back, sizeof back - 1), 0);
    EXPECT_EQ(std::string(back), target);
  }
  // Once the link is gone, the appender makes its own file again.
  ASSERT_EQ(::unlink(link.c_str()), 0);
  nuv_log_append("nuv_wms.log", "s", 2, 2, "own file\n");
  EXPECT_EQ(read_log(), "L2 s:2: own file\n");
}

// A FIFO planted under the log file's name neither blocks the caller (no reader) nor
// receives the line (a reader waiting on it).
TEST_F(LogAppendTest, APlantedFifoNeitherBlocksNorReceivesLines) {
  const std::string fifo = log_dir() + "/nuv_wms.log";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
  nuv_log_append("nuv_wms.log", "s", 1, 2, "no reader\n");
  int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  nuv_log_append("nuv_wms.log", "s", 2, 2, "a reader\n");
  char buf[64];
  EXPECT_LE(::read(reader, buf, sizeof buf), 0);
  ::close(reader);
}

TEST_F(LogAppendTest, RefusedNamesAndFailuresAreSilentAndKeepErrno) {
  // Names outside the log folder are refused; nothing is created anywhere.
  for (const char* name : {"../escape.log", "sub/x.log", "", ".", ".."}) {
    nuv_log_append(name, "s", 1, 2, "x\n");
  }
  nuv_log_append(nullptr, "s", 1, 2, "x\n");
  nuv_log_append("nuv_wms.log", "s", 1, 2, nullptr);
  struct stat st;
  EXPECT_NE(::stat(root_.path("/var/log/escape.log").c_str(), &st), 0);
  EXPECT_NE(::stat((log_dir() + "/nuv_wms.log").c_str(), &st), 0);

  // A log folder that cannot be made (a file in its place): nothing written, errno kept.
  ASSERT_EQ(::rmdir(log_dir().c_str()), 0);
  std::ofstream(log_dir()) << "not a folder";
  errno = 1234;
  nuv_log_append("nuv_wms.log", "s", 1, 2, "lost\n");
  EXPECT_EQ(errno, 1234);
}

TEST_F(LogAppendTest, ARemovedLogFileIsCreatedAgain) {
  nuv_log_append("nuv_wms.log", "s", 1, 2, "first\n");
  ASSERT_EQ(::unlink((log_dir() + "/nuv_wms.log").c_str()), 0);
  nuv_log_append("nuv_wms.log", "s", 2, 2, "second\n");
  EXPECT_EQ(read_log(), "L2 s:2: second\n");
}

// The program closes the appender's descriptor (as a daemon closing every descriptor
// does) and the number comes back for a file of its own: that file is never written to.
TEST_F(LogAppendTest, ADescriptorReusedByTheProgramIsNotWrittenTo) {
  nuv_log_append("nuv_wms.log", "s", 1, 2, "first\n");
  const std::string log_path = log_dir() + "/nuv_wms.log";
  int log_fd = -1;
  for (int fd = 3; fd < 1024 && log_fd < 0; ++fd) {
    char link[PATH_MAX] = {};
    std::string proc = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = ::readlink(proc.c_str(), link, sizeof link - 1);
    if (n > 0 && log_path == link) log_fd = fd;
  }
  ASSERT_GE(log_fd, 0);
  ASSERT_EQ(::close(log_fd), 0);
  const std::string other = root_.path("/other.db");
  int fd = ::open(other.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(fd, log_fd);
  nuv_log_append("nuv_wms.log", "s", 2, 2, "second\n");
  struct stat st;
  ASSERT_EQ(::fstat(fd, &st), 0);
  EXPECT_EQ(st.st_size, 0);
  ::close(fd);
  EXPECT_EQ(read_log(), "L2 s:1: first\nL2 s:2: second\n");
}

TEST_F(LogAppendTest, OverlongSourceAndTextAreCutToOneLine) {
  std::string source(10000, 's');
  std::string text(20000, 't');
  nuv_log_append("nuv_wms.log", source.c_str(), 3, 2, "%s", text.c_str());
  std::string log = read_log();
  ASSERT_EQ(log.size(), 8191u);
  EXPECT_EQ(log.back(), '\n');
  EXPECT_EQ(log.find('\n'), log.size() - 1);
  EXPECT_EQ(log.rfind("L2 " + std::string(128, 's') + ":3: tttt", 0), 0u);
}

TEST_F(LogAppendTest, ConcurrentProcessesNeverInterleaveLines) {
  constexpr int kProcs = 6;
  constexpr int kLines = 200;
  std::vector<pid_t> kids;
  for (int p = 0; p < kProcs; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string body(1500, static_cast<char>('a' + p));
      for (int i = 0; i < kLines; ++i) nuv_log_append("nuv_wms.log", "w", p, 2, "%s\n", body.c_str());
      ::_exit(0);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  // 1.8 MB of lines: the first MiB or so went to the generation before.
  std::vector<std::string> got = lines("nuv_wms.log.1");
  for (std::string& l : lines()) got.push_back(std::move(l));
  ASSERT_EQ(got.size(), static_cast<size_t>(kProcs * kLines));
  for (const std::string& l : got) {
    ASSERT_EQ(l.size(), 1508u) << l.substr(0, 20);
    int p = l[5] - '0';
    ASSERT_GE(p, 0);
    ASSERT_LT(p, kProcs);
    EXPECT_EQ(l, "L2 w:" + std::to_string(p) + ": " + std::string(1500, static_cast<char>('a' + p)));
  }
}

}  // namespace

namespace {

// Many lines: the file is renamed to "<file>.1" between two lines when it reaches 1 MiB,
// so the two generations hold at most 2 MiB and every line in them is whole.
TEST_F(LogAppendTest, TheFileIsRotatedBetweenLinesAtOneMebibyte) {
  const std::string pad(500, 'r');
  constexpr int kLines = 5000;  // about 2.6 MB
  for (int i = 0; i < kLines; ++i) nuv_log_append("nuv_wms.log", "s", 1, 2, "n%d %s", i, pad.c_str());
  struct stat cur {}, old {};
  ASSERT_EQ(::stat((log_dir() + "/nuv_wms.log").c_str(), &cur), 0);
  ASSERT_EQ(::stat((log_dir() + "/nuv_wms.log.1").c_str(), &old), 0);
  EXPECT_LE(cur.st_size, 1024 * 1024);
  EXPECT_LE(old.st_size, 1024 * 1024);
  EXPECT_GT(old.st_size, 1000 * 1000);
  std::vector<std::string> all = lines("nuv_wms.log.1");
  for (std::string& l : lines()) all.push_back(std::move(l));
  int expected = -1;
  for (const std::string& l : all) {
    int n = -1, used = 0;
    ASSERT_EQ(std::sscanf(l.c_str(), "L2 s:1: n%d %n", &n, &used), 1) << l.substr(0, 40);
    ASSERT_EQ(l.substr(static_cast<size_t>(used)), pad);
    if (expected >= 0) {
      ASSERT_EQ(n, expected);
    }
    expected = n + 1;
  }
  EXPECT_EQ(expected, kLines);
}

}  // namespace
