/*
 * Runs an HTTP server on libmicrohttpd: it gathers a request, has the App handle it and queues the
 * answer, either whole or as a stream of server-sent events. The library calls on_request several
 * times for one request, and a Pending kept in con_cls carries the body between those calls until
 * on_done deletes it. An event stream lives in a Stream instead, which stream_read fills from
 * hub() and drains, blocking only its own connection's thread. Server::start turns a Listen, which
 * parse_listen can fill from text, into a socket address and daemon options, and stop ends the
 * daemon.
 */
#include "tools/web/server.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "tools/client/io.h"
#include "tools/web/events.h"

namespace web {

namespace {

constexpr unsigned kConnectionLimit = 32;
// An open event stream holds its connection the whole time, so it counts against this limit and
// the total one.
constexpr unsigned kPerAddressLimit = 12;
constexpr unsigned kIdleSeconds = 20;            // a half-sent request is dropped after it
constexpr size_t kConnectionMemory = 128 * 1024;  // headers and read buffer per connection
constexpr size_t kThreadStack = 1024 * 1024;
// Has to stay below kIdleSeconds: a quiet stream writes after about 15 seconds, before the 20 idle
// seconds that would close it.
constexpr auto kHeartbeat = std::chrono::seconds(15);

// What a connection holds between the calls of one request.
struct Pending {
  std::string body;
  bool too_large = false;
};

// Header names match in any case, so the keys are stored in lower case and lookups must use that.
// If a name comes twice, the later value replaces the earlier one.
MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* m = static_cast<std::map<std::string, std::string>*>(cls);
  std::string k = key;
  // tolower is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : k) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  (*m)[k] = value != nullptr ? value : "";
  return MHD_YES;
}

// Query and cookie names are case-sensitive and stay as sent. An argument without "=" arrives with
// a null value and is stored as empty text.
MHD_Result collect_raw(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* m = static_cast<std::map<std::string, std::string>*>(cls);
  (*m)[key] = value != nullptr ? value : "";
  return MHD_YES;
}

void add_headers(MHD_Response* resp, const Response& r) {
  for (const auto& [k, v] : r.headers) MHD_add_response_header(resp, k.c_str(), v.c_str());
  MHD_add_response_header(resp, MHD_HTTP_HEADER_CONTENT_TYPE, r.content_type.c_str());
}

MHD_Result send(MHD_Connection* c, const Response& r) {
  // The body is copied because the response can be sent after r is gone. The const_cast only suits
  // the C signature.
  MHD_Response* resp = MHD_create_response_from_buffer(r.body.size(), const_cast<char*>(r.body.data()),
                                                       MHD_RESPMEM_MUST_COPY);
  if (resp == nullptr) return MHD_NO;
  add_headers(resp, r);
  MHD_Result ok = MHD_queue_response(c, static_cast<unsigned>(r.status), resp);
  // Drops this function's reference; a queued response keeps its own until it is sent.
  MHD_destroy_response(resp);
  return ok;
}

// One open event stream: the events it has yet to write.
struct Stream {
  App* app;
  std::string session;
  // Id of the last event taken; the next wait asks for those after it.
  unsigned long long after;
  std::string pending;
  std::chrono::steady_clock::time_point last_write;
  int fd = -1;  // the connection's socket, to notice a browser that went away
};

// Whether the other end closed the connection (a reload, a closed tab): its socket reads
// as at its end. Noticed within a quarter of a second, so that a closed stream does not hold one of the
// address's connections until the next keep-alive fails to go out.
bool peer_closed(int fd) {
  if (fd < 0) return false;
  char byte;
  // Peeking leaves the byte for libmicrohttpd to read. A result of 0 is the end of the connection,
  // while EAGAIN only means that it is open and quiet.
  ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Returns as soon as there is text to write, otherwise waits in slices of 250 ms so that a
// shutdown, an ended session or a closed browser is noticed between them.
ssize_t stream_read(void* cls, uint64_t, char* buf, size_t max) {
  auto* s = static_cast<Stream*>(cls);
  while (s->pending.empty()) {
    if (hub().stopping() || !s->app->session_alive(s->session)) return MHD_CONTENT_READER_END_OF_STREAM;
    if (peer_closed(s->fd)) return MHD_CONTENT_READER_END_OF_STREAM;
    auto events = hub().wait_after(s->after, std::chrono::milliseconds(250));
    for (const Event& e : events) {
      // The blank line ends an event: id 7, name x and data {} become "id: 7", "event: x", "data:
      // {}" and an empty line. The data must be a single line, since a newline would end its
      // field.
      s->pending += "id: " + std::to_string(e.id) + "\nevent: " + e.name + "\ndata: " + e.data + "\n\n";
      s->after = e.id;
    }
    if (s->pending.empty() && std::chrono::steady_clock::now() - s->last_write >= kHeartbeat) {
      // A line that starts with a colon is a comment, which browsers skip.
      s->pending = ": keep-alive\n\n";
    }
  }
  // What does not fit stays for the next call: of 5000 pending bytes with max 4096, 904 remain,
  // and that call skips the wait loop.
  size_t n = std::min(max, s->pending.size());
  std::memcpy(buf, s->pending.data(), n);
  s->pending.erase(0, n);
  s->last_write = std::chrono::steady_clock::now();
  return static_cast<ssize_t>(n);
}

void stream_free(void* cls) { delete static_cast<Stream*>(cls); }

MHD_Result send_stream(MHD_Connection* c, App& app, const Response& r) {
  // Without a replay the stream starts at the hub's newest id, so it carries only later events.
  auto* s = new Stream{&app, r.stream_session, r.stream_replay ? r.stream_after : hub().last_id(),
                       // The first bytes go out at once, so that the browser sees the stream open.
                       "retry: 3000\n\n", std::chrono::steady_clock::now()};
  if (const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD)) {
    s->fd = info->connect_fd;
  }
  MHD_Response* resp = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, stream_read, s, stream_free);
  // From a created response on, stream_free deletes s; without one nothing else would, so it is
  // deleted here.
  if (resp == nullptr) {
    delete s;
    return MHD_NO;
  }
  add_headers(resp, r);
  // Tells a proxy such as nginx to pass events on at once instead of collecting them.
  MHD_add_response_header(resp, "X-Accel-Buffering", "no");
  MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, resp);
  MHD_destroy_response(resp);
  return ok;
}

