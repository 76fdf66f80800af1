/*
 * Creates a temporary folder with the parent folders of the databases and sockets and the log
 * folder, then points NUVWMS_ROOT at it. Only folders are made, not the files or sockets. The
 * destructor unsets the variable before it deletes the tree.
 */
#include "tests/support/test_root.h"

#include <ftw.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/paths.h"

namespace nuvtest {
namespace {

void make_dirs(const std::string& dir) {
  // Makes each prefix that ends before a slash, then the whole path: "/a/b" gives "/a" at i = 2
  // and "/a/b" at i = 4. Starting at 1 skips the empty prefix; a folder that already exists just
  // makes mkdir fail, and the loop goes on.
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
  }
}

std::string parent_of(const char* device_path) {
  std::string p(device_path);
  return p.substr(0, p.rfind('/'));
}

}  // namespace

TempRoot::TempRoot() {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/nuvwms-test.XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = templ;
  namespace p = nuv::paths;
  for (const char* device : {p::kSmsDb, p::kPbmDb, p::kUssdDb, p::kWmsSocket, p::kIpcSocket}) {
    make_dirs(dir_ + parent_of(device));
  }
  make_dirs(dir_ + "/var/log/nuv");
  ::setenv("NUVWMS_ROOT", dir_.c_str(), 1);
}

TempRoot::~TempRoot() {
  ::unsetenv("NUVWMS_ROOT");
  ::nftw(
      dir_.c_str(),
      [](const char* f, const struct stat*, int, struct FTW*) { return std::remove(f); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

std::string TempRoot::sms_db() const { return path(nuv::paths::kSmsDb); }
std::string TempRoot::pbm_db() const { return path(nuv::paths::kPbmDb); }
std::string TempRoot::ussd_db() const { return path(nuv::paths::kUssdDb); }

}  // namespace nuvtest
