// Child processes of the end-to-end tests: the simulator, nuvctl and the C client, run
// from the build folder with their output collected.
#ifndef NUVWMS_TESTS_E2E_E2E_PROCESS_H
#define NUVWMS_TESTS_E2E_E2E_PROCESS_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// A program of the build folder ($NUVWMS_BUILD_DIR, set by CTest).
inline std::string build_path(const std::string& rel) {
  const char* dir = std::getenv("NUVWMS_BUILD_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + rel;
}

struct Result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// A running child with its standard output and error in pipes; its standard input is the
// test's, or a pipe that holds `input` (at most a pipe's capacity) when one is given.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, const std::string* input = nullptr) {
    int o[2], e[2], in[2] = {-1, -1};
    if (::pipe2(o, O_CLOEXEC) != 0 || ::pipe2(e, O_CLOEXEC) != 0) return;
    if (input != nullptr && ::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(o[1], 1);
      ::dup2(e[1], 2);
      if (in[0] >= 0) ::dup2(in[0], 0);
      // Under a cross build the programs run through the target's emulator, named (with
      // its options, separated by blanks) in $NUVWMS_EMULATOR; unset on a host.
      std::vector<std::string> words;
      if (const char* emu = std::getenv("NUVWMS_EMULATOR")) {
        std::string w;
        for (const char* c = emu;; ++c) {
          if (*c == ' ' || *c == '\0') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (*c == '\0') break;
          } else {
            w += *c;
          }
        }
      }
      words.push_back(program);
      words.insert(words.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(o[1]);
    ::close(e[1]);
    if (in[0] >= 0) {
      ::close(in[0]);
      ::signal(SIGPIPE, SIG_IGN);  // a child that ends unread must not end the test
      if (!input->empty() && ::write(in[1], input->data(), input->size()) < 0) {
        // The child ended before it read: its status tells.
      }
      ::close(in[1]);
    }
    out_fd_ = o[0];
    err_fd_ = e[0];
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      finish();
    }
    if (out_fd_ >= 0) ::close(out_fd_);
    if (err_fd_ >= 0) ::close(err_fd_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig) {
    if (pid_ > 0 && !reaped_) ::kill(pid_, sig);
  }

  // Reads what is waiting on both pipes without blocking.
  void pump(int wait_ms = 0) {
    pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
    if (::poll(p, 2, wait_ms) <= 0) return;
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (p[i].revents & (POLLIN | POLLHUP)) {
        ssize_t n = ::read(p[i].fd, buf, sizeof buf);
        if (n > 0) (i == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(n));
      }
    }
  }

  // Waits until the output holds `needle` (true) or `timeout_ms` passes (false).
  bool wait_for_output(const std::string& needle, int timeout_ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (result_.out.find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() > end) return false;
      pump(50);
    }
    return true;
  }

  // Collects the rest of the output and the exit status.
  const Result& finish() {
    if (reaped_) return result_;
    for (;;) {
      pollfd p[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      if (::poll(p, 2, 100) < 0) break;
      char buf[4096];
      bool open = false;
      for (int i = 0; i < 2; ++i) {
        if (p[i].revents & (POLLIN | POLLHUP)) {
          ssize_t n = ::read(p[i].fd, buf, sizeof buf);
          if (n > 0) {
            (i == 0 ? result_.out : result_.err).append(buf, static_cast<size_t>(n));
            open = true;
          }
        } else {
          open = true;
        }
      }
      if (!open) break;
    }
    int st = 0;
    ::waitpid(pid_, &st, 0);
    reaped_ = true;
    result_.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return result_;
  }
  const Result& result() const { return result_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, err_fd_ = -1;
  bool reaped_ = false;
  Result result_;
};

// Runs a program to its end (with `input` on its standard input when given).
inline Result run(const std::string& program, const std::vector<std::string>& args,
                  const std::string* input = nullptr) {
  Child c(program, args, input);
  return c.finish();
}

inline bool file_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace e2e

#endif