std::string client_address(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  if (info == nullptr || info->client_addr == nullptr) return "?";
  char text[INET6_ADDRSTRLEN] = {};
  const sockaddr* sa = info->client_addr;
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  }
  return text;
}

MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                      const char* upload, size_t* upload_size, void** con_cls) {
  auto* server = static_cast<Server*>(cls);
  // The first call comes with the headers alone; returning MHD_YES without a response asks for the
  // body.
  if (*con_cls == nullptr) {
    auto* p = new Pending;
    *con_cls = p;
    // A body announced larger than the server reads is refused before it is sent.
    const char* length = MHD_lookup_connection_value(c, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
    if (length != nullptr && std::strtoull(length, nullptr, 10) > kMaxBody) p->too_large = true;
    if (p->too_large) {
      return send(c, error_response(ApiError{413, "too_large", "the body is larger than 64 KiB"}));
    }
    return MHD_YES;
  }
  auto* p = static_cast<Pending*>(*con_cls);
  if (*upload_size > 0) {
    if (!p->too_large) {
      // Counts the bytes that really arrive, which also covers a chunked body with no announced
      // length. Once over the limit, later pieces are taken and dropped, and the refusal goes out
      // when the upload ends.
      if (p->body.size() + *upload_size > kMaxBody) {
        p->too_large = true;
        p->body.clear();
        p->body.shrink_to_fit();
      } else {
        p->body.append(upload, *upload_size);
      }
    }
    *upload_size = 0;
    return MHD_YES;
  }
  // A call with no upload data after the first one means that the body is complete.
  if (p->too_large) return send(c, error_response(ApiError{413, "too_large", "the body is larger than 64 KiB"}));
  Request r;
  r.method = method;
  r.path = url;
  r.body = std::move(p->body);
  MHD_get_connection_values(c, MHD_HEADER_KIND, collect, &r.headers);
  MHD_get_connection_values(c, MHD_GET_ARGUMENT_KIND, collect_raw, &r.query);
  MHD_get_connection_values(c, MHD_COOKIE_KIND, collect_raw, &r.cookies);
  r.client = client_address(c);
  r.tls = server->tls();
  Response out = server->app().handle(r);
  if (out.event_stream) return send_stream(c, server->app(), out);
  return send(c, out);
}

void on_done(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  // con_cls is still null if the request ended before on_request saw it; deleting null does
  // nothing.
  delete static_cast<Pending*>(*con_cls);
  *con_cls = nullptr;
}

// libmicrohttpd's messages, a printf format and its arguments.
__attribute__((format(printf, 2, 0))) void on_log(void*, const char* fmt, va_list ap) {
  // A message over 511 characters is cut.
  char line[512];
  std::vsnprintf(line, sizeof line, fmt, ap);
  std::fprintf(ctl::err(), "nuv-web: http: %s", line);
  std::fflush(ctl::err());
}

}  // namespace

