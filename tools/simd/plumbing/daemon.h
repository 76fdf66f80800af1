// The services' thread: the three service sockets and the control socket, the
// termination signals, the scheduled work and what the radio's thread hands over (its
// mailbox), in one poll loop that reads the sockets between any two pieces of work.
#ifndef NUV_TOOLS_SIMD_PLUMBING_DAEMON_H
#define NUV_TOOLS_SIMD_PLUMBING_DAEMON_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "tools/simd/plumbing/mailbox.h"
#include "tools/simd/plumbing/scheduler.h"
#include "tools/simd/plumbing/sockets.h"

namespace simd {

class Daemon {
 public:
  // Called with each datagram that arrives on a socket.
  using Handler = std::function<void(const Datagram&)>;

  Daemon();
  ~Daemon();
  Daemon(const Daemon&) = delete;
  Daemon& operator=(const Daemon&) = delete;

  // Blocks SIGINT and SIGTERM for the process and opens a signal descriptor for them;
  // false with the reason when that fails.
  bool catch_signals(std::string& error);

  // Binds a socket at `path`; each datagram of up to `capacity` bytes goes to `handler`
  // (longer ones arrive cut to `capacity`, with their real length).
  bool listen(const std::string& name, const std::string& path, size_t capacity,
              Handler handler, std::string& error);

  // Replies on the socket of the handler being run (the control socket's answers).
  bool reply(const std::string& name, const Datagram& to, const std::string& bytes);

  Scheduler& scheduler() { return scheduler_; }
  // Work posted here from another thread runs on the loop's thread.
  Mailbox& mailbox() { return mailbox_; }

  // Runs until SIGINT or SIGTERM arrives; returns the signal's number.
  int run();

 private:
  struct Listener {
    std::string name;
    DatagramSocket socket;
    size_t capacity = 0;
    Handler handler;
  };
  std::vector<Listener> listeners_;
  Scheduler scheduler_;
  Mailbox mailbox_;
  int signal_fd_ = -1;
};

}  // namespace simd

#endif
