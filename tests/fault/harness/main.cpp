// main() of the fault tests: the counting allocator and the wrapper VFS go in before
// anything touches SQLite, and the test roots go to a memory file system when there is
// one (the sweeps restore and reread the files thousands of times).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/fault/harness/faults.h"

int main(int argc, char** argv) {
  nuvfault::install();
  if (std::getenv("TMPDIR") == nullptr && ::access("/dev/shm", W_OK) == 0) {
    ::setenv("TMPDIR", "/dev/shm", 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
