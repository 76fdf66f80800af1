// nuv-web's HTTP side: libmicrohttpd with a thread per connection (so that a slow client
// or an open event stream never holds up another), bounded in connections, per-address
// connections, memory per connection and idle time, with TLS when asked.
#ifndef NUV_TOOLS_WEB_SERVER_H
#define NUV_TOOLS_WEB_SERVER_H

#include <string>

#include "tools/web/api.h"

namespace web {

struct Listen {
  std::string address = "127.0.0.1";
  unsigned short port = 8080;
  std::string tls_cert, tls_key;  // PEM texts (empty: plain HTTP)
};

// Parses "ADDR:PORT", "[ADDR6]:PORT" or ":PORT"; false with the reason.
bool parse_listen(const std::string& text, Listen& out, std::string& why);

class Server {
 public:
  Server(App& app, Listen listen) : app_(app), listen_(std::move(listen)) {}
  ~Server() { stop(); }
  // Starts listening; false with the reason.
  bool start(std::string& why);
  void stop();
  // The port it listens on (the one the system chose for port 0).
  unsigned short port() const;

  App& app() { return app_; }
  bool tls() const { return !listen_.tls_cert.empty(); }

 private:
  App& app_;
  Listen listen_;
  void* daemon_ = nullptr;
};

}  // namespace web

#endif
