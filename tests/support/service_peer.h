// A stand-in service in the test: binds a service socket under the test's root and
// records the datagrams that arrive, so command buffers are checked as the service sees
// them.
#ifndef NUVWMS_TESTS_SUPPORT_SERVICE_PEER_H
#define NUVWMS_TESTS_SUPPORT_SERVICE_PEER_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nuvtest {

class ServicePeer {
 public:
  // device_path: one of the service socket paths ("/media/nuv/nuv_socket/nuv_wms_sms");
  // it is bound under NUVWMS_ROOT, which must already be set.
  explicit ServicePeer(const char* device_path);
  ~ServicePeer();
  ServicePeer(const ServicePeer&) = delete;
  ServicePeer& operator=(const ServicePeer&) = delete;

  // The next datagram, or nothing within timeout_ms.
  std::optional<std::vector<uint8_t>> receive(int timeout_ms = 2000);
  // Whether any datagram is waiting.
  bool pending();

 private:
  int fd_ = -1;
  std::string path_;
};

// Little-endian 32-bit field of a buffer.
int32_t le32(const std::vector<uint8_t>& buf, size_t offset);

}  // namespace nuvtest

#endif
