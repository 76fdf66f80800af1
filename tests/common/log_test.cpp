// Where the library's lines go: standard error by default, nowhere, or a file, as
// NUVWMS_LOG says; never standard output.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
  std::istringstream lines(read_file(path));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    EXPECT_TRUE(whole(line)) << line.substr(0, 80);
    ++count;
  }
  EXPECT_EQ(count, (kThreads + 1) * kLines);
}

}  // namespace
