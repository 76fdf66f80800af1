// nuv-web's handlers: the login, the sessions and the CSRF and Origin checks, the JSON API
// under /api/ and the page's static files. `handle` is the whole server apart from HTTP
// itself (server.cpp), so that the tests and the fuzz target reach it directly.
#ifndef NUV_TOOLS_WEB_API_H
#define NUV_TOOLS_WEB_API_H

#include <chrono>
#include <deque>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/web/auth.h"
#include "tools/web/http.h"
#include "tools/web/ops.h"

namespace web {

struct Config {
  std::string password_file;  // <state-dir>/password
  std::string page_dir;       // the page's static files
  std::chrono::seconds idle{15 * 60};
  std::chrono::milliseconds login_delay{1000};  // the first wait after failed logins
  bool device = true;  // false: no device calls (the fuzz target)
};

// An API failure: the HTTP status, the stable code and a message a person can act on.
struct ApiError {
  int status;
  std::string code;
  std::string message;
};
// The HTTP status of an error code of the client layer (ctl::code) or of the API.
int status_of(const std::string& code);
Response error_response(const ApiError& e);

class App {
 public:
  explicit App(Config config);
  Response handle(const Request& r);
  // Whether `token` is a live session (the event stream asks, without renewing it).
  bool session_alive(const std::string& token);
  Operations& operations() { return ops_; }

 private:
  Response api(const Request& r);
  Response login(const Request& r);
  Response page(const Request& r);
  Response routed(const Request& r, const Session& s);

  Config config_;
  Sessions sessions_;
  LoginLimits limits_;
  std::mutex login_mu_;  // one password check at a time: yescrypt's memory is bounded
  Operations ops_;
  std::mutex reports_mu_;
  std::deque<nlohmann::json> reports_;  // the delivery reports fetched so far, newest last
};

}  // namespace web

#endif
