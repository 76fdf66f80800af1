// Server side of the IPC stand-in: one thread polling the listening socket and every
// client connection, with a bound on both.
#include "nuv_ipc_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "base/device_root.h"

namespace nuv::ipc {
namespace {

// The copy through memcpy lets a field lie at any offset without an alignment or aliasing problem.
// Values are in host byte order, which works because both ends run on one machine. Nothing checks
// `off`: the caller passes a whole frame.
int32_t get32(const uint8_t* frame, int off) {
  int32_t v;
  std::memcpy(&v, frame + off, sizeof v);
  return v;
}

void put32(uint8_t* frame, int off, int32_t v) { std::memcpy(frame + off, &v, sizeof v); }

// The fixed socket path under the device root (empty when the root is too long).
std::string default_path() {
  char path[PATH_MAX];
  (void)nuv::base::host_path(path, sizeof path, NUV_IPC_SERVER_PATH);
  return path;
}

}  // namespace

// A short list is padded with zeros and a long one is cut at the payload size, so the result is
// fully defined in either case.
Payload make_payload(std::initializer_list<uint8_t> bytes) {
  Payload p{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), p.size()), p.begin());
  return p;
}

Server::Server() : Server(default_path()) {}

// Each early return leaves the thread unstarted, so nothing is served and the destructor only
// releases what was opened.
Server::Server(std::string socket_path) : path_(std::move(socket_path)) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminator must fit too, since size() + 1 bytes are copied: with Linux's 108-byte
  // sun_path, 107 characters pass and 108 do not.
  if (path_.empty() || path_.size() >= sizeof addr.sun_path) return;
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  // Non-blocking at both ends: run() reads until the pipe is empty, and wake() may write while mu_
  // is held without ever stalling there.
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    wake_[0] = wake_[1] = -1;
    return;
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return;
  ::unlink(path_.c_str());
  // Owner and group may connect, whatever the umask (the group decides who does).
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(path_.c_str(), 0660) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  // Set only after bind, chmod and listen have succeeded, because the destructor takes a valid
  // listen_fd_ as its sign to unlink the path. It must also come before the thread starts, which
  // reads it without the lock.
  listen_fd_ = fd;
  reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  thread_ = std::thread([this] { run(); });
}

// The flag is set before the wake-up, so the thread finds it on the pass after the pipe is
// drained. Once joined, no other code of this class's own thread touches conns_, so the
// descriptors are closed without the lock. Frames still queued are discarded.
Server::~Server() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> g(mu_);
      stopping_ = true;
    }
    wake();
    thread_.join();
  }
  for (Conn& c : conns_) ::close(c.fd);
  conns_.clear();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    ::unlink(path_.c_str());
  }
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
  if (reserve_fd_ >= 0) ::close(reserve_fd_);
}

void Server::wake() {
  if (wake_[1] < 0) return;
  char one = 1;
  // A full pipe already wakes the thread.
  while (::write(wake_[1], &one, 1) < 0 && errno == EINTR) {
  }
}

// drop_locked() runs with mu_ held and cannot call log(), which takes mu_ itself, so it leaves its
// lines in notes_. They are swapped out under the lock and written after it is released.
void Server::write_notes() {
  std::vector<std::string> notes;
  {
    std::lock_guard<std::mutex> g(mu_);
    notes.swap(notes_);
  }
  for (const std::string& n : notes) log(n);
}

// The logger is copied and called without mu_, so it may call back into the server. A copy taken
// just before set_logger() can still be running after that call returns.
void Server::log(const std::string& line) {
  Logger logger;
  {
    std::lock_guard<std::mutex> g(mu_);
    logger = logger_;
  }
  if (logger) {
    logger(line);
    return;
  }
  std::string out = "nuv_ipc_server: " + line + "\n";
  (void)!::write(STDERR_FILENO, out.data(), out.size());
}

// Call with mu_ held. At most half of the process's soft descriptor limit goes to connections, but
// at least one: with a soft limit of 1024, a setting of 600 gives 512 and a setting of 100 stays
// 100. The limit is read afresh on each call, so a change counts from the next connection.
size_t Server::connection_limit() const {
  size_t limit = max_connections_;
  rlimit rl{};
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY) {
    limit = std::min<size_t>(limit, std::max<size_t>(1, static_cast<size_t>(rl.rlim_cur) / 2));
  }
  return limit;
}

