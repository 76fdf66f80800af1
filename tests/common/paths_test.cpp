// Device paths under the host root: the root and the fixed path joined whole, or an empty
// path when they do not fit.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/device_root.h"
#include "common/paths.h"
#include "tests/support/test_root.h"

namespace {

TEST(HostPathTest, JoinsWholeOrLeavesEmpty) {
  struct Case {
    const char* root;
    const char* fixed;
    size_t size;
    bool fits;
    const char* want;
  };
  const Case cases[] = {
      {"", "/a/b", 8, true, "/a/b"},
      {"/r", "/a/b", 8, true, "/r/a/b"},
      {"/r", "/a/bc", 8, true, "/r/a/bc"},  // 7 bytes and the zero: exactly the size
      {"/r", "/a/bcd", 8, false, ""},       // one byte over
      {"/rootlong", "/a", 8, false, ""},    // the root alone is too long
      {"/rootlon", "", 8, false, ""},       // the root fills the size, no room for the zero
      {"", "", 1, true, ""},
      {"", "/", 1, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.root) + "|" + c.fixed + "|" + std::to_string(c.size));
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(nuv::base::host_path(out, c.size, c.root, c.fixed), c.fits);
    EXPECT_STREQ(out, c.want);
    EXPECT_EQ(out[c.size], 'x');  // nothing written past the size
  }
  char none = 'x';
  EXPECT_FALSE(nuv::base::host_path(&none, 0, "", "/a"));
  EXPECT_EQ(none, 'x');
}

class DevicePathTest : public nuvtest::RootTest {};

TEST_F(DevicePathTest, TheRootInFrontOrAnEmptyPathWhenTooLong) {
  const std::string root = std::getenv("NUVWMS_ROOT");
  EXPECT_EQ(std::string(nuv::paths::DevicePath(nuv::paths::kSmsDb).c_str()),
            root + nuv::paths::kSmsDb);
  // A root that leaves exactly room for the fixed path and the zero, and one byte more.
  const std::string fixed = "/f";
  const std::string fitting(PATH_MAX - 1 - fixed.size(), 'r');
  ASSERT_EQ(::setenv("NUVWMS_ROOT", fitting.c_str(), 1), 0);
  EXPECT_EQ(std::string(nuv::paths::DevicePath(fixed.c_str()).c_str()), fitting + fixed);
  ASSERT_EQ(::setenv("NUVWMS_ROOT", (fitting + "r").c_str(), 1), 0);
  EXPECT_STREQ(nuv::paths::DevicePath(fixed.c_str()).c_str(), "");
  ASSERT_EQ(::setenv("NUVWMS_ROOT", root.c_str(), 1), 0);
}

}  // namespace