bool parse_listen(const std::string& text, Listen& out, std::string& why) {
  // The last colon splits, as an IPv6 address has its own: "[::1]:8080" gives "[::1]" and "8080",
  // and the brackets come off below. ":8080" leaves the address empty, which becomes 0.0.0.0.
  size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    why = "give ADDRESS:PORT, e.g. 127.0.0.1:8080";
    return false;
  }
  std::string addr = text.substr(0, colon), port = text.substr(colon + 1);
  if (addr.size() >= 2 && addr.front() == '[' && addr.back() == ']') addr = addr.substr(1, addr.size() - 2);
  if (addr.empty()) addr = "0.0.0.0";
  // These checks run before stoul so that it cannot throw: at most five digits reach it, and 99999
  // is then refused by value.
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) > 65535) {
    why = "the port is a number from 0 to 65535";
    return false;
  }
  in6_addr a6{};
  in_addr a4{};
  if (inet_pton(AF_INET, addr.c_str(), &a4) != 1 && inet_pton(AF_INET6, addr.c_str(), &a6) != 1) {
    why = "\"" + addr + "\" is no IPv4 or IPv6 address";
    return false;
  }
  // Written only after every check has passed, so a failure leaves out as it was.
  out.address = addr;
  out.port = static_cast<unsigned short>(std::stoul(port));
  return true;
}

bool Server::start(std::string& why) {
  sockaddr_storage ss{};
  socklen_t len;
  unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_POLL | MHD_USE_ERROR_LOG;
  in_addr a4{};
  if (inet_pton(AF_INET, listen_.address.c_str(), &a4) == 1) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&ss);
    sin->sin_family = AF_INET;
    sin->sin_addr = a4;
    sin->sin_port = htons(listen_.port);
    len = sizeof *sin;
  } else {
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&ss);
    sin6->sin6_family = AF_INET6;
    inet_pton(AF_INET6, listen_.address.c_str(), &sin6->sin6_addr);
    sin6->sin6_port = htons(listen_.port);
    len = sizeof *sin6;
    flags |= MHD_USE_IPv6;
  }
  (void)len;
  const bool tls = !listen_.tls_cert.empty();
  if (tls) flags |= MHD_USE_TLS;
  MHD_OptionItem opts[16];
  size_t n = 0;
  // The socket address decides where the daemon binds; the port passed to MHD_start_daemon does
  // not count beside it.
  opts[n++] = {MHD_OPTION_SOCK_ADDR, 0, &ss};
  opts[n++] = {MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, nullptr};
  opts[n++] = {MHD_OPTION_PER_IP_CONNECTION_LIMIT, kPerAddressLimit, nullptr};
  opts[n++] = {MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, nullptr};
  opts[n++] = {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr};
  opts[n++] = {MHD_OPTION_THREAD_STACK_SIZE, static_cast<intptr_t>(kThreadStack), nullptr};
  // For this option the function goes in the integer slot and its closure, here none, in the
  // pointer slot.
  opts[n++] = {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&on_done), nullptr};
  if (tls) {
    opts[n++] = {MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(listen_.tls_cert.c_str())};
    opts[n++] = {MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(listen_.tls_key.c_str())};
  }
  opts[n++] = {MHD_OPTION_END, 0, nullptr};
  MHD_Daemon* d = MHD_start_daemon(flags, listen_.port, nullptr, nullptr, &on_request, this,
                                   // The logger first, so that every message of the start goes through it.
                                   MHD_OPTION_EXTERNAL_LOGGER, &on_log, nullptr, MHD_OPTION_ARRAY, opts,
                                   MHD_OPTION_END);
  if (d == nullptr) {
    why = "cannot listen on " + listen_.address + ":" + std::to_string(listen_.port) +
          (tls ? " with TLS (is the certificate and key pair valid?)" : " (address in use, or not this host's?)");
    return false;
  }
  daemon_ = d;
  return true;
}

// Waits for the connection threads, including a stream_read asleep in the hub. Clearing daemon_
// lets the destructor call this again after an explicit stop.
void Server::stop() {
  if (daemon_ == nullptr) return;
  MHD_stop_daemon(static_cast<MHD_Daemon*>(daemon_));
  daemon_ = nullptr;
}

unsigned short Server::port() const {
  if (daemon_ == nullptr) return 0;
  // With port 0 configured, only the daemon knows the port that was bound; the configured one is
  // the fallback.
  const MHD_DaemonInfo* info = MHD_get_daemon_info(static_cast<MHD_Daemon*>(daemon_), MHD_DAEMON_INFO_BIND_PORT);
  return info != nullptr ? info->port : listen_.port;
}

}  // namespace web