// Call without mu_: both this method and log() take it. The new count is kept in a local so that
// the line can be built after unlocking.
void Server::refuse(int fd, const char* why) {
  if (fd >= 0) ::close(fd);
  size_t refused;
  {
    std::lock_guard<std::mutex> g(mu_);
    refused = ++refused_;
    cv_.notify_all();
  }
  // One line for the first refusal and then for every hundredth, not one per connection.
  if (refused == 1 || refused % 100 == 0) {
    log(std::string("connection refused: ") + why + " (" + std::to_string(refused) +
        " refused so far)");
  }
}

// Takes connections until the queue is empty. `pause` is set only when accepting failed in a way
// that an immediate retry would probably repeat; otherwise it is left as it was.
void Server::accept_waiting(bool& pause) {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      ucred cred{};
      socklen_t cred_len = sizeof cred;
      // Pid 0 stands for an unknown peer: the bound per process is then skipped and only the
      // overall limit applies.
      if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &cred_len) != 0) cred.pid = 0;
      std::unique_lock<std::mutex> lock(mu_);
      size_t limit = connection_limit();
      if (conns_.size() >= limit) {
        lock.unlock();
        refuse(fd, ("at most " + std::to_string(limit) + " connections").c_str());
        continue;
      }
      // Never more than the overall limit: a setting of 8 under a limit of 4 gives 4, so a process
      // holding three connections gets a fourth but not a fifth. Connections that have not yet
      // said hello, or are closing but not yet removed, count as well.
      const size_t per_peer = std::min(max_per_peer_, limit);
      if (cred.pid > 0 && static_cast<size_t>(std::count_if(conns_.begin(), conns_.end(), [&](const Conn& c) {
                            return c.pid == cred.pid;
                          })) >= per_peer) {
        lock.unlock();
        refuse(fd, ("at most " + std::to_string(per_peer) + " connections of one process (pid " +
                    std::to_string(cred.pid) + ")").c_str());
        continue;
      }
      Conn c;
      c.fd = fd;
      c.pid = cred.pid;
      c.since = std::chrono::steady_clock::now();
      conns_.push_back(std::move(c));
      continue;
    }
    // An interrupted call, or a peer that gave up while queued, says nothing about the next
    // connection, so accepting goes on.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return;
    if (errno == EMFILE || errno == ENFILE) {
      // No descriptor for a waiting connection: spend the reserve on taking it off the
      // queue, so that the listening socket does not stay ready and the thread spin.
      if (reserve_fd_ >= 0) {
        ::close(reserve_fd_);
        int waiting = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        // errno is examined here, before refuse() and open() can overwrite it. refuse() closes the
        // accepted descriptor first, which frees a number for reopening the reserve on the next
        // line.
        bool none_waits = waiting < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        if (waiting >= 0) refuse(waiting, "no file descriptor left");
        reserve_fd_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        // With the reserve restored the loop can go on to the next waiting connection. If it could
        // not be reopened, control falls through to the log line and the pause.
        if (reserve_fd_ >= 0 && waiting >= 0) continue;
        if (reserve_fd_ >= 0 && none_waits) return;
      }
      // At most one line in ten seconds while it lasts.
      auto now = std::chrono::steady_clock::now();
      if (now - last_fd_line_ >= std::chrono::seconds(10)) {
        last_fd_line_ = now;
        log("no file descriptor left for a connection; accepting again in a moment");
      }
    } else {
      log(std::string("accept failed: ") + std::strerror(errno));
    }
    pause = true;
    return;
  }
}

