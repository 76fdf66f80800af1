// Host stand-in of the device's IPC client library: one SOCK_SEQPACKET connection per
// client, a reader thread and a delivery thread per client.
#include "nuv_ipc_client.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "base/device_root.h"

namespace {

constexpr int kMaxClients = 32;       // clients per process
constexpr int kQueueCap = 256;        // indications waiting for delivery, per client
constexpr int kWelcomeWaitMs = 2000;  // how long create waits for the server's welcome

using Clock = std::chrono::steady_clock;
using Frame = uint8_t[NUV_IPC_MSG_SIZE];

int32_t get32(const uint8_t* frame, int off) {
  int32_t v;
  std::memcpy(&v, frame + off, sizeof v);
  return v;
}

void put32(uint8_t* frame, int off, int32_t v) { std::memcpy(frame + off, &v, sizeof v); }

// A request waiting for its answer; lives on the requesting thread's stack and is linked
// into its client's list while it waits.
struct Waiter {
  int32_t seq = 0;
  bool done = false;
  Frame answer{};
  Waiter* next = nullptr;
};

struct Client {
  int32_t id = -1;
  int32_t module = 0;
  NUV_ipc_dispose_fn dispose = nullptr;
  int fd = -1;
  int wake[2] = {-1, -1};  // written once on delete: wakes every poll on the connection
  pthread_t reader{};
  pthread_t deliverer{};
  bool reader_started = false;
  bool deliverer_started = false;
  bool deleted_by_own_dispose = false;  // touched only by the delivery thread

  std::mutex mu;
  std::condition_variable cv;
  // Guarded by mu.
  bool open = false;     // registered and its id handed out; delivery may begin
  bool closing = false;  // being deleted
  bool lost = false;     // the connection ended
  int users = 0;         // requests in progress
  int32_t next_seq = 1;
  Waiter* waiters = nullptr;
  Frame queue[kQueueCap]{};
  int q_head = 0;
  int q_count = 0;

  ~Client() {
    if (fd >= 0) ::close(fd);
    if (wake[0] >= 0) ::close(wake[0]);
    if (wake[1] >= 0) ::close(wake[1]);
  }
};

// The process's clients. A plain pthread mutex: nothing to destroy at exit while client
// threads may still run.
pthread_mutex_t g_registry_mu = PTHREAD_MUTEX_INITIALIZER;
Client* g_clients[kMaxClients];

class RegistryLock {
 public:
  RegistryLock() { pthread_mutex_lock(&g_registry_mu); }
  ~RegistryLock() { pthread_mutex_unlock(&g_registry_mu); }
  RegistryLock(const RegistryLock&) = delete;
  RegistryLock& operator=(const RegistryLock&) = delete;
};

// Finds a client and counts the caller as one of its users, so it is not freed under it.
Client* acquire(int32_t id, int32_t module) {
  RegistryLock lock;
  for (Client* c : g_clients) {
    if (c != nullptr && c->id == id && c->module == module) {
      std::lock_guard<std::mutex> g(c->mu);
      ++c->users;
      return c;
    }
  }
  return nullptr;
}

void release(Client* c) {
  std::lock_guard<std::mutex> g(c->mu);
  --c->users;
  c->cv.notify_all();
}

void unlink_waiter(Client* c, Waiter* w) {
  for (Waiter** p = &c->waiters; *p != nullptr; p = &(*p)->next) {
    if (*p == w) {
      *p = w->next;
      return;
    }
  }
}

int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(left.count());
}

