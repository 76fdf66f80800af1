// nuv-web's request handling: the router, the session, CSRF and Origin checks, the JSON
// bodies and every field check, the query arguments, the vCard import's reading and the
// page's file names, on a server that has no device (so nothing reaches a service).
//
// Input: a request as text. The first line is "METHOD TARGET" (the target's query after
// "?", its arguments split on "&" and "=", undecoded); the lines up to an empty one are
// "Name: value" headers; the rest is the body. Unless the first byte is "!", the request
// carries the logged-in session's cookie and CSRF token (and an Origin of its own host).
//
// Checked for every request: an answer with a status from 200 to 599; a JSON answer that
// parses, and every failure as {"error": {"code", "message"}} with the status its code has.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include <crypt.h>

#include "tests/support/temp_root.h"
#include "tools/web/api.h"

namespace {

struct World {
  nuvtest::TempRoot root{"fuzz-web"};
  std::unique_ptr<web::App> app;
  std::string cookie, csrf;

  World() {
    std::string page = root.dir() + "/page";
    ::mkdir(page.c_str(), 0700);
    FILE* f = std::fopen((page + "/index.html").c_str(), "w");
    std::fputs("<!doctype html>", f);
    std::fclose(f);
    // A quick hash (sha256crypt, few rounds): the fuzzer logs in often.
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_gensalt_rn("$5$", 1000, nullptr, 0, setting, sizeof setting);
    crypt_data data{};
    std::string hashed = crypt_rn("fuzz-password", setting, &data, sizeof data);
    std::string why;
    if (!web::Password::store(root.dir() + "/state/password", hashed, why)) std::abort();
    web::Config c;
    c.password_file = root.dir() + "/state/password";
    c.page_dir = page;
    c.device = false;
    c.login_delay = std::chrono::milliseconds(1);
    app = std::make_unique<web::App>(c);
    login();
  }

  // A session of the fuzzer's own (again after an input logged it out).
  void login() {
    web::Request login;
    login.method = "POST";
    login.path = "/api/login";
    login.headers["content-type"] = "application/json";
    login.headers["host"] = "router";
    login.body = R"({"password": "fuzz-password"})";
    login.client = "owner";
    web::Response r = app->handle(login);
    if (r.status != 200) std::abort();
    csrf = nlohmann::json::parse(r.body)["csrf"];
    for (const auto& [k, v] : r.headers) {
      if (k == "Set-Cookie") cookie = v.substr(v.find('=') + 1, 64);
    }
  }
};

std::string take_line(std::string& rest) {
  size_t n = rest.find('\n');
  std::string line = rest.substr(0, n);
  rest = n == std::string::npos ? std::string() : rest.substr(n + 1);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static World world;
  std::string rest(reinterpret_cast<const char*>(data), size);
  const bool anonymous = !rest.empty() && rest[0] == '!';
  if (anonymous) rest.erase(0, 1);
  std::string first = take_line(rest);
  web::Request r;
  size_t sp = first.find(' ');
  r.method = first.substr(0, sp);
  std::string target = sp == std::string::npos ? "/" : first.substr(sp + 1);
  size_t q = target.find('?');
  r.path = target.substr(0, q);
  if (q != std::string::npos) {
    std::string query = target.substr(q + 1);
    size_t at = 0;
    while (at <= query.size()) {
      size_t amp = query.find('&', at);
      std::string pair = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      size_t eq = pair.find('=');
      r.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
  }
  r.client = "fuzzer";
  if (!anonymous) {
    r.cookies["nuvweb_session"] = world.cookie;
    r.headers["x-csrf-token"] = world.csrf;
    r.headers["host"] = "router";
    r.headers["origin"] = "http://router";
  }
  for (std::string line = take_line(rest); !line.empty(); line = take_line(rest)) {
    size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.erase(0, 1);
    if (name == "cookie") {
      r.cookies["nuvweb_session"] = value;
    } else {
      r.headers[name] = value;
    }
  }
  r.body = rest;
  web::Response out = world.app->handle(r);
  if (out.status < 200 || out.status > 599) std::abort();
  if (out.content_type == "application/json") {
    nlohmann::json j = nlohmann::json::parse(out.body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) std::abort();
    if (out.status >= 400) {
      if (!j.contains("error") || !j["error"]["code"].is_string() || !j["error"]["message"].is_string()) std::abort();
      std::string code = j["error"]["code"];
      if (web::status_of(code) != out.status && code != "failed") std::abort();
    }
  }
  if (!world.app->session_alive(world.cookie)) world.login();
  return 0;
}
