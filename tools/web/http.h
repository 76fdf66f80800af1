// The HTTP request and answer as nuv-web's handlers see them, apart from the HTTP library:
// the server glue (server.cpp) fills a Request from libmicrohttpd and sends the Response;
// the handlers and the fuzz target work on these alone.
#ifndef NUV_TOOLS_WEB_HTTP_H
#define NUV_TOOLS_WEB_HTTP_H

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace web {

// The largest request body the server reads (a JSON body or a vCard file).
inline constexpr size_t kMaxBody = 64 * 1024;

struct Request {
  std::string method;                         // "GET", "POST", ...
  std::string path;                           // decoded, without the query
  std::map<std::string, std::string> query;   // decoded arguments
  std::map<std::string, std::string> headers; // names in lower case
  std::map<std::string, std::string> cookies;
  std::string body;
  std::string client;  // the peer's address, for the login limits
  bool tls = false;

  std::string header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
  }
  const std::string* arg(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
  }
};

struct Response {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // GET /api/events: the server glue streams the events instead of `body`; the session
  // whose end ends the stream, and the last event the browser saw (Last-Event-ID).
  bool event_stream = false;
  std::string stream_session;
  unsigned long long stream_after = 0;
  bool stream_replay = false;
};

// The headers every answer carries (the page's Content-Security-Policy and the others).
std::vector<std::pair<std::string, std::string>> security_headers(bool api);

}  // namespace web

#endif