// Returns the milliseconds until the next hello is overdue, or -1 when no connection owes one,
// which poll takes as no timeout. Log lines are collected first and written after unlocking, since
// log() takes mu_.
int Server::expire_silent(std::chrono::steady_clock::time_point now) {
  std::vector<std::string> lines;
  int next = -1;
  {
    std::lock_guard<std::mutex> g(mu_);
    const auto limit = std::chrono::milliseconds(hello_timeout_ms_);
    // Backwards, because closing a connection erases its entry: only entries already visited move
    // down, so none is skipped.
    for (size_t i = conns_.size(); i-- > 0;) {
      const Conn& c = conns_[i];
      if (c.id != -1 || c.closing) continue;
      if (now - c.since >= limit) {
        close_conn_locked(i);
        ++unwelcomed_;
        // One line for the first and then for every hundredth.
        if (unwelcomed_ == 1 || unwelcomed_ % 100 == 0) {
          lines.push_back("connection closed: no hello within " + std::to_string(hello_timeout_ms_) +
                          " ms (" + std::to_string(unwelcomed_) + " so far)");
        }
        continue;
      }
      // The cast cuts fractions, so one is added to wake after the deadline and not just before
      // it. With 0.4 ms left the cast gives 0, and poll would return at once again and again; the
      // result here is 1.
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(c.since + limit - now).count()) + 1;
      if (next < 0 || left < next) next = left;
    }
  }
  for (const std::string& l : lines) log(l);
  return next;
}

// The thread's loop: write pending lines, expire silent connections, rebuild the poll list, wait,
// then serve what is ready. The list is rebuilt on each pass because connections and their need
// for POLLOUT change between passes.
void Server::run() {
  // After a failed accept the listening socket rests for a moment.
  constexpr auto kPause = std::chrono::milliseconds(100);
  using Clock = std::chrono::steady_clock;
  Clock::time_point listen_again{};
  std::vector<pollfd> pfds;
  for (;;) {
    write_notes();
    Clock::time_point now = Clock::now();
    int timeout = expire_silent(now);
    bool listening = now >= listen_again;
    if (!listening) {
      const int rest = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(listen_again - now).count()) + 1;
      if (timeout < 0 || rest < timeout) timeout = rest;
    }
    // A negative descriptor is left out by poll.
    pfds.assign({{listening ? listen_fd_ : -1, POLLIN, 0}, {wake_[0], POLLIN, 0}});
    {
      std::lock_guard<std::mutex> g(mu_);
      // Checked under the same lock that guards the snapshot of connections, and before poll, so a
      // stop request is seen without waiting for other traffic.
      if (stopping_) return;
      for (const Conn& c : conns_) {
        // POLLOUT is asked for only while frames wait. An idle socket is nearly always writable,
        // so asking every time would make poll return at once and the loop spin.
        pfds.push_back({c.fd, static_cast<short>(POLLIN | (c.queue.empty() ? 0 : POLLOUT)), 0});
      }
    }
    if (::poll(pfds.data(), pfds.size(), timeout) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((pfds[1].revents & POLLIN) != 0) {
      char drain[64];
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      // Nothing is lost by skipping the other entries: poll is level-triggered and reports them
      // again on the next pass.
      continue;  // stopping, a frame queued or a line to write: looked at above
    }
    if ((pfds[0].revents & POLLIN) != 0) {
      bool pause = false;
      accept_waiting(pause);
      if (pause) listen_again = Clock::now() + kPause;
    }

    for (size_t i = 2; i < pfds.size(); ++i) {
      if (pfds[i].revents == 0) continue;
      // Connections are added and removed only on this thread, so the fd still names the
      // same connection.
      std::unique_lock<std::mutex> lock(mu_);
      // Looked up by descriptor, not by index: closing an earlier connection in this loop shifts
      // the ones behind it, so entry i no longer has to match position i - 2.
      auto it = std::find_if(conns_.begin(), conns_.end(),
                             [&](const Conn& c) { return c.fd == pfds[i].fd; });
      if (it == conns_.end()) continue;
      if ((pfds[i].revents & POLLOUT) != 0) flush_locked(*it);
      // A hang-up or error without POLLIN still goes on to recv, whose result then leads to the
      // close.
      if ((pfds[i].revents & ~POLLOUT) == 0) continue;
      uint8_t frame[NUV_IPC_MSG_SIZE];
      // MSG_TRUNC makes recv return the message's real length even when it exceeds the buffer, so
      // the size check below drops oversized frames as well as short ones. One frame is read per
      // connection and pass, which keeps a busy client from holding up the others.
      ssize_t n = ::recv(it->fd, frame, sizeof frame, MSG_DONTWAIT | MSG_TRUNC);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        close_conn_locked(static_cast<size_t>(it - conns_.begin()));
        continue;
      }
      if (n != NUV_IPC_MSG_SIZE) continue;
      int32_t kind = get32(frame, NUV_IPC_OFF_KIND);
      if (kind == NUV_IPC_KIND_HELLO && it->id == -1) {
        // The id must be set before the welcome goes out, since send_locked() finds the connection
        // by it. A second hello, or a request before the first, matches neither branch and is
        // ignored.
        it->id = next_id_++;
        it->module = get32(frame, NUV_IPC_OFF_MODULE);
        uint8_t welcome[NUV_IPC_MSG_SIZE] = {};
        put32(welcome, NUV_IPC_OFF_MODULE, it->module);
        put32(welcome, NUV_IPC_OFF_KIND, NUV_IPC_KIND_WELCOME);
        put32(welcome, NUV_IPC_OFF_CLIENT_ID, it->id);
        send_locked(it->id, welcome, sizeof welcome);
        cv_.notify_all();
      } else if (kind == NUV_IPC_KIND_REQUEST && it->id != -1) {
        Request req;
        // Taken from the connection and not from the frame, so the answer goes back to the sender
        // whatever id the frame carries.
        req.client_id = it->id;
        req.module = get32(frame, NUV_IPC_OFF_MODULE);
        req.msg_id = get32(frame, NUV_IPC_OFF_MSG_ID);
        req.param = get32(frame, NUV_IPC_OFF_PARAM);
        req.seq = get32(frame, NUV_IPC_OFF_SEQ);
        // The length comes from the client, so it is forced into range before it bounds the copy:
        // -5 becomes 0, and anything above NUV_IPC_PAYLOAD_MAX becomes that maximum.
        int32_t len = std::clamp<int32_t>(get32(frame, NUV_IPC_OFF_DATA_LEN), 0, NUV_IPC_PAYLOAD_MAX);
        req.data.assign(frame + NUV_IPC_PAYLOAD_OFFSET, frame + NUV_IPC_PAYLOAD_OFFSET + len);
        requests_.push_back(req);
        // Only the latest kKeptRequests are kept, while request_count_ goes on counting, so
        // waiting for a count still works after old entries are gone.
        if (requests_.size() > kKeptRequests) requests_.pop_front();
        ++request_count_;
        cv_.notify_all();
        if (silent_) {
          // Held back beyond the bound, the oldest goes unanswered (its caller has long
          // given up on it).
          held_.push_back(std::move(req));
          if (held_.size() > kKeptRequests) held_.pop_front();
        } else {
          // answer() locks mu_ itself and may run the handler. `it` must not be used after this
          // point, as the lock no longer protects it. While the handler runs here, no other
          // connection is served.
          lock.unlock();
          answer(req);
        }
      }
    }
  }
}

