/*
 * Plays the receiving end of a Unix datagram socket bound under the device root. Construct it
 * before the code under test sends, because a datagram to an unbound path fails; what arrives
 * queues in the socket until receive takes it.
 */
#include "tests/support/service_peer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "base/device_root.h"

namespace nuvtest {

ServicePeer::ServicePeer(const char* device_path) {
  path_ = std::string(nuv::base::device_root()) + device_path;
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminator must fit too, so a path exactly as long as sun_path is refused.
  if (path_.size() >= sizeof addr.sun_path) {
    ADD_FAILURE() << "socket path too long: " << path_;
    return;
  }
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  // Asks for 1 MiB so that bursts can queue; the kernel may grant less.
  int rcvbuf = 1 << 20;
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ADD_FAILURE() << "cannot bind " << path_ << ": " << std::strerror(errno);
  }
}

ServicePeer::~ServicePeer() {
  if (fd_ >= 0) ::close(fd_);
  ::unlink(path_.c_str());
}

// Timeout and error both give nullopt, while an empty datagram gives an empty vector.
std::optional<std::vector<uint8_t>> ServicePeer::receive(int timeout_ms) {
  pollfd pfd{fd_, POLLIN, 0};
  if (::poll(&pfd, 1, timeout_ms) <= 0) return std::nullopt;
  std::vector<uint8_t> buf(65536);
  ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
  if (n < 0) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return buf;
}

bool ServicePeer::pending() {
  pollfd pfd{fd_, POLLIN, 0};
  return ::poll(&pfd, 1, 0) > 0;
}

int32_t le32(const std::vector<uint8_t>& buf, size_t offset) {
  uint32_t v = 0;
  // Starts at the highest byte: 01 02 00 00 gives 513. A short buffer makes at() throw.
  for (int i = 3; i >= 0; --i) v = (v << 8) | buf.at(offset + static_cast<size_t>(i));
  return static_cast<int32_t>(v);
}

}  // namespace nuvtest
