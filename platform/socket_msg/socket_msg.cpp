// Host stand-in of the device's socket messaging library: one AF_UNIX datagram per buffer.
#include "nuv_socket_msg.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

// How long a send may wait for a peer that does not read before it gives up.
constexpr int kSendWaitMs = 1000;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

extern "C" int nuv_socket_send_msg(const char* path, const void* buf, int len) {
  if (path == nullptr || buf == nullptr || len < 0) return -1;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  size_t path_len = std::strlen(path);
  if (path_len == 0 || path_len >= sizeof(addr.sun_path)) return -1;
  std::memcpy(addr.sun_path, path, path_len + 1);

  Fd sock(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.get() < 0) return -1;
  // Room for the largest command buffer in the kernel's send queue.
  int sndbuf = 64 * 1024;
  (void)::setsockopt(sock.get(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
  if (::connect(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return -1;

  // The peer's queue may be full: wait for room, at most kSendWaitMs in all.
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    ssize_t sent = ::send(sock.get(), buf, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (sent == len) return 0;
    if (sent >= 0) return -1;  // a datagram socket never sends part of a buffer
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    long waited_ms = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    if (waited_ms >= kSendWaitMs) return -1;
    long slice = kSendWaitMs - waited_ms < 50 ? kSendWaitMs - waited_ms : 50;
    pollfd pfd{sock.get(), POLLOUT, 0};
    (void)::poll(&pfd, 1, static_cast<int>(slice));
  }
}