// Runs on the server's thread or, through answer_held(), on the caller's. A handler replaces the
// fixed answer and may return no value, in which case nothing is sent and the result is false.
bool Server::answer(const Request& req) {
  Handler handler;
  Payload payload;
  {
    std::lock_guard<std::mutex> g(mu_);
    handler = handler_;
    payload = answer_;
  }
  if (handler) {
    std::optional<Payload> p = handler(req);
    if (!p) return false;
    payload = *p;
  }
  uint8_t frame[NUV_IPC_MSG_SIZE] = {};
  put32(frame, NUV_IPC_OFF_MODULE, req.module);
  put32(frame, NUV_IPC_OFF_MSG_ID, req.msg_id);
  put32(frame, NUV_IPC_OFF_KIND, NUV_IPC_KIND_ANSWER);
  put32(frame, NUV_IPC_OFF_CLIENT_ID, req.client_id);
  // The client matches an answer to its waiting request by this number, so it must be returned
  // unchanged.
  put32(frame, NUV_IPC_OFF_SEQ, req.seq);
  put32(frame, NUV_IPC_OFF_PARAM, req.param);
  put32(frame, NUV_IPC_OFF_DATA_LEN, NUV_IPC_PAYLOAD_MAX);
  std::memcpy(frame + NUV_IPC_PAYLOAD_OFFSET, payload.data(), payload.size());
  std::lock_guard<std::mutex> g(mu_);
  return send_locked(req.client_id, frame, sizeof frame);
}

