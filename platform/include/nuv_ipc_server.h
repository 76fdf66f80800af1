// Server side of the IPC stand-in, for the device simulator and the tests (C++ only; the
// static library nuv_ipc_server).
//
// A Server binds the IPC socket ("/media/nuv/nuv_socket/nuv_ipc_server" under
// $NUVWMS_ROOT, or a path of the caller's), accepts clients, gives each a new id (1, 2,
// 3, ... in order of arrival), pushes indications to one or all clients and answers
// their requests. The frame layout is that of nuv_ipc_client.h. All of its work runs on
// one thread of its own; every member function may be called from any thread.
//
// Answers. By default every request is answered at once with an ANSWER frame that
// repeats the request's module, msg_id, client_id, seq and param and carries the answer
// payload (set_answer(), zeros at first). set_handler() computes the payload per request
// instead, or declines to answer. set_silent(true) records requests and holds them back
// unanswered; answer_held() answers them later (a late answer).
//
// Bounds. At most max_connections() connections are kept (64 unless set, and never more
// than half of the process's descriptor limit, so that the program keeps descriptors for
// its databases); a connection beyond that is accepted and closed at once, with a log
// line. When the process runs out of descriptors, the waiting connection is still taken
// off the queue (with a descriptor kept in reserve for that) and closed, and the server
// pauses accepting for a moment instead of spinning. One process (the peer's pid) keeps
// at most max_per_peer() of them (16 unless set), so that one program cannot take every
// slot, and a connection that has not said hello within hello_timeout_ms() (2 s unless
// set) is closed. Only the last kKeptRequests requests
// are kept for requests(), and at most as many held back; request_count() counts all.
#ifndef NUV_IPC_SERVER_H
#define NUV_IPC_SERVER_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "nuv_ipc_client.h"

namespace nuv::ipc {

using Payload = std::array<uint8_t, NUV_IPC_PAYLOAD_MAX>;

// Builds a payload from up to NUV_IPC_PAYLOAD_MAX bytes (the rest zero).
Payload make_payload(std::initializer_list<uint8_t> bytes);

struct Request {
  int32_t client_id = 0;
  int32_t module = 0;
  int32_t msg_id = 0;
  int32_t param = 0;
  int32_t seq = 0;
  std::vector<uint8_t> data;  // the used part of the payload
};

class Server {
 public:
  static constexpr size_t kDefaultMaxConnections = 64;
  static constexpr size_t kKeptRequests = 1024;
  static constexpr size_t kDefaultMaxPerPeer = 16;
  static constexpr int kDefaultHelloTimeoutMs = 2000;
  static constexpr size_t kQueuedFrames = 64;

  // Receives the server's log lines (without a line feed); by default they go to
  // standard error.
  using Logger = std::function<void(const std::string&)>;

  // The payload of the answer, or nothing to leave the request unanswered. Runs on the
  // server's thread; it may call the server's member functions.
  using Handler = std::function<std::optional<Payload>(const Request&)>;

  // Binds the fixed IPC socket path under $NUVWMS_ROOT (a stale socket file there is
  // replaced) and starts serving.
  Server();
  explicit Server(std::string socket_path);
  // Stops the thread, closes every connection (clients see the connection end) and
  // removes the socket file.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Whether the socket is bound and the server runs.
  bool ok() const { return listen_fd_ >= 0; }
  const std::string& path() const { return path_; }

  // Ids of the connected clients, in order of arrival.
  std::vector<int32_t> clients() const;
  // Module number a client gave in its hello, or nothing for an unknown id.
  std::optional<int32_t> module_of(int32_t client_id) const;
  // Waits until exactly `count` clients are connected; false after timeout_ms.
  bool wait_for_clients(size_t count, int timeout_ms) const;

