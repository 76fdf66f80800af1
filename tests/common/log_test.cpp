// Where the library's lines go: standard error by default, nowhere, or a file, as
// NUVWMS_LOG says; never standard output.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "nuv_sms.h"
#include "tests/support/capture.h"
#include "tests/support/test_root.h"

namespace {

using nuvtest::Capture;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class LogTest : public nuvtest::RootTest {
 protected:
  // The destination is read once per process: each case sets the variable and has the
  // library read it again.
  void use(const char* setting) {
    if (setting == nullptr) {
      ::unsetenv("NUVWMS_LOG");
    } else {
      ::setenv("NUVWMS_LOG", setting, 1);
    }
    nuv::testing::reread_log_destination();
  }
  void TearDown() override { use(nullptr); }

  // Lines of the three kinds: an ordinary one, and those of the message fill and of the
  // hexadecimal conversion that once went to standard output.
  static void write_lines() {
    nuv::log_err("I:nuv_test:one line %d \n", 7);
    SmsMsgStruct m;
    (void)NUV_SMS_FillMsgStruct("\xC3\xA9", "1", 1, 0, &m);
    uint16_t units[2];
    uint32_t n = 0;
    (void)nuv_sms_change_string_to_ucs2(nullptr, 4, units, &n);
  }
  static constexpr const char* kFillLines =
      "nuv_sms:msg content length = 1! \nthe msg content length is = 2\n";
  static constexpr const char* kHexLine =
      "nuv_sms_change_string_to_ucs2 the inpue parameter is error\n";

  struct Streams {
    std::string out, err;
  };
  static Streams run_lines() {
    Capture out(Capture::kStdout);
    Capture err;
    write_lines();
    return {out.text(), err.text()};
  }
};

TEST_F(LogTest, StandardErrorByDefaultAndNeverStandardOutput) {
  for (const char* setting : {static_cast<const char*>(nullptr), "", "stderr"}) {
    SCOPED_TRACE(setting == nullptr ? "unset" : setting);
    use(setting);
    Streams s = run_lines();
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.err.rfind("I:nuv_test:one line 7 \n", 0), 0u) << s.err;
    EXPECT_NE(s.err.find(kFillLines), std::string::npos) << s.err;
    EXPECT_NE(s.err.find(kHexLine), std::string::npos) << s.err;
  }
}

TEST_F(LogTest, OffWritesNothing) {
  use("off");
  Streams s = run_lines();
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "");
}

// The variable is read at the first line of the process; a later change has no effect.
TEST_F(LogTest, TheSettingIsReadOnce) {
  use("off");
  nuv::log_err("I:nuv_test:unseen \n");
  ::setenv("NUVWMS_LOG", "stderr", 1);
  Capture err;
  nuv::log_err("I:nuv_test:still unseen \n");
  EXPECT_EQ(err.text(), "");
}

TEST_F(LogTest, AFileGetsTheSameLinesAppended) {
  const std::string path = root_.dir() + "/lines.log";
  {
    std::ofstream(path) << "kept\n";
  }
  use(path.c_str());
  Streams s = run_lines();
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.err, "");
  // What standard error gets by default, after what the file held.
  use(nullptr);
  Streams plain = run_lines();
  EXPECT_EQ(read_file(path), "kept\n" + plain.err);
}

TEST_F(LogTest, ANewFileIsCreatedForOwnerAndGroup) {
  const std::string path = root_.dir() + "/new.log";
  const mode_t old_mask = ::umask(0);
  use(path.c_str());
  nuv::log_err("I:nuv_test:first \n");
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(read_file(path), "I:nuv_test:first \n");
}

// A file that cannot be opened, and a symbolic link in its place, leave the lines on
// standard error; the link's target is not written.
TEST_F(LogTest, AFileThatCannotBeOpenedLeavesStandardError) {
  const std::string target = root_.dir() + "/target.log";
  const std::string link = root_.dir() + "/link.log";
  {
    std::ofstream(target) << "";
  }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  for (const std::string& path : {root_.dir() + "/no/such/folder/x.log", link}) {
    SCOPED_TRACE(path);
    use(path.c_str());
    Capture err;
    nuv::log_err("I:nuv_test:still here \n");
    EXPECT_EQ(err.text(), "I:nuv_test:still here \n");
  }
  EXPECT_EQ(read_file(target), "");
}