// Call with mu_ held. True means sent or queued, not read by the client. A direct send is tried
// only when the queue is empty; otherwise the new frame would overtake those waiting.
bool Server::send_locked(int32_t client_id, const void* bytes, size_t len) {
  auto it = std::find_if(conns_.begin(), conns_.end(),
                         [&](const Conn& c) { return c.id == client_id && !c.closing; });
  if (it == conns_.end()) return false;
  Conn& c = *it;
  if (c.queue.empty()) {
    for (;;) {
      ssize_t n = ::send(c.fd, bytes, len, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n >= 0) return static_cast<size_t>(n) == len;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
  }
  // The client does not read now: the frame waits in its queue, never the caller.
  if (c.queue.size() >= kQueuedFrames) {
    // This only marks the connection and does not erase it, so an iterator that run() holds across
    // send_locked() stays valid.
    drop_locked(c, "client " + std::to_string(c.id) + " disconnected: it reads nothing (" +
                       std::to_string(kQueuedFrames) + " frames waiting)");
    return false;
  }
  const auto* b = static_cast<const uint8_t*>(bytes);
  c.queue.emplace_back(b, b + len);
  // Needed only when the queue goes from empty to one frame: with more waiting, the thread already
  // asks for POLLOUT or has a wake-up pending.
  if (c.queue.size() == 1) wake();  // the server's thread now waits for room too
  return true;
}

// Call with mu_ held. When the socket is full the front frame stays in place and is retried at the
// next POLLOUT, so the order is kept.
void Server::flush_locked(Conn& c) {
  while (!c.queue.empty() && !c.closing) {
    const std::vector<uint8_t>& f = c.queue.front();
    ssize_t n = ::send(c.fd, f.data(), f.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    c.queue.pop_front();  // sent, or a connection that ends (its end is read next)
  }
}

// May run on any thread, hence shutdown and not close: the descriptor number stays taken until the
// server's thread removes the entry, so its poll list cannot come to name a different file.
void Server::drop_locked(Conn& c, const std::string& why) {
  // The server thread sees the end of the connection and closes it.
  ::shutdown(c.fd, SHUT_RDWR);
  c.closing = true;
  c.queue.clear();
  ++dropped_;
  notes_.push_back(why);
  wake();
  cv_.notify_all();
}

// Call with mu_ held and, while the thread runs, only on that thread. Indexes and iterators into
// conns_ are no longer valid afterwards.
void Server::close_conn_locked(size_t index) {
  ::close(conns_[index].fd);
  conns_.erase(conns_.begin() + static_cast<std::ptrdiff_t>(index));
  cv_.notify_all();
}

std::vector<int32_t> Server::clients() const {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<int32_t> ids;
  for (const Conn& c : conns_) {
    if (c.id != -1 && !c.closing) ids.push_back(c.id);
  }
  return ids;
}

std::optional<int32_t> Server::module_of(int32_t client_id) const {
  std::lock_guard<std::mutex> g(mu_);
  for (const Conn& c : conns_) {
    if (c.id == client_id && !c.closing) return c.module;
  }
  return std::nullopt;
}

// Waits for exactly `count` welcomed clients, not at least that many: with three connected,
// waiting for two succeeds only once one leaves. Returns false on timeout.
bool Server::wait_for_clients(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    return static_cast<size_t>(std::count_if(conns_.begin(), conns_.end(), [](const Conn& c) {
             return c.id != -1 && !c.closing;
           })) == count;
  });
}

bool Server::push(int32_t client_id, int32_t msg_id, const Payload& payload) {
  std::lock_guard<std::mutex> g(mu_);
  auto it = std::find_if(conns_.begin(), conns_.end(),
                         [&](const Conn& c) { return c.id == client_id && !c.closing; });
  if (it == conns_.end()) return false;
  uint8_t frame[NUV_IPC_MSG_SIZE] = {};
  put32(frame, NUV_IPC_OFF_MODULE, it->module);
  put32(frame, NUV_IPC_OFF_MSG_ID, msg_id);
  put32(frame, NUV_IPC_OFF_KIND, NUV_IPC_KIND_INDICATION);
  put32(frame, NUV_IPC_OFF_CLIENT_ID, client_id);
  put32(frame, NUV_IPC_OFF_DATA_LEN, NUV_IPC_PAYLOAD_MAX);
  std::memcpy(frame + NUV_IPC_PAYLOAD_OFFSET, payload.data(), payload.size());
  return send_locked(client_id, frame, sizeof frame);
}

