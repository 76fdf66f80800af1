// The IPC server of module 17 as the simulator plays it: it answers status requests with
// the three status bytes and pushes an indication (message id 0) to every client when
// something happens (layout of the bytes in tools/common/sim_model.h).
#ifndef NUV_TOOLS_SIMD_PLUMBING_INDICATIONS_H
#define NUV_TOOLS_SIMD_PLUMBING_INDICATIONS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "tools/common/sim_model.h"

namespace nuv::ipc {
class Server;
}

namespace simd {

class Indications {
 public:
  Indications();
  ~Indications();
  Indications(const Indications&) = delete;
  Indications& operator=(const Indications&) = delete;

  // Binds the IPC server's socket under the root; false with the reason when it cannot.
  bool start(std::string& error);

  // The status that requests are answered with and indications carry.
  void set_status(bool ready, int unread);

  // Pushes an indication of `event` to every connected client.
  void notify(nuvsim::IndEvent event);

 private:
  std::unique_ptr<nuv::ipc::Server> server_;
  std::atomic<uint8_t> ready_{0};
  std::atomic<uint8_t> unread_{0};
};

}  // namespace simd

#endif
