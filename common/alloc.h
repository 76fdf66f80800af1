// The library's own allocations. Every buffer whose failure the contract answers
// (statement buffers, command buffers, work buffers) is taken through these, so a test
// can make the k-th allocation fail and walk every failure path.
#ifndef NUVWMS_COMMON_ALLOC_H
#define NUVWMS_COMMON_ALLOC_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace nuv {

// Zeroed memory of `size` bytes, or null. Never throws.
void* alloc_zeroed(size_t size) noexcept;
// The same allocation, counted and failed the same way, but not cleared: for a buffer
// whose bytes are all written before they are read.
void* alloc_uncleared(size_t size) noexcept;
inline void release(void* p) noexcept { std::free(p); }

// An owned, zeroed buffer of `count` elements; empty when the allocation failed or when
// count elements do not fit in size_t (a count near 2^32 / sizeof(T) on a 32-bit target
// would otherwise wrap to a small allocation).
template <class T = char>
class Buffer {
 public:
  explicit Buffer(size_t count) noexcept
      : data_(count <= SIZE_MAX / sizeof(T) ? static_cast<T*>(alloc_zeroed(count * sizeof(T)))
                                            : nullptr),
        count_(data_ ? count : 0) {}
  ~Buffer() { release(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  explicit operator bool() const noexcept { return data_ != nullptr; }
  T* get() const noexcept { return data_; }
  size_t size() const noexcept { return count_; }
  T* release_ownership() noexcept {
    T* p = data_;
    data_ = nullptr;
    count_ = 0;
    return p;
  }

 private:
  T* data_;
  size_t count_;
};

// Logs "I:<tag>:malloc failed \n", the line of a statement or work buffer that could not
// be allocated.
void log_malloc_failed(const char* tag) noexcept;

// The one check after a statement buffer's or a work buffer's allocation: true when
// `buffer` holds its memory; otherwise writes the malloc-failed line under `tag` and
// answers false, for the caller to return its allocation-failure result.
template <class B>
bool allocated(const B& buffer, const char* tag) noexcept {
  if (buffer) return true;
  log_malloc_failed(tag);
  return false;
}

namespace testing {
// Test hook, not exported: the n-th call of alloc_zeroed or alloc_uncleared from now on (1 = the next one)
// fails; 0 turns failures off. With `persistent`, every call from the n-th on fails.
void fail_allocation(unsigned long nth, bool persistent = false) noexcept;
// Number of alloc_zeroed and alloc_uncleared calls since the last fail_allocation().
unsigned long allocation_count() noexcept;
}  // namespace testing

}  // namespace nuv

#endif
