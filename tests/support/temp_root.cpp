/*
 * Makes a uniquely named folder, builds the device's folder tree in it and only then sets it as
 * the device root, so a constructor that throws leaves the root setting as it was. The destructor
 * goes the other way: it clears the root, then deletes the tree unless keep() was called.
 */
#include "tests/support/temp_root.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "base/device_root.h"
#include "common/paths.h"

namespace nuvtest {
namespace {

constexpr mode_t kFolderMode = 0755;

std::string temp_folder(TempRoot::Place place) {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return tmp;
  if (place == TempRoot::Place::kMemory && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return "/tmp";
}

// FTW_DEPTH visits a folder after its contents, as remove() deletes only empty folders; FTW_PHYS
// keeps the walk from following symbolic links out of the tree.
void remove_tree(const std::string& dir) {
  ::nftw(
      dir.c_str(),
      [](const char* f, const struct stat*, int, struct FTW*) { return std::remove(f); }, 16,
      FTW_DEPTH | FTW_PHYS);
}

}  // namespace

TempRoot::TempRoot(const char* kind, Place place) {
  std::string templ = temp_folder(place) + "/nuvwms-" + kind + ".XXXXXX";
  if (::mkdtemp(templ.data()) == nullptr) {
    throw std::runtime_error("cannot make " + templ + ": " + std::strerror(errno));
  }
  dir_ = templ;
  if (const char* failed = nuv::base::make_device_folders(dir_.c_str(), kFolderMode)) {
    // The text is built before the cleanup, which may change errno. No destructor runs after a
    // throwing constructor, so the tree is removed here.
    std::string why = "cannot create " + dir_ + failed + ": " + std::strerror(errno);
    remove_tree(dir_);
    throw std::runtime_error(why);
  }
  nuv::base::set_device_root(dir_.c_str());
}

TempRoot::~TempRoot() {
  nuv::base::clear_device_root();
  if (!keep_) remove_tree(dir_);
}

std::string TempRoot::sms_db() const { return path(nuv::paths::kSmsDb); }
std::string TempRoot::pbm_db() const { return path(nuv::paths::kPbmDb); }
std::string TempRoot::ussd_db() const { return path(nuv::paths::kUssdDb); }

}  // namespace nuvtest
