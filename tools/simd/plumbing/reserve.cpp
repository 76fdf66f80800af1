#include "tools/simd/plumbing/reserve.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "nuv_wms_db.h"
#include "tools/simd/plumbing/device_root.h"
#include "tools/simd/plumbing/log.h"

namespace simd::reserve {
namespace {

struct State {
  std::string dir;      // where the reserve file lives
  std::string path;     // the reserve file
  std::string watched;  // a folder on the file system of the stores
  size_t bytes = 0;
  bool held = false;
  bool full = false;    // within a full-disk spell (for the log lines)
};

State& state() {
  static State s;
  return s;
}

constexpr uint64_t kUnknown = UINT64_MAX;

uint64_t free_bytes(const std::string& dir) {
  struct statvfs st{};
  if (::statvfs(dir.c_str(), &st) != 0) return kUnknown;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

unsigned long long kib(uint64_t bytes) { return static_cast<unsigned long long>(bytes / 1024); }

void sync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Whether the file is there whole: its size and the blocks behind it (not sparse).
bool whole(const std::string& path, size_t bytes) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<size_t>(st.st_size) == bytes &&
         static_cast<uint64_t>(st.st_blocks) * 512 >= bytes;
}

// Writes the reserve file with real bytes and syncs it; false (and no file) when the
// file system has no room for it.
bool take(State& s) {
  int fd = ::open(s.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0660);
  if (fd < 0) {
    say("disk: cannot create the reserve %s: %s", s.path.c_str(), std::strerror(errno));
    return false;
  }
  (void)::fchmod(fd, 0660);
  std::vector<char> chunk(64 * 1024, static_cast<char>(0x5A));
  size_t left = s.bytes;
  bool ok = true;
  while (ok && left > 0) {
    size_t n = left < chunk.size() ? left : chunk.size();
    ssize_t w = ::write(fd, chunk.data(), n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    left -= static_cast<size_t>(w);
  }
  ok = ok && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) {
    ::unlink(s.path.c_str());
    sync_dir(s.dir);
    return false;
  }
  sync_dir(s.dir);
  s.held = true;
  return true;
}

void give_back(State& s) {
  ::unlink(s.path.c_str());
  sync_dir(s.dir);
  s.held = false;
}

// Bytes of the free pages inside sms.db: room that deleted messages left behind, which
// SQLite uses again before the file grows.
uint64_t free_pages_of_sms_db() {
  struct Pages {
    uint64_t size = 0, count = 0;
  } pages;
  auto row = [](void* ctx, int n, char** values, char** names) -> int {
    auto* p = static_cast<Pages*>(ctx);
    if (n < 1 || values[0] == nullptr || names[0] == nullptr) return 0;
    uint64_t v = std::strtoull(values[0], nullptr, 10);
    if (std::strcmp(names[0], "page_size") == 0) p->size = v;
    if (std::strcmp(names[0], "freelist_count") == 0) p->count = v;
    return 0;
  };
  if (nuv_wms_db_open_exec_sql("PRAGMA page_size; PRAGMA freelist_count", row, &pages) != 0) return 0;
  return pages.size * pages.count;
}

}  // namespace

void setup(const std::string& dir, const std::string& watched, size_t bytes) {
  State& s = state();
  s.dir = dir;
  s.path = dir + "/reserve";
  s.watched = watched;
  s.bytes = bytes;
  s.held = false;
  if (!make_dirs(dir)) {
    say("disk: cannot create %s: %s; no reserve", dir.c_str(), std::strerror(errno));
    s.bytes = 0;
    return;
  }
  if (bytes == 0) {
    ::unlink(s.path.c_str());
    return;
  }
  if (whole(s.path, bytes)) {
    s.held = true;
    return;
  }
  uint64_t free = free_bytes(watched);
  // A reserve left short by a full disk counts as free room here.
  struct stat st{};
  if (::lstat(s.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && free != kUnknown) {
    free += static_cast<uint64_t>(st.st_blocks) * 512;
  }
  if (free != kUnknown && free < bytes + kHeadroom) {
    ::unlink(s.path.c_str());
    say("disk: no room for the reserve of %zu KiB (%llu KiB free)", bytes / 1024, kib(free));
    s.full = true;
    return;
  }
  if (!take(s)) say("disk: the reserve of %zu KiB could not be written", bytes / 1024);
}

bool write_failed() {
  State& s = state();
  if (s.watched.empty()) return false;
  uint64_t free = free_bytes(s.watched);
  if (free == kUnknown || free >= s.bytes + kHeadroom) return false;
  if (s.held) {
    give_back(s);
    say("disk full: %llu KiB free; the reserve of %zu KiB is given back so that messages can "
        "be deleted; no new message is stored until there is room",
        kib(free), s.bytes / 1024);
  } else if (!s.full) {
    say("disk full: %llu KiB free and no reserve left", kib(free));
  }
  s.full = true;
  return true;
}

bool store_full() {
  State& s = state();
  if (s.held || s.watched.empty()) return false;
  uint64_t free = free_bytes(s.watched);
  if (free == kUnknown) return false;
  if (s.bytes > 0 && free >= s.bytes + kHeadroom && take(s)) {
    if (s.full) say("disk: room again; the reserve of %zu KiB is taken again", s.bytes / 1024);
    s.full = false;
    return false;
  }
  // The reserve given back still counts as taken: its room is for the deletes.
  uint64_t room = free + free_pages_of_sms_db();
  bool full = room < s.bytes + kHeadroom;
  if (full != s.full) {
    if (full) {
      say("disk full: %llu KiB of room; no new message is stored until messages are deleted",
          kib(room > s.bytes ? room - s.bytes : 0));
    } else {
      say("disk: %llu KiB of room again; new messages are stored", kib(room - s.bytes));
    }
    s.full = full;
  }
  return full;
}

bool held() { return state().held; }

}  // namespace simd::reserve