size_t Server::push_all(int32_t msg_id, const Payload& payload) {
  size_t reached = 0;
  // clients() has released mu_ before push() takes it again. A client that leaves in between is
  // simply not counted.
  for (int32_t id : clients()) reached += push(id, msg_id, payload) ? 1 : 0;
  return reached;
}

// Sends the bytes as they are, without building a header or checking the size, so frames of any
// kind or length can be produced.
bool Server::push_raw(int32_t client_id, const void* bytes, size_t len) {
  std::lock_guard<std::mutex> g(mu_);
  return send_locked(client_id, bytes, len);
}

void Server::disconnect(int32_t client_id) {
  std::lock_guard<std::mutex> g(mu_);
  for (Conn& c : conns_) {
    if (c.id == client_id && !c.closing) {
      // The server thread sees the end of the connection and closes it.
      ::shutdown(c.fd, SHUT_RDWR);
      // From here on lookups skip this client, and frames still queued for it are no longer sent.
      // Unlike drop_locked(), this neither counts as a drop nor logs a line.
      c.closing = true;
      cv_.notify_all();
    }
  }
}

void Server::set_answer(const Payload& payload) {
  std::lock_guard<std::mutex> g(mu_);
  answer_ = payload;
}

void Server::set_handler(Handler handler) {
  std::lock_guard<std::mutex> g(mu_);
  handler_ = std::move(handler);
}

// Switching silence off does not answer the requests held so far; they stay until answer_held() is
// called.
void Server::set_silent(bool silent) {
  std::lock_guard<std::mutex> g(mu_);
  silent_ = silent;
}

// Swapping the queue out lets answer() take mu_ and ensures that two concurrent calls never answer
// the same request twice. Requests whose client has gone are discarded and not counted.
size_t Server::answer_held() {
  std::deque<Request> held;
  {
    std::lock_guard<std::mutex> g(mu_);
    held.swap(held_);
  }
  size_t sent = 0;
  for (const Request& r : held) sent += answer(r) ? 1 : 0;
  return sent;
}

std::vector<Request> Server::requests() const {
  std::lock_guard<std::mutex> g(mu_);
  return std::vector<Request>(requests_.begin(), requests_.end());
}

size_t Server::request_count() const {
  std::lock_guard<std::mutex> g(mu_);
  return request_count_;
}

// The count runs from the server's start: after five requests, wait for 6 to catch the next one.
bool Server::wait_for_requests(size_t count, int timeout_ms) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [&] { return request_count_ >= count; });
}

// Lowering the limit closes no existing connection; it only affects those accepted later. Zero is
// raised to one.
void Server::set_max_connections(size_t count) {
  std::lock_guard<std::mutex> g(mu_);
  max_connections_ = count == 0 ? 1 : count;
}

size_t Server::max_connections() const {
  std::lock_guard<std::mutex> g(mu_);
  // The limit in force, which can be lower than the value set because of the descriptor limit.
  return connection_limit();
}

size_t Server::refused_connections() const {
  std::lock_guard<std::mutex> g(mu_);
  return refused_;
}

void Server::set_max_per_peer(size_t count) {
  std::lock_guard<std::mutex> g(mu_);
  max_per_peer_ = count == 0 ? 1 : count;
}

size_t Server::max_per_peer() const {
  std::lock_guard<std::mutex> g(mu_);
  return max_per_peer_;
}

// The thread is not woken, so a new value takes effect on its next pass. It then applies to
// connections already waiting too.
void Server::set_hello_timeout_ms(int ms) {
  std::lock_guard<std::mutex> g(mu_);
  hello_timeout_ms_ = ms < 1 ? 1 : ms;
}

int Server::hello_timeout_ms() const {
  std::lock_guard<std::mutex> g(mu_);
  return hello_timeout_ms_;
}

size_t Server::silent_connections() const {
  std::lock_guard<std::mutex> g(mu_);
  return unwelcomed_;
}

size_t Server::dropped_clients() const {
  std::lock_guard<std::mutex> g(mu_);
  return dropped_;
}

// An empty logger sends the lines to standard error again.
void Server::set_logger(Logger logger) {
  std::lock_guard<std::mutex> g(mu_);
  logger_ = std::move(logger);
}

}  // namespace nuv::ipc
