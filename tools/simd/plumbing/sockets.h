// The simulator's datagram sockets: one bound per service path under the root, read
// whole datagrams at a time with their real length, whatever the sender wrote.
#ifndef NUV_TOOLS_SIMD_PLUMBING_SOCKETS_H
#define NUV_TOOLS_SIMD_PLUMBING_SOCKETS_H

#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simd {

// One received datagram: its bytes (at most the reader's capacity) and the length the
// sender wrote, which may be larger.
struct Datagram {
  std::vector<uint8_t> bytes;
  size_t sent_length = 0;
  sockaddr_un from{};
  socklen_t from_length = 0;
};

class DatagramSocket {
 public:
  DatagramSocket() = default;
  ~DatagramSocket();
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;
  DatagramSocket(DatagramSocket&& other) noexcept;
  DatagramSocket& operator=(DatagramSocket&& other) noexcept;

  // Binds a non-blocking datagram socket at `path`, replacing a stale socket file there.
  // On failure returns false and puts the reason in `error`.
  bool bind(const std::string& path, std::string& error);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Reads one waiting datagram of at most `capacity` bytes; false when none waits.
  bool receive(size_t capacity, Datagram& out);

  // Sends `bytes` to the socket at `to` (a reply); false on failure.
  bool send_to(const sockaddr_un& to, socklen_t to_length, const std::string& bytes);

 private:
  void close_and_unlink();
  int fd_ = -1;
  std::string path_;
};

// Fills a sockaddr_un for `path`; false when the path does not fit.
bool socket_address(const std::string& path, sockaddr_un& addr);

}  // namespace simd

#endif
