#include "tools/client/wakeup.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "nuv_sms_interface.h"

namespace ctl {
namespace {

// The write end of the wake-up pipe, for the callback, which has no context of its own.
std::atomic<int> g_write_fd{-1};

// Runs on the IPC client's delivery thread: one byte per indication (a full pipe already
// says that something arrived).
void on_indication(uint8_t*) {
  int fd = g_write_fd.load();
  if (fd < 0) return;
  const char byte = 1;
  ssize_t n;
  do {
    n = ::write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
}

}  // namespace

IndicationWakeup::IndicationWakeup() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  // The client's threads start with SIGINT and SIGTERM blocked, so that Ctrl-C reaches
  // the waiting thread and ends its pause at once.
  sigset_t stop, before;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, &before);
  g_write_fd = fds[1];
  nuv_sms_interface_register_status_change_cb(on_indication);
  bool created = nuv_sms_interface_client_create() == 0;
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (!created) {
    nuv_sms_interface_register_status_change_cb(nullptr);
    g_write_fd = -1;
    ::close(fds[0]);
    ::close(fds[1]);
    return;
  }
  read_fd_ = fds[0];
}

IndicationWakeup::~IndicationWakeup() {
  if (read_fd_ < 0) return;
  nuv_sms_interface_register_status_change_cb(nullptr);
  nuv_sms_interface_client_clear();
  int write_fd = g_write_fd.exchange(-1);
  if (write_fd >= 0) ::close(write_fd);
  ::close(read_fd_);
}

bool IndicationWakeup::take() {
  if (read_fd_ < 0) return false;
  bool any = false;
  char bytes[64];
  for (;;) {
    ssize_t n = ::read(read_fd_, bytes, sizeof bytes);
    if (n > 0) {
      any = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return any;
  }
}

}  // namespace ctl
