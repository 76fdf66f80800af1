// Files past 4 GiB on every target: the log appender reads the size of a log file that
// large right (a 32-bit off_t stops at 2 GiB) and rotates it, and folders list on file systems whose
// directory cookies or inode numbers need 64 bits.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "nuv_log_append.h"
#include "tests/support/test_root.h"

static_assert(sizeof(off_t) == 8, "every target builds with 64-bit file offsets");

namespace {

class LargeFileTest : public nuvtest::RootTest {};

TEST_F(LargeFileTest, LogFilePastFourGiBIsRotated) {
  const std::string dir = root_.path("/var/log/nuv");
  const std::string path = dir + "/nuv_wms.log";
  const off_t big = (off_t{1} << 32) + 3;  // sparse: takes no room on the disk
  {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, big), 0) << errno;
    ::close(fd);
  }
  nuv_log_append("nuv_wms.log", "s", 1, 2, "past 4 GiB\n");
  const std::string line = "L2 s:1: past 4 GiB\n";
  struct stat st;
  ASSERT_EQ(::stat((path + ".1").c_str(), &st), 0) << errno;
  EXPECT_EQ(st.st_size, big);
  ASSERT_EQ(::stat(path.c_str(), &st), 0) << errno;
  EXPECT_EQ(st.st_size, static_cast<off_t>(line.size()));
}

TEST_F(LargeFileTest, FoldersListWhole) {
  const std::string dir = root_.path("/var/log/nuv");
  for (const char* name : {"a.log", "b.log", "c.log"}) nuv_log_append(name, "s", 1, 2, "x\n");
  DIR* d = ::opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int files = 0;
  errno = 0;
  while (dirent* e = ::readdir(d)) files += e->d_name[0] != '.';
  EXPECT_EQ(errno, 0);
  ::closedir(d);
  EXPECT_EQ(files, 3);
}

}  // namespace
