/*
 * Passes closures from other threads to the one that calls run_posted(). post() queues first and
 * signals second, while run_posted() clears the signal first and takes the queue second; the other
 * way round, work could wait with no signal set.
 */
#include "tools/simd/plumbing/mailbox.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <utility>

#include "tools/simd/plumbing/log.h"

namespace simd {

Mailbox::Mailbox() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Mailbox::~Mailbox() {
  if (fd_ >= 0) ::close(fd_);
}

void Mailbox::post(std::function<void()> work) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(work));
  }
  uint64_t one = 1;
  if (fd_ >= 0) (void)!::write(fd_, &one, sizeof one);
}

void Mailbox::run_posted() {
  uint64_t count = 0;
  if (fd_ >= 0) (void)!::read(fd_, &count, sizeof count);
  std::deque<std::function<void()>> now;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Taken out whole, so the work runs without the lock and may call post() itself.
    now.swap(queue_);
  }
  for (auto& work : now) {
    try {
      work();
    } catch (...) {
      say("work from the radio's thread not carried out: %s", exception_text().c_str());
    }
  }
}

}  // namespace simd