  // Sends an indication with msg_id and up to NUV_IPC_PAYLOAD_MAX payload bytes (more
  // are cut). Never waits for the client: a frame its socket does not take at once waits
  // in the client's own queue (at most kQueuedFrames frames), which the server's thread
  // sends as the client reads. Returns whether it went out or waits (false: unknown
  // client, or one whose queue was full: that client is then disconnected, with a line).
  bool push(int32_t client_id, int32_t msg_id, const Payload& payload);
  // The same to every connected client; returns how many it reached.
  size_t push_all(int32_t msg_id, const Payload& payload);
  // Sends `len` bytes as they stand as one message (to test malformed frames).
  bool push_raw(int32_t client_id, const void* bytes, size_t len);
  // Closes the connection of one client (it sees the server go away).
  void disconnect(int32_t client_id);

  void set_answer(const Payload& payload);
  void set_handler(Handler handler);  // an empty handler goes back to set_answer()
  void set_silent(bool silent);
  // Answers every held-back request now (with the handler or the answer payload);
  // returns how many answers went out.
  size_t answer_held();

  // The last kKeptRequests requests received (all of them while fewer arrived), in order.
  std::vector<Request> requests() const;
  // How many requests have arrived in all.
  size_t request_count() const;
  // Waits until at least `count` requests have arrived; false after timeout_ms.
  bool wait_for_requests(size_t count, int timeout_ms) const;

  // The most connections kept at once (at least 1).
  void set_max_connections(size_t count);
  size_t max_connections() const;
  // How many connections were refused (the bound, or no descriptor left).
  size_t refused_connections() const;
  // The most connections of one process at once (at least 1).
  void set_max_per_peer(size_t count);
  size_t max_per_peer() const;
  // How long a new connection may take to say hello (at least 1 ms).
  void set_hello_timeout_ms(int ms);
  int hello_timeout_ms() const;
  // How many connections were closed for a hello that never came, and how many clients
  // were disconnected for a full queue.
  size_t silent_connections() const;
  size_t dropped_clients() const;
  void set_logger(Logger logger);

 private:
  struct Conn {
    int fd = -1;
    int32_t id = -1;  // -1 until its hello arrived
    int32_t module = 0;
    bool closing = false;
    pid_t pid = 0;  // of the peer, 0 when unknown
    std::chrono::steady_clock::time_point since{};
    std::deque<std::vector<uint8_t>> queue;  // frames its socket did not take yet
  };

  void run();
  // Accepts what waits on the listening socket; sets `pause` when accepting must rest.
  void accept_waiting(bool& pause);
  void refuse(int fd, const char* why);
  void log(const std::string& line);
  size_t connection_limit() const;  // with mu_ held
  bool answer(const Request& req);  // with mu_ not held
  bool send_locked(int32_t client_id, const void* bytes, size_t len);
  void flush_locked(Conn& c);
  void drop_locked(Conn& c, const std::string& why);
  void close_conn_locked(size_t index);
  // Closes connections whose hello did not come in time; answers the milliseconds until
  // the next one is due (-1: none waits).
  int expire_silent(std::chrono::steady_clock::time_point now);
  void wake();
  void write_notes();

  std::string path_;
  int listen_fd_ = -1;
  int wake_[2] = {-1, -1};
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  // Guarded by mu_.
  std::vector<Conn> conns_;
  int32_t next_id_ = 1;
  Payload answer_{};
  Handler handler_;
  bool silent_ = false;
  std::deque<Request> held_;
  std::deque<Request> requests_;
  size_t request_count_ = 0;
  size_t max_connections_ = kDefaultMaxConnections;
  size_t refused_ = 0;
  size_t max_per_peer_ = kDefaultMaxPerPeer;
  int hello_timeout_ms_ = kDefaultHelloTimeoutMs;
  size_t unwelcomed_ = 0;
  size_t dropped_ = 0;
  std::vector<std::string> notes_;  // log lines made with mu_ held, written later
  bool stopping_ = false;
  Logger logger_;
  int reserve_fd_ = -1;  // spent to take a connection off the queue without descriptors
  std::chrono::steady_clock::time_point last_fd_line_{};  // server thread only
  std::thread thread_;
};

}  // namespace nuv::ipc

#endif
