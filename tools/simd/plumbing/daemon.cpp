#include "tools/simd/plumbing/daemon.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "tools/simd/plumbing/log.h"

namespace simd {

Daemon::Daemon() = default;

Daemon::~Daemon() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
}

bool Daemon::catch_signals(std::string& error) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  if (::sigprocmask(SIG_BLOCK, &set, nullptr) != 0) {
    error = std::string("sigprocmask: ") + std::strerror(errno);
    return false;
  }
  // A reader of a pipe that goes away must not end the simulator.
  ::signal(SIGPIPE, SIG_IGN);
  // Nor a file-size limit: the write fails instead, and what it held is kept for later.
  ::signal(SIGXFSZ, SIG_IGN);
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signal_fd_ < 0) {
    error = std::string("signalfd: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool Daemon::listen(const std::string& name, const std::string& path, size_t capacity,
                    Handler handler, std::string& error) {
  Listener l;
  l.name = name;
  l.capacity = capacity;
  l.handler = std::move(handler);
  if (!l.socket.bind(path, error)) return false;
  listeners_.push_back(std::move(l));
  return true;
}

bool Daemon::reply(const std::string& name, const Datagram& to, const std::string& bytes) {
  for (Listener& l : listeners_) {
    if (l.name == name) return l.socket.send_to(to.from, to.from_length, bytes);
  }
  return false;
}

int Daemon::run() {
  // The signals first, the mailbox last; the sockets between them.
  std::vector<pollfd> fds;
  fds.push_back(pollfd{signal_fd_, POLLIN, 0});
  for (const Listener& l : listeners_) fds.push_back(pollfd{l.socket.fd(), POLLIN, 0});
  const size_t sockets = listeners_.size();
  fds.push_back(pollfd{mailbox_.fd(), POLLIN, 0});
  // The work of one turn ends after a few milliseconds, so that the sockets are read
  // between two commands however much work waits; with very much waiting, the sockets
  // rest (their queues fill and senders wait) until it is done.
  constexpr int kTurnBudgetMs = 10;
  constexpr size_t kMostPending = 4096;
  Datagram datagram;
  for (;;) {
    scheduler_.run_due(kTurnBudgetMs);
    bool reading = scheduler_.size() < kMostPending;
    for (size_t i = 1; i <= sockets; ++i) fds[i].fd = reading ? listeners_[i - 1].socket.fd() : -1;
    for (pollfd& p : fds) p.revents = 0;
    int n = ::poll(fds.data(), fds.size(), scheduler_.next_timeout_ms());
    if (n < 0) {
      if (errno == EINTR) continue;
      say("poll failed: %s", std::strerror(errno));
      return 0;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        return static_cast<int>(info.ssi_signo);
      }
    }
    if (fds[sockets + 1].revents & POLLIN) mailbox_.run_posted();
    for (size_t i = 1; i <= sockets; ++i) {
      if ((fds[i].revents & POLLIN) == 0) continue;
      Listener& l = listeners_[i - 1];
      // Drain what waits, a bounded number at a time so no socket starves the others.
      for (int k = 0; k < 64 && l.socket.receive(l.capacity, datagram); ++k) {
        try {
          l.handler(datagram);
        } catch (const std::exception& e) {
          say("%s: command dropped: %s", l.name.c_str(), e.what());
        } catch (...) {
          say("%s: command dropped: unknown exception", l.name.c_str());
        }
      }
    }
  }
}

}  // namespace simd
