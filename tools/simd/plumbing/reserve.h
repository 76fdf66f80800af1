// The simulator's space reserve: a file of real bytes under its root that it gives back
// when a write fails because the file system is full, so that the deletes which make
// room can still run (SQLite needs room for its journal even to delete). While the
// reserve is given back its size still counts as taken: the stores take no new message
// once the room left besides it (free space and the free pages of sms.db) runs low, and
// take them again when deletes have made room. The reserve is taken again when the file
// system has room for it.
//
// A write that fails while the file system has room (a lock, a file-size limit, an I/O
// error) is no full disk and leaves the reserve alone.
#ifndef NUV_TOOLS_SIMD_PLUMBING_RESERVE_H
#define NUV_TOOLS_SIMD_PLUMBING_RESERVE_H

#include <cstddef>
#include <string>

namespace simd::reserve {

// Room the stores keep free for the journal of a write besides the reserve.
inline constexpr size_t kHeadroom = 64 * 1024;

// Takes the reserve: `bytes` bytes in the file "reserve" of `dir` (created, mode 0660),
// watching the file system of `watched` (sms.db's folder). 0 bytes: no reserve; the
// stores still stop taking messages when the room runs low. Logs what it could not do.
void setup(const std::string& dir, const std::string& watched, size_t bytes);

// To be called after a write of the library failed: true when it failed for lack of
// space. The reserve is then given back (once), the full disk logged, and store_full()
// answers true until deletes make room.
bool write_failed();

// Whether the stores must take no new message for lack of space. Takes the reserve
// again when the file system has room for it and headroom besides.
bool store_full();

// Whether the reserve file is held.
bool held();

// Runs a write of the library (0 success) once more when it failed for lack of space
// and the reserve was given back for it.
template <class Write>
int again_if_full(Write&& write) {
  int rc = write();
  if (rc != 0 && write_failed()) rc = write();
  return rc;
}

}  // namespace simd::reserve

#endif