// Threads of two processes writing long lines at once: the file holds every line whole.
TEST_F(LogTest, LinesOfConcurrentWritersStayWhole) {
  const std::string path = root_.dir() + "/shared.log";
  use(path.c_str());
  constexpr int kThreads = 4, kLines = 200;
  const std::string pad(1500, 'x');  // longer than the stack buffer of a line
  auto write_many = [&](int writer) {
    for (int i = 0; i < kLines; ++i) nuv::log_err("I:nuv_test:w%d l%d %s \n", writer, i, pad.c_str());
  };
  pid_t child = ::fork();
  if (child == 0) {
    write_many(99);
    ::_exit(0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(write_many, t);
  for (std::thread& t : threads) t.join();
  int status = 0;
  ::waitpid(child, &status, 0);
  // A whole line: "I:nuv_test:w<writer> l<line> ", the padding, " ".
  auto whole = [&pad](const std::string& line) {
    int writer = -1, number = -1, used = 0;
    if (std::sscanf(line.c_str(), "I:nuv_test:w%d l%d %n", &writer, &number, &used) != 2) return false;
    return line.compare(static_cast<size_t>(used), std::string::npos, pad + " ") == 0;
  };
  // More than a generation of the file: the older lines are in the one before.
  std::istringstream lines(read_file(path + ".1") + read_file(path));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(whole(line)) << line.substr(0, 80);
    ++count;
  }
  EXPECT_EQ(count, (kThreads + 1) * kLines);
}

// A signal that interrupts a line waiting for room on standard error (a full pipe) does
// not drop it: the write is made again and the whole line arrives.
TEST_F(LogTest, ALineInterruptedByASignalIsWrittenWhole) {
  use(nullptr);
  struct sigaction act {}, old_act {};
  act.sa_handler = [](int) {};
  ::sigemptyset(&act.sa_mask);
  act.sa_flags = 0;  // no SA_RESTART: a blocked write ends with EINTR
  ASSERT_EQ(::sigaction(SIGUSR1, &act, &old_act), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  (void)::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  // Fill the pipe, so that the line has to wait for room.
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string filler(4096, 'f');
  size_t filled = 0;
  for (ssize_t w; (w = ::write(fds[1], filler.data(), filler.size())) > 0;) filled += static_cast<size_t>(w);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, 0), 0);
  const int saved_err = ::dup(2);
  ::dup2(fds[1], 2);
  ::close(fds[1]);
  const pthread_t writer = ::pthread_self();
  std::string drained;
  std::thread reader([&] {
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::pthread_kill(writer, SIGUSR1);
    }
    char buf[8192];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) drained.append(buf, static_cast<size_t>(n));
  });
  const std::string body(300, 'b');
  nuv::log_err("I:nuv_test:interrupted %s \n", body.c_str());
  ::dup2(saved_err, 2);  // the pipe's last writer goes: the reader sees its end
  ::close(saved_err);
  reader.join();
  ::close(fds[0]);
  ::sigaction(SIGUSR1, &old_act, nullptr);
  EXPECT_EQ(drained.size(), filled + 25 + body.size());
  EXPECT_EQ(drained.substr(filled), "I:nuv_test:interrupted " + body + " \n");
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

// Many lines: the file is rotated between lines, two generations of at most 1 MiB each
// are kept, and every line in them is whole and in order.
TEST_F(LogTest, AFileIsRotatedBetweenLinesAndKeptBounded) {
  const std::string path = root_.dir() + "/many.log";
  use(path.c_str());
  const std::string pad(300, 'p');
  constexpr int kLines = 12000;  // about 3.7 MB
  for (int i = 0; i < kLines; ++i) nuv::log_err("I:nuv_test:n%d %s \n", i, pad.c_str());
  EXPECT_LE(size_of(path), 1024 * 1024);
  EXPECT_GT(size_of(path + ".1"), 512 * 1024);
  EXPECT_LE(size_of(path + ".1"), 1024 * 1024);
  EXPECT_EQ(size_of(path + ".2"), -1);
  std::istringstream lines(read_file(path + ".1") + read_file(path));
  std::string line;
  int expected = -1;
  while (std::getline(lines, line)) {
    int n = -1, used = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "I:nuv_test:n%d %n", &n, &used), 1) << line.substr(0, 60);
    ASSERT_EQ(line.substr(static_cast<size_t>(used)), pad + " ");
    if (expected >= 0) {
      ASSERT_EQ(n, expected);
    }
    expected = n + 1;
  }
  EXPECT_EQ(expected, kLines);  // the newest line is there
}

