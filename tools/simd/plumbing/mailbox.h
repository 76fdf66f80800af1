// Work handed to the services' thread from another thread (the radio's): posted from any
// thread, run on the thread of the daemon's poll loop, which an eventfd wakes.
#ifndef NUV_TOOLS_SIMD_PLUMBING_MAILBOX_H
#define NUV_TOOLS_SIMD_PLUMBING_MAILBOX_H

#include <deque>
#include <functional>
#include <mutex>

namespace simd {

class Mailbox {
 public:
  Mailbox();
  ~Mailbox();
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  // Readable while work waits (the poll loop watches it); -1 when none could be made.
  int fd() const { return fd_; }

  // Hands `work` to the owning thread. Thread-safe; never blocks on the owner.
  void post(std::function<void()> work);

  // On the owning thread: runs what was posted, in order. Work that it posts runs at a
  // later call.
  void run_posted();

 private:
  int fd_ = -1;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace simd

#endif