// Sends one frame on a non-blocking socket, waiting for room until the deadline or until
// the client is woken for deletion (wake_fd < 0: no such wake-up).
bool send_frame(int fd, int wake_fd, const Frame& frame, Clock::time_point deadline) {
  for (;;) {
    ssize_t n = ::send(fd, frame, sizeof(Frame), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(sizeof(Frame))) return true;
    if (n >= 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    int left = remaining_ms(deadline);
    if (left == 0) return false;
    pollfd pfd[2] = {{fd, POLLOUT, 0}, {wake_fd, POLLIN, 0}};
    if (::poll(pfd, wake_fd >= 0 ? 2 : 1, left) < 0 && errno != EINTR) return false;
    if (wake_fd >= 0 && (pfd[1].revents & POLLIN) != 0) return false;
  }
}

// Receives one frame of exactly the frame size; other sizes read as -1 with errno 0
// (the frame is consumed and must be dropped). 0 is the end of the connection.
ssize_t recv_frame(int fd, Frame& frame) {
  for (;;) {
    ssize_t n = ::recv(fd, frame, sizeof(Frame), MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0 && n != static_cast<ssize_t>(sizeof(Frame))) {
      errno = 0;
      return -1;
    }
    return n;
  }
}

void* reader_main(void* arg) {
  Client* c = static_cast<Client*>(arg);
  for (;;) {
    pollfd pfd[2] = {{c->fd, POLLIN | POLLRDHUP, 0}, {c->wake[0], POLLIN, 0}};
    if (::poll(pfd, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if ((pfd[1].revents & POLLIN) != 0) return nullptr;  // being deleted
    if (pfd[0].revents == 0) continue;
    Frame frame;
    ssize_t n = recv_frame(c->fd, frame);
    if (n == 0) {
      // The end of the connection, or an empty message (dropped like any short one).
      if ((pfd[0].revents & (POLLHUP | POLLRDHUP | POLLERR)) != 0) break;
      continue;
    }
    if (n < 0) {
      if (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK) continue;  // dropped
      break;
    }
    int32_t kind = get32(frame, NUV_IPC_OFF_KIND);
    std::lock_guard<std::mutex> g(c->mu);
    if (kind == NUV_IPC_KIND_ANSWER) {
      int32_t seq = get32(frame, NUV_IPC_OFF_SEQ);
      for (Waiter* w = c->waiters; w != nullptr; w = w->next) {
        if (w->seq == seq && !w->done) {
          std::memcpy(w->answer, frame, sizeof(Frame));
          w->done = true;
          c->cv.notify_all();
          break;
        }
      }
      // An answer nobody waits for any more (late, or never asked) is dropped.
    } else if (kind == NUV_IPC_KIND_INDICATION) {
      if (c->q_count == kQueueCap) {  // full: the oldest waiting indication gives way
        c->q_head = (c->q_head + 1) % kQueueCap;
        --c->q_count;
      }
      std::memcpy(c->queue[(c->q_head + c->q_count) % kQueueCap], frame, sizeof(Frame));
      ++c->q_count;
      c->cv.notify_all();
    }
  }
  std::lock_guard<std::mutex> g(c->mu);
  c->lost = true;
  c->cv.notify_all();
  return nullptr;
}

void* deliverer_main(void* arg) {
  Client* c = static_cast<Client*>(arg);
  std::unique_lock<std::mutex> lock(c->mu);
  for (;;) {
    c->cv.wait(lock, [c] { return c->closing || (c->open && c->q_count > 0); });
    if (c->closing) break;
    Frame frame;
    std::memcpy(frame, c->queue[c->q_head], sizeof(Frame));
    c->q_head = (c->q_head + 1) % kQueueCap;
    --c->q_count;
    if (c->dispose == nullptr) continue;
    lock.unlock();
    (void)c->dispose(frame);
    lock.lock();
    if (c->deleted_by_own_dispose) break;
  }
  lock.unlock();
  if (c->deleted_by_own_dispose) {
    // Deleted from inside its own dispose function: nobody joins this thread, so it
    // frees the client itself.
    pthread_detach(pthread_self());
    delete c;
  }
  return nullptr;
}

// Ends the client's threads (the calling thread may be its own delivery thread) and
// frees it once no request uses it any more. The client is no longer registered.
void shut_down(Client* c) {
  {
    std::lock_guard<std::mutex> g(c->mu);
    c->closing = true;
    c->cv.notify_all();
  }
  char one = 1;
  while (::write(c->wake[1], &one, 1) < 0 && errno == EINTR) {
  }
  if (c->reader_started) pthread_join(c->reader, nullptr);
  {
    std::unique_lock<std::mutex> lock(c->mu);
    c->cv.wait(lock, [c] { return c->users == 0; });
  }
  if (c->deliverer_started) {
    if (pthread_equal(c->deliverer, pthread_self())) {
      c->deleted_by_own_dispose = true;  // the delivery thread frees it on its way out
      return;
    }
    pthread_join(c->deliverer, nullptr);
  }
  delete c;
}

bool server_address(sockaddr_un& addr) {
  addr = sockaddr_un{};
  addr.sun_family = AF_UNIX;
  return nuv::base::host_path(addr.sun_path, sizeof addr.sun_path, NUV_IPC_SERVER_PATH);
}

// Connects and waits for the welcome. Returns the connected socket and the new id, or -1.
int connect_to_server(int32_t module, int32_t& id) {
  sockaddr_un addr;
  if (!server_address(addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  auto deadline = Clock::now() + std::chrono::milliseconds(kWelcomeWaitMs);
  Frame hello{};
  put32(hello, NUV_IPC_OFF_MODULE, module);
  put32(hello, NUV_IPC_OFF_KIND, NUV_IPC_KIND_HELLO);
  put32(hello, NUV_IPC_OFF_CLIENT_ID, -1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      !send_frame(fd, -1, hello, deadline)) {
    ::close(fd);
    return -1;
  }
  for (;;) {
    int left = remaining_ms(deadline);
    pollfd pfd{fd, POLLIN, 0};
    int ready = left > 0 ? ::poll(&pfd, 1, left) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    Frame frame;
    ssize_t n = recv_frame(fd, frame);
    if (n < 0 && (errno == 0 || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) break;
    if (get32(frame, NUV_IPC_OFF_KIND) != NUV_IPC_KIND_WELCOME) continue;
    id = get32(frame, NUV_IPC_OFF_CLIENT_ID);
    if (id < 0) break;
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

extern "C" {

NUV_PLATFORM_API int32_t NUV_create_ipc_client(int32_t* pClientId, int32_t nModule,
                                               NUV_ipc_dispose_fn pDispose,
                                               int32_t nReserved) {
  (void)nReserved;
  if (pClientId == nullptr) return NUV_IPC_EINVAL;
  int32_t id = -1;
  int fd = connect_to_server(nModule, id);
  if (fd < 0) return NUV_IPC_ENOSERVER;

  Client* c = new (std::nothrow) Client;
  if (c == nullptr) {
    ::close(fd);
    return NUV_IPC_ENOMEM;
  }
  c->id = id;
  c->module = nModule;
  c->dispose = pDispose;
  c->fd = fd;
  if (::pipe2(c->wake, O_CLOEXEC) != 0) {
    c->wake[0] = c->wake[1] = -1;
    delete c;
    return NUV_IPC_ENOMEM;
  }
  c->reader_started = pthread_create(&c->reader, nullptr, reader_main, c) == 0;
  c->deliverer_started =
      c->reader_started && pthread_create(&c->deliverer, nullptr, deliverer_main, c) == 0;
  if (!c->deliverer_started) {
    shut_down(c);
    return NUV_IPC_ENOMEM;
  }

  int32_t rc = NUV_IPC_OK;
  {
    RegistryLock lock;
    Client** slot = nullptr;
    for (Client*& s : g_clients) {
      if (s != nullptr && s->id == id) {
        rc = NUV_IPC_ENOSERVER;  // the server handed out an id this process still uses
        break;
      }
      if (s == nullptr && slot == nullptr) slot = &s;
    }
    if (rc == NUV_IPC_OK && slot == nullptr) rc = NUV_IPC_ENOMEM;
    if (rc == NUV_IPC_OK) {
      *slot = c;
      __atomic_store_n(pClientId, id, __ATOMIC_SEQ_CST);
    }
  }
  if (rc != NUV_IPC_OK) {
    shut_down(c);
    return rc;
  }
  std::lock_guard<std::mutex> g(c->mu);
  c->open = true;
  c->cv.notify_all();
  return NUV_IPC_OK;
}

NUV_PLATFORM_API int32_t NUV_delete_ipc_client(int32_t nClientId, int32_t nModule) {
  Client* c = nullptr;
  {
    RegistryLock lock;
    for (Client*& s : g_clients) {
      if (s != nullptr && s->id == nClientId && s->module == nModule) {
        c = s;
        s = nullptr;
        break;
      }
    }
  }
  if (c == nullptr) return NUV_IPC_EINVAL;
  shut_down(c);
  return NUV_IPC_OK;
}

NUV_PLATFORM_API int32_t NUV_send_msg_sync_with_time(int32_t nClientId, int32_t nModule,
                                                     int32_t nMsgId, int32_t nParam,
                                                     const void* pData, int32_t nDataLen,
                                                     void* pAnswer, int32_t nTimeLimitMs) {
  if (pAnswer == nullptr || nTimeLimitMs < 1 || nDataLen < 0 ||
      nDataLen > NUV_IPC_PAYLOAD_MAX || (pData == nullptr && nDataLen > 0)) {
    return NUV_IPC_EINVAL;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(nTimeLimitMs);
  Client* c = acquire(nClientId, nModule);
  if (c == nullptr) return NUV_IPC_EINVAL;

  Waiter w;
  Frame request{};
  put32(request, NUV_IPC_OFF_MODULE, nModule);
  put32(request, NUV_IPC_OFF_MSG_ID, nMsgId);
  put32(request, NUV_IPC_OFF_KIND, NUV_IPC_KIND_REQUEST);
  put32(request, NUV_IPC_OFF_CLIENT_ID, nClientId);
  put32(request, NUV_IPC_OFF_PARAM, nParam);
  put32(request, NUV_IPC_OFF_DATA_LEN, nDataLen);
  if (nDataLen > 0) std::memcpy(request + NUV_IPC_PAYLOAD_OFFSET, pData, static_cast<size_t>(nDataLen));
  {
    std::lock_guard<std::mutex> g(c->mu);
    if (c->closing || c->lost) {
      c->users--;
      c->cv.notify_all();
      return NUV_IPC_ECLOSED;
    }
    w.seq = c->next_seq;
    c->next_seq = c->next_seq == INT32_MAX ? 1 : c->next_seq + 1;
    w.next = c->waiters;
    c->waiters = &w;
  }
  put32(request, NUV_IPC_OFF_SEQ, w.seq);

  int32_t rc;
  if (!send_frame(c->fd, c->wake[0], request, deadline)) {
    std::lock_guard<std::mutex> g(c->mu);
    rc = c->closing || c->lost || remaining_ms(deadline) > 0 ? NUV_IPC_ECLOSED : NUV_IPC_ETIMEOUT;
    unlink_waiter(c, &w);
  } else {
    std::unique_lock<std::mutex> lock(c->mu);
    c->cv.wait_until(lock, deadline, [&] { return w.done || c->closing || c->lost; });
    if (w.done) {
      std::memcpy(pAnswer, w.answer, sizeof(Frame));
      rc = NUV_IPC_OK;
    } else {
      rc = c->closing || c->lost ? NUV_IPC_ECLOSED : NUV_IPC_ETIMEOUT;
    }
    unlink_waiter(c, &w);
  }
  release(c);
  return rc;
}

}  // extern "C"