// On a nearly full file system the log writes nothing and gives up its older
// generation; once there is room again, lines are written again.
TEST_F(LogTest, AFileYieldsOnAFullFileSystemAndComesBack) {
  const std::string mnt = root_.dir() + "/small";
  ASSERT_EQ(::mkdir(mnt.c_str(), 0755), 0);
  if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{mnt};
  const std::string path = mnt + "/lib.log";
  use(path.c_str());
  // The share of the room: a 2 MiB file system holds less than 512 KiB of lines.
  const std::string pad(200, 'q');
  for (int i = 0; i < 5000; ++i) nuv::log_err("I:nuv_test:a%d %s \n", i, pad.c_str());
  EXPECT_GT(size_of(path + ".1"), 0);
  EXPECT_LT(size_of(path) + size_of(path + ".1"), 512 * 1024);

  // Something else takes the room down to 300 KiB.
  const std::string filler = mnt + "/filler";
  {
    struct statvfs vfs {};
    ASSERT_EQ(::statvfs(mnt.c_str(), &vfs), 0);
    const long long fill = static_cast<long long>(vfs.f_bavail) * vfs.f_frsize - 300 * 1024;
    ASSERT_GT(fill, 0);
    std::ofstream(filler) << std::string(static_cast<size_t>(fill), 'f');
  }
  const off_t before = size_of(path);
  struct timespec pause {0, 300 * 1000 * 1000};  // the room is looked at again by then
  ::nanosleep(&pause, nullptr);
  nuv::log_err("I:nuv_test:not written \n");
  EXPECT_EQ(size_of(path), before);
  EXPECT_EQ(size_of(path + ".1"), -1);  // given up for the room
  EXPECT_EQ(read_file(path).find("not written"), std::string::npos);

  ASSERT_EQ(::unlink(filler.c_str()), 0);
  ::nanosleep(&pause, nullptr);
  nuv::log_err("I:nuv_test:written again \n");
  const std::string text = read_file(path + ".1") + read_file(path);
  EXPECT_NE(text.find("I:nuv_test:written again \n"), std::string::npos);
}

// Each line holds exactly what printf(3) makes of its format and arguments: the plain
// conversions the library's lines use, and every other form as well; lines longer than
// the line's stack buffer, around its size, come out whole.
#define EXPECT_LINE_AS_PRINTF(...)                                           \
  do {                                                                       \
    std::vector<char> want(5000);                                            \
    const int n = std::snprintf(want.data(), want.size(), __VA_ARGS__);      \
    ASSERT_GE(n, 0);                                                         \
    Capture err;                                                             \
    nuv::log_err(__VA_ARGS__);                                               \
    EXPECT_EQ(err.text(), std::string(want.data(), static_cast<size_t>(n))) \
        << #__VA_ARGS__;                                                     \
  } while (0)

TEST_F(LogTest, LinesAreWhatPrintfMakes) {
  use(nullptr);
  const char* volatile no_text = nullptr;
  EXPECT_LINE_AS_PRINTF("I:nuv_test:no conversion \n");
  EXPECT_LINE_AS_PRINTF("I:%s: %s:%s \n", "nuv_db_exec_sql", "nuv_sqllite",
                        "SELECT Param_Integer_Value FROM param WHERE Param_Name = ?");
  EXPECT_LINE_AS_PRINTF("%s%s|%s|", "", "", "x");
  EXPECT_LINE_AS_PRINTF("I:%s:null \n", no_text);
  EXPECT_LINE_AS_PRINTF("%d %d %d %d %i", 0, -1, INT_MIN, INT_MAX, 42);
  EXPECT_LINE_AS_PRINTF("%u %u %x %x %c%c", 0u, UINT_MAX, 0xbeefu, UINT_MAX, 'A', '\xe9');
  EXPECT_LINE_AS_PRINTF("%ld %ld %lu %lx", LONG_MIN, LONG_MAX, ULONG_MAX, 0x1fUL);
  EXPECT_LINE_AS_PRINTF("%lld %lld %llu %llx", LLONG_MIN, LLONG_MAX, ULLONG_MAX, 0xabcULL);
  EXPECT_LINE_AS_PRINTF("%zu %zd %zx", SIZE_MAX, static_cast<ssize_t>(-5), static_cast<size_t>(255));
  EXPECT_LINE_AS_PRINTF("100%% %d%%", 7);
  EXPECT_LINE_AS_PRINTF("a zero byte: [%c] \n", 0);
  // Flags, widths, precisions and other conversions.
  EXPECT_LINE_AS_PRINTF("%5d|%-4d|%05u|%+d|% d|%#x|%X", 42, 7, 9u, 3, 4, 255u, 255u);
  EXPECT_LINE_AS_PRINTF("%.2s|%8s|%-8s|%*d", "abcdef", "r", "l", 6, 1);
  EXPECT_LINE_AS_PRINTF("%hd %hhu %o %e %.3f %g", static_cast<short>(-3), static_cast<unsigned char>(200),
                        8u, 1.5, 2.25, 0.5);
  EXPECT_LINE_AS_PRINTF("%p", static_cast<void*>(nullptr));
  EXPECT_LINE_AS_PRINTF("%s then %5d", "plain first", 12);
  // Lengths around the stack buffer of a line (1024 bytes, its zero included).
  for (size_t len : {1022u, 1023u, 1024u, 1025u, 3000u}) {
    SCOPED_TRACE(len);
    const std::string body(len - 4, 'y');
    EXPECT_LINE_AS_PRINTF("%d:%s\n", 77, body.c_str());
    EXPECT_LINE_AS_PRINTF("%s", std::string(len, 'z').c_str());
  }
}

#undef EXPECT_LINE_AS_PRINTF

}  // namespace
