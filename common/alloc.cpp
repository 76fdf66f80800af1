/*
 * Both allocators pass through one shared call counter, which the test hook resets and compares
 * with a chosen call number to force a null result.
 */
#include "common/alloc.h"

#include <atomic>

#include "common/log.h"

namespace nuv {
namespace {
std::atomic<unsigned long> g_calls{0};
std::atomic<unsigned long> g_fail_at{0};
std::atomic<bool> g_persistent{false};

// Counts one allocation and tells whether the test hook makes it fail.
bool refused() noexcept {
  unsigned long call = g_calls.fetch_add(1, std::memory_order_relaxed) + 1;
  unsigned long fail_at = g_fail_at.load(std::memory_order_relaxed);
  // With fail_at 3, calls 1 and 2 go through and call 3 is refused; call 4 goes through again
  // unless g_persistent is set.
  return fail_at != 0 && (call == fail_at || (call > fail_at && g_persistent.load()));
}
}  // namespace

void* alloc_zeroed(size_t size) noexcept {
  if (refused()) return nullptr;
  // A zero size asks for one byte, because calloc may answer null for zero and callers take null
  // as failure.
  return std::calloc(1, size == 0 ? 1 : size);
}

void* alloc_uncleared(size_t size) noexcept {
  if (refused()) return nullptr;
  return std::malloc(size == 0 ? 1 : size);
}

void log_malloc_failed(const char* tag) noexcept { log_err("I:%s:malloc failed \n", tag); }

namespace testing {
void fail_allocation(unsigned long nth, bool persistent) noexcept {
  g_calls.store(0);
  g_persistent.store(persistent);
  g_fail_at.store(nth);
}
unsigned long allocation_count() noexcept { return g_calls.load(); }
}  // namespace testing

}  // namespace nuv
