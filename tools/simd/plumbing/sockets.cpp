#include "tools/simd/plumbing/sockets.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace simd {

namespace {
constexpr mode_t kSocketMode = 0660;
}

bool socket_address(const std::string& path, sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return true;
}

DatagramSocket::~DatagramSocket() { close_and_unlink(); }

DatagramSocket::DatagramSocket(DatagramSocket&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {
  other.path_.clear();
}

DatagramSocket& DatagramSocket::operator=(DatagramSocket&& other) noexcept {
  if (this != &other) {
    close_and_unlink();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void DatagramSocket::close_and_unlink() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  path_.clear();
}

bool DatagramSocket::bind(const std::string& path, std::string& error) {
  close_and_unlink();
  sockaddr_un addr{};
  if (!socket_address(path, addr)) {
    error = "socket path too long: " + path;
    return false;
  }
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  // A socket file left by an earlier run that ended abruptly: nothing listens there any
  // more (the root's lock file guarantees that), so it is replaced.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    error = "bind " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // Owner and group may send, whatever the umask: the device's group decides who talks
  // to the services.
  if (::chmod(path.c_str(), kSocketMode) != 0) {
    error = "chmod " + path + ": " + std::strerror(errno);
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  // Room for a burst of the largest command buffers.
  int rcvbuf = 512 * 1024;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  fd_ = fd;
  path_ = path;
  return true;
}

bool DatagramSocket::receive(size_t capacity, Datagram& out) {
  if (fd_ < 0) return false;
  out.bytes.resize(capacity);
  out.from_length = sizeof out.from;
  for (;;) {
    ssize_t n = ::recvfrom(fd_, out.bytes.data(), capacity, MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&out.from), &out.from_length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.bytes.clear();
      return false;
    }
    out.sent_length = static_cast<size_t>(n);
    out.bytes.resize(out.sent_length < capacity ? out.sent_length : capacity);
    return true;
  }
}

bool DatagramSocket::send_to(const sockaddr_un& to, socklen_t to_length,
                             const std::string& bytes) {
  if (fd_ < 0 || to_length <= sizeof(sa_family_t)) return false;
  ssize_t n = ::sendto(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL,
                       reinterpret_cast<const sockaddr*>(&to), to_length);
  return n == static_cast<ssize_t>(bytes.size());
}

}  // namespace simd
