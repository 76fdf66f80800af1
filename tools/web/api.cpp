#include "tools/web/api.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "nuv_pbm.h"
#include "nuv_ussd.h"
#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/client/io.h"
#include "tools/client/names.h"
#include "tools/client/text.h"
#include "tools/client/vcard.h"
#include "tools/web/device.h"
#include "tools/web/events.h"

namespace web {

using nlohmann::json;

namespace {

constexpr char kCookie[] = "nuvweb_session";
constexpr size_t kMaxPageFile = 8 * 1024 * 1024;
constexpr size_t kMaxLimit = 500;
constexpr size_t kDefaultLimit = 50;
constexpr size_t kMaxKeptReports = 500;

[[noreturn]] void fail(int status, const std::string& code, const std::string& message) {
  throw ApiError{status, code, message};
}
[[noreturn]] void bad(const std::string& message) { fail(400, ctl::code::kBadArgument, message); }

Response json_response(int status, const json& j) {
  Response r;
  r.status = status;
  r.body = ctl::json_text(j, -1);
  return r;
}

// ---- Request pieces ---------------------------------------------------------------------

std::vector<std::string> segments(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// A whole number from `min` to `max` written in decimal digits only.
std::optional<long long> number(const std::string& text, long long min, long long max) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  long long v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return std::nullopt;
  return v;
}

int32_t message_id(const std::string& text) {
  auto v = number(text, 1, INT32_MAX);
  if (!v) bad("a message id is a number from 1 to 2147483647, not \"" + ctl::valid_utf8(text.substr(0, 40)) + "\"");
  return static_cast<int32_t>(*v);
}

json body_json(const Request& r) {
  std::string type = r.header("content-type");
  std::string base = type.substr(0, type.find(';'));
  base.erase(std::remove(base.begin(), base.end(), ' '), base.end());
  std::transform(base.begin(), base.end(), base.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (base != "application/json") bad("the body must be JSON (Content-Type: application/json)");
  if (r.body.size() > kMaxBody) fail(413, "too_large", "the body is larger than 64 KiB");
  // The parser refuses text that is not UTF-8.
  json j = json::parse(r.body, nullptr, false);
  if (j.is_discarded()) bad("the body is no valid JSON (or not UTF-8)");
  if (!j.is_object()) bad("the body must be a JSON object");
  return j;
}

std::optional<std::string> opt_string(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) bad(std::string("\"") + key + "\" must be a string");
  return it->get<std::string>();
}
std::string need_string(const json& j, const char* key) {
  auto v = opt_string(j, key);
  if (!v) bad(std::string("\"") + key + "\" is missing");
  return *v;
}
std::vector<std::string> string_list(const json& j, const char* key, size_t max) {
  std::vector<std::string> out;
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return out;
  if (it->is_string()) return {it->get<std::string>()};
  if (!it->is_array()) bad(std::string("\"") + key + "\" must be a list of strings");
  if (it->size() > max) bad(std::string("\"") + key + "\": at most " + std::to_string(max));
  for (const json& v : *it) {
    if (!v.is_string()) bad(std::string("\"") + key + "\" must be a list of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}
std::optional<long long> opt_int(const json& j, const char* key, long long min, long long max) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) bad(std::string("\"") + key + "\" must be a whole number");
  long long v = it->get<long long>();
  if (it->is_number_unsigned() && it->get<unsigned long long>() > LLONG_MAX) v = LLONG_MAX;
  if (v < min || v > max) {
    bad(std::string("\"") + key + "\" must be from " + std::to_string(min) + " to " + std::to_string(max));
  }
  return v;
}

bool store_is_sim(const std::string& s) {
  if (s == "sim") return true;
  if (s == "device") return false;
  bad("a store is \"device\" or \"sim\", not \"" + ctl::valid_utf8(s.substr(0, 40)) + "\"");
}

std::string cookie_of(const Request& r) {
  auto it = r.cookies.find(kCookie);
  return it == r.cookies.end() ? std::string() : it->second;
}

// Whether a state-changing request comes from the page itself: its Origin (or Referer)
// names the host it was sent to. A client without either (a script, curl) is no browser
// that another site could drive; it still needs the session and the CSRF token.
bool same_origin(const Request& r) {
  std::string host = r.header("host");
  if (host.empty()) return false;
  std::string self = (r.tls ? "https://" : "http://") + host;
  std::string origin = r.header("origin");
  if (!origin.empty()) return origin == self;
  std::string referer = r.header("referer");
  if (!referer.empty()) return referer == self || referer.rfind(self + "/", 0) == 0;
  return true;
}

std::string cookie_header(const std::string& value, bool tls, long max_age) {
  std::string c = std::string(kCookie) + "=" + value + "; Path=/; HttpOnly; SameSite=Strict";
  if (tls) c += "; Secure";
  if (max_age >= 0) c += "; Max-Age=" + std::to_string(max_age);
  return c;
}

const char* content_type_of(const std::string& name) {
  static const std::pair<const char*, const char*> types[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".txt", "text/plain; charset=utf-8"},
      {".webmanifest", "application/manifest+json"}};
  for (const auto& [ext, type] : types) {
    size_t n = std::strlen(ext);
    if (name.size() > n && name.compare(name.size() - n, n, ext) == 0) return type;
  }
  return "application/octet-stream";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> security_headers(bool api) {
  std::vector<std::pair<std::string, std::string>> h{
      {"Content-Security-Policy",
       "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; connect-src 'self'; "
       "frame-ancestors 'none'; base-uri 'none'; form-action 'self'"},
      {"X-Content-Type-Options", "nosniff"},
      {"X-Frame-Options", "DENY"},
      {"Referrer-Policy", "no-referrer"}};
  h.emplace_back("Cache-Control", api ? "no-store" : "no-cache");
  return h;
}

int status_of(const std::string& code) {
  static const std::pair<const char*, int> table[] = {
      {ctl::code::kBadArgument, 400}, {"unauthorized", 401}, {"forbidden", 403},
      {ctl::code::kNotFound, 404}, {"method_not_allowed", 405}, {ctl::code::kBusy, 409},
      {ctl::code::kFull, 409}, {"too_large", 413}, {"locked_out", 429}, {"too_many_requests", 429},
      {ctl::code::kNotReady, 503}, {ctl::code::kNotRunning, 503}, {ctl::code::kNoDeviceRoot, 503},
      {ctl::code::kUnusable, 503}, {"no_password", 503}, {ctl::code::kTimeout, 504}};
  for (const auto& [c, s] : table) {
    if (code == c) return s;
  }
  return 500;
}

Response error_response(const ApiError& e) {
  Response r = json_response(e.status, json{{"error", {{"code", e.code}, {"message", e.message}}}});
  for (auto& h : security_headers(true)) r.headers.push_back(h);
  return r;
}

App::App(Config config)
    : config_(std::move(config)), sessions_(config_.idle), limits_(config_.login_delay) {}

bool App::session_alive(const std::string& token) { return sessions_.find(token, false).has_value(); }

Response App::handle(const Request& r) {
  const bool api_path = r.path == "/api" || r.path.rfind("/api/", 0) == 0;
  Response out;
  try {
    out = api_path ? api(r) : page(r);
  } catch (const ApiError& e) {
    out = error_response(e);
    return out;
  } catch (const ctl::Failure& f) {
    out = error_response(ApiError{status_of(f.code()), f.code(), f.what()});
    return out;
  } catch (const std::bad_alloc&) {
    out = error_response(ApiError{503, "too_many_requests", "the server is short of memory: try again"});
    return out;
  } catch (const std::exception& e) {
    out = error_response(ApiError{500, ctl::code::kFailed, std::string("internal error: ") + e.what()});
    return out;
  }
  for (auto& h : security_headers(api_path)) out.headers.push_back(h);
  return out;
}

Response App::api(const Request& r) {
  const bool reads = r.method == "GET" || r.method == "HEAD";
  if (r.path == "/api/login") {
    if (r.method != "POST") fail(405, "method_not_allowed", "log in with POST");
    return login(r);
  }
  std::string token = cookie_of(r);
  std::optional<Session> s = token.empty() ? std::nullopt : sessions_.find(token);
  if (r.path == "/api/session" && reads) {
    if (!s) fail(401, "unauthorized", "not logged in");
    return json_response(200, json{{"logged_in", true}, {"csrf", s->csrf},
                                   {"idle_timeout_s", sessions_.idle().count()}});
  }
  if (!s) fail(401, "unauthorized", "not logged in (or the session ended): log in again");
  if (!reads) {
    if (!same_origin(r)) fail(403, "forbidden", "the request comes from another site (Origin does not match Host)");
    if (!same_secret(r.header("x-csrf-token"), s->csrf)) {
      fail(403, "forbidden", "missing or wrong X-CSRF-Token: reload the page");
    }
  }
  if (r.path == "/api/logout") {
    if (r.method != "POST") fail(405, "method_not_allowed", "log out with POST");
    sessions_.remove(s->token);
    Response out = json_response(200, json{{"logged_in", false}});
    out.headers.emplace_back("Set-Cookie", cookie_header("", r.tls, 0));
    return out;
  }
  return routed(r, *s);
}

Response App::login(const Request& r) {
  if (!same_origin(r)) fail(403, "forbidden", "the login comes from another site (Origin does not match Host)");
  bool locked = false;
  auto wait = limits_.wait(r.client, locked);
  if (wait.count() > 0) {
    long secs = static_cast<long>((wait.count() + 999) / 1000);
    ApiError e{429, locked ? "locked_out" : "too_many_requests",
               locked ? "too many failed logins: locked out for " + std::to_string(secs) + " s"
                      : "wait " + std::to_string(secs) + " s before the next login"};
    Response out = error_response(e);
    out.headers.emplace_back("Retry-After", std::to_string(secs));
    return out;
  }
  json body = body_json(r);
  std::string password = need_string(body, "password");
  std::optional<std::string> stored = Password::load(config_.password_file);
  if (!stored) fail(503, "no_password", "no administrator password is set: run nuv-web --set-password");
  bool ok;
  {
    std::lock_guard<std::mutex> lock(login_mu_);
    ok = Password::matches(password, *stored);
  }
  if (!ok) {
    limits_.failed(r.client);
    fail(401, "unauthorized", "wrong password");
  }
  limits_.succeeded(r.client);
  Session s = sessions_.create();
  Response out = json_response(200, json{{"logged_in", true}, {"csrf", s.csrf},
                                         {"idle_timeout_s", sessions_.idle().count()}});
  out.headers.emplace_back("Set-Cookie", cookie_header(s.token, r.tls, -1));
  return out;
}

Response App::routed(const Request& r, const Session& s) {
  std::vector<std::string> seg = segments(r.path.substr(4));  // after "/api"
  const std::string& m = r.method;
  const bool get = m == "GET" || m == "HEAD";
  auto is = [&](std::initializer_list<const char*> names) {
    if (seg.size() != names.size()) return false;
    size_t i = 0;
    for (const char* n : names) {
      if (n[0] != '*' && seg[i] != n) return false;
      ++i;
    }
    return true;
  };
  auto wrong_method = [&]() -> Response { fail(405, "method_not_allowed", m + " is not allowed on " + r.path); };
  auto need_device = [&] {
    if (!config_.device) fail(503, ctl::code::kNotRunning, "no device");
  };
  auto accepted = [&](const std::optional<std::string>& id, const char* what) {
    if (!id) fail(409, ctl::code::kBusy, std::string("another ") + what + " is in progress: try again when it ended");
    Response out = json_response(202, json{{"operation", *id}});
    out.headers.emplace_back("Location", "/api/operations/" + *id);
    return out;
  };

  if (is({"events"})) {
    if (!get) return wrong_method();
    Response out;
    out.event_stream = true;
    out.content_type = "text/event-stream";
    out.stream_session = s.token;
    std::string last = r.header("last-event-id");
    if (auto v = number(last, 0, LLONG_MAX / 2)) {
      out.stream_after = static_cast<unsigned long long>(*v);
      out.stream_replay = true;
    }
    return out;
  }
  if (is({"status"})) {
    if (!get) return wrong_method();
    need_device();
    return json_response(200, device::status(hub().status()));
  }
  if (is({"operations", "*"})) {
    if (!get) return wrong_method();
    auto op = ops_.get(seg[1]);
    if (!op) fail(404, ctl::code::kNotFound, "no such operation (it may be too old)");
    return json_response(200, *op);
  }

  // ---- Messages ----
  if (is({"messages"})) {
    if (!get) return wrong_method();
    int32_t store = 0;
    if (const std::string* st = r.arg("store"); st != nullptr && *st != "all" && !st->empty()) {
      store = store_is_sim(*st) ? nuvsim::kStoreSim : nuvsim::kStoreNv;
    }
    std::vector<int32_t> tags;
    if (const std::string* st = r.arg("status"); st != nullptr && !st->empty()) {
      tags = ctl::status_codes_of(*st);
      if (tags.empty()) bad("unknown status \"" + ctl::valid_utf8(st->substr(0, 40)) + "\": give " + ctl::status_choices());
    }
    size_t offset = 0, limit = kDefaultLimit;
    if (const std::string* o = r.arg("offset")) {
      auto v = number(*o, 0, INT32_MAX);
      if (!v) bad("offset is a number from 0");
      offset = static_cast<size_t>(*v);
    }
    if (const std::string* l = r.arg("limit")) {
      auto v = number(*l, 1, kMaxLimit);
      if (!v) bad("limit is a number from 1 to 500");
      limit = static_cast<size_t>(*v);
    }
    need_device();
    return json_response(200, device::messages(store, tags, offset, limit));
  }
  if (is({"messages", "send"}) || is({"messages", "draft"})) {
    if (m != "POST") return wrong_method();
    const bool save = seg[1] == "draft";
    json body = body_json(r);
    std::vector<std::string> to = string_list(body, "to", NUV_SMS_MAX_RECEIVERS);
    std::string text = need_string(body, "text");
    std::string receivers = device::join_receivers(to, !save);
    need_device();
    device::check_text(text, receivers, !save);
    device::require_sms_ready();
    return accepted(ops_.start(Slot::kSms, save ? "save" : "send", save ? std::vector<std::string>{} : to,
                               [text, receivers, save](const device::Waiter& w) {
                                 return device::send(text, receivers, w, save);
                               }),
                    "SMS command");
  }
  auto start_delete = [&](const std::vector<int32_t>& ids) {
    need_device();
    std::vector<int32_t> missing = device::missing_messages(ids);
    if (!missing.empty()) {
      std::string list;
      for (int32_t id : missing) list += (list.empty() ? "" : ", ") + std::to_string(id);
      fail(404, ctl::code::kNotFound,
           std::string(missing.size() == 1 ? "no such message (id " : "no such messages (ids ") + list +
               "); nothing was deleted");
    }
    device::require_sms_ready();
    return accepted(ops_.start(Slot::kSms, "delete", {}, [ids](const device::Waiter& w) {
                      return device::delete_messages(ids, w);
                    }),
                    "SMS command");
  };
  if (is({"messages", "delete"})) {
    if (m != "POST") return wrong_method();
    json body = body_json(r);
    auto it = body.find("ids");
    if (it == body.end() || !it->is_array() || it->empty()) bad("\"ids\" must be a list of message ids");
    if (it->size() > nuvsim::kDeleteMaxIds) bad("at most 1050 ids at a time");
    std::vector<int32_t> ids;
    for (const json& v : *it) {
      if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > INT32_MAX) {
        bad("a message id is a number from 1 to 2147483647");
      }
      ids.push_back(v.get<int32_t>());
    }
    return start_delete(ids);
  }
  if (is({"messages", "*"})) {
    int32_t id = message_id(seg[1]);
    if (m == "DELETE") return start_delete({id});
    if (!get) return wrong_method();
    need_device();
    std::optional<json> msg = device::message(id);
    if (!msg) fail(404, ctl::code::kNotFound, "no such message (id " + std::to_string(id) + ")");
    return json_response(200, *msg);
  }
  if (is({"messages", "*", "read"})) {
    int32_t id = message_id(seg[1]);
    if (m != "POST") return wrong_method();
    need_device();
    return json_response(200, device::mark_read(id));
  }
  if (is({"reports"})) {
    if (!get) return wrong_method();
    need_device();
    // Fetching takes the reports out of sms.db: the server keeps the ones it fetched.
    std::lock_guard<std::mutex> lock(reports_mu_);
    for (json& rep : device::fetch_reports()) reports_.push_back(rep);
    while (reports_.size() > kMaxKeptReports) reports_.pop_front();
    json list = json::array();
    for (auto it = reports_.rbegin(); it != reports_.rend(); ++it) list.push_back(*it);
    return json_response(200, json{{"reports", list}});
  }

  // ---- Phonebook ----
  auto entry_of = [&](const json& body, bool sim, int32_t index) {
    device::Entry e;
    e.sim = sim;
    e.index = index;
    e.name = need_string(body, "name");
    e.number = need_string(body, "number");
    e.email = opt_string(body, "email").value_or("");
    e.second_name = opt_string(body, "second_name").value_or("");
    e.groups = opt_string(body, "groups").value_or("");
    e.additional = string_list(body, "additional_numbers", 3);
    e.additional.erase(std::remove(e.additional.begin(), e.additional.end(), ""), e.additional.end());
    e.type = static_cast<int32_t>(opt_int(body, "type", 0, 255).value_or(129));
    return e;
  };
  auto start_write = [&](const device::Entry& e) {
    need_device();
    device::check_entry(e);
    device::require_pbm_ready();
    return accepted(ops_.start(Slot::kPbm, "pbm_write", {}, [e](const device::Waiter& w) {
                      return device::write_entry(e, w);
                    }),
                    "phonebook command");
  };
  auto exists = [&](bool sim, int32_t index) {
    return nuv_wms_pbm_db_find_by_mem_store_and_index(sim ? nuvsim::kPbmStoreSim : NUV_PBM_STORE_NV, index) >= 0;
  };
  if (is({"phonebook"})) {
    if (m == "POST") {
      json body = body_json(r);
      bool sim = store_is_sim(opt_string(body, "store").value_or("device"));
      return start_write(entry_of(body, sim, static_cast<int32_t>(opt_int(body, "index", 0, 65535).value_or(0))));
    }
    if (!get) return wrong_method();
    bool device = true, sim = true;
    if (const std::string* st = r.arg("store"); st != nullptr && !st->empty() && *st != "all") {
      sim = store_is_sim(*st);
      device = !sim;
    }
    need_device();
    return json_response(200, device::phonebook(device, sim));
  }
  if (is({"phonebook", "limits"})) {
    if (!get) return wrong_method();
    need_device();
    return json_response(200, device::phonebook_limits());
  }
  if (is({"phonebook", "export"})) {
    if (!get) return wrong_method();
    bool device = true, sim = true;
    if (const std::string* st = r.arg("store"); st != nullptr && !st->empty() && *st != "all") {
      sim = store_is_sim(*st);
      device = !sim;
    }
    need_device();
    std::vector<ctl::vcard::Card> cards;
    const json book = device::phonebook(device, sim);
    for (const json& e : book["entries"]) {
      ctl::vcard::Card c;
      bool dev = e["store"] == "device";
      c.name = e["name"].get<std::string>();
      if (!e["number"].get<std::string>().empty()) c.numbers.push_back(e["number"].get<std::string>());
      if (dev) {
        for (const json& n : e["additional_numbers"]) {
          if (!n.get<std::string>().empty()) c.numbers.push_back(n.get<std::string>());
        }
        if (!e["email"].get<std::string>().empty()) c.emails.push_back(e["email"].get<std::string>());
        c.second_name = e["second_name"].get<std::string>();
        c.groups = e["groups"].get<std::string>();
      }
      c.store = dev ? "device" : "sim";
      c.index = e["index"].get<int>();
      c.type = e["type"].get<int>();
      cards.push_back(c);
    }
    Response out;
    out.content_type = "text/vcard; charset=utf-8";
    out.body = ctl::vcard::encode(cards);
    out.headers.emplace_back("Content-Disposition", "attachment; filename=\"phonebook.vcf\"");
    return out;
  }
  if (is({"phonebook", "import"})) {
    if (m != "POST") return wrong_method();
    if (r.body.size() > kMaxBody) fail(413, "too_large", "the vCard file is larger than 64 KiB");
    std::vector<ctl::vcard::Card> cards;
    std::string why;
    if (!ctl::vcard::decode(r.body, cards, why)) bad("no vCard: " + why);
    if (cards.empty()) bad("the file holds no vCard");
    bool default_sim = false;
    if (const std::string* st = r.arg("store"); st != nullptr && !st->empty()) default_sim = store_is_sim(*st);
    std::vector<device::Entry> entries;
    for (const ctl::vcard::Card& c : cards) {
      device::Entry e;
      e.sim = c.store ? *c.store == "sim" : default_sim;
      e.index = c.index.value_or(0);
      e.name = c.name;
      e.number = c.numbers.empty() ? "" : c.numbers[0];
      if (!e.sim) {
        for (size_t i = 1; i < c.numbers.size() && i <= 3; ++i) e.additional.push_back(c.numbers[i]);
        if (!c.emails.empty()) e.email = c.emails[0];
        e.second_name = c.second_name;
        e.groups = c.groups;
      }
      e.type = c.type.value_or(129);
      entries.push_back(e);
    }
    need_device();
    for (size_t i = 0; i < entries.size(); ++i) {
      try {
        device::check_entry(entries[i]);
      } catch (const ctl::Failure& f) {
        bad("card " + std::to_string(i + 1) + " (line " + std::to_string(cards[i].line) + "): " + f.what() +
            "; nothing was written");
      }
    }
    device::require_pbm_ready();
    return accepted(ops_.start(Slot::kPbm, "pbm_import", {}, [entries](const device::Waiter& w) {
                      json written = json::array();
                      for (const device::Entry& e : entries) written.push_back(device::write_entry(e, w)["entry"]);
                      return json{{"written", written.size()}, {"entries", written}};
                    }),
                    "phonebook command");
  }
  if (is({"phonebook", "*", "*"})) {
    bool sim = store_is_sim(seg[1]);
    auto index = number(seg[2], 1, 65535);
    if (!index) bad("an index is a number from 1 to 65535");
    int32_t idx = static_cast<int32_t>(*index);
    need_device();
    if (m == "PUT") {
      json body = body_json(r);
      if (!exists(sim, idx)) fail(404, ctl::code::kNotFound, "no such entry (index " + std::to_string(idx) + ")");
      return start_write(entry_of(body, sim, idx));
    }
    if (m == "DELETE") {
      if (!exists(sim, idx)) fail(404, ctl::code::kNotFound, "no such entry (index " + std::to_string(idx) + ")");
      device::require_pbm_ready();
      return accepted(ops_.start(Slot::kPbm, "pbm_delete", {}, [sim, idx](const device::Waiter& w) {
                        return device::delete_entry(sim, idx, w);
                      }),
                      "phonebook command");
    }
    if (!get) return wrong_method();
    const json book = device::phonebook(!sim, sim);
    for (const json& e : book["entries"]) {
      if (e["index"] == idx && e["store"] == (sim ? "sim" : "device")) return json_response(200, e);
    }
    fail(404, ctl::code::kNotFound, "no such entry (index " + std::to_string(idx) + ")");
  }

  // ---- USSD ----
  if (is({"ussd"})) {
    if (!get) return wrong_method();
    need_device();
    return json_response(200, device::ussd_row());
  }
  if (is({"ussd", "dial"}) || is({"ussd", "answer"}) || is({"ussd", "cancel"})) {
    if (m != "POST") return wrong_method();
    int command = seg[1] == "dial" ? NUV_USSD_CMD_ORIG : seg[1] == "answer" ? NUV_USSD_CMD_ANSWER : NUV_USSD_CMD_CANCEL;
    std::string text;
    if (command != NUV_USSD_CMD_CANCEL) {
      json body = body_json(r);
      text = need_string(body, command == NUV_USSD_CMD_ORIG ? "code" : "text");
      std::string why;
      if (!ctl::check_utf8_text(text, why)) bad(why);
      if (text.empty()) bad("the USSD text must not be empty");
      if (text.size() > nuvsim::kUssdTextMax) {
        bad("USSD text too long: at most " + std::to_string(nuvsim::kUssdTextMax) + " bytes");
      }
    }
    need_device();
    device::require_ussd_listening();
    return accepted(ops_.start(Slot::kUssd, "ussd", {}, [command, text](const device::Waiter& w) {
                      return device::ussd(command, text, w);
                    }),
                    "USSD command");
  }

  // ---- WAP push, start, reset ----
  if (is({"wap", "*"})) {
    if (!get) return wrong_method();
    auto ref = number(seg[1], 0, 65535);
    if (!ref) bad("a WAP push reference is a number from 0 to 65535");
    need_device();
    std::optional<json> push = device::wap_push(static_cast<int>(*ref));
    if (!push) fail(404, ctl::code::kNotFound, "no WAP push with reference " + std::to_string(*ref));
    return json_response(200, *push);
  }
  if (is({"start"})) {
    if (m != "POST") return wrong_method();
    need_device();
    return accepted(ops_.start(Slot::kSms, "start", {}, [](const device::Waiter& w) {
                      return device::start_services(w);
                    }),
                    "SMS command");
  }
  if (is({"settings", "reset"})) {
    if (m != "POST") return wrong_method();
    need_device();
    return json_response(200, device::reset_settings());
  }

  // ---- Settings ----
  if (is({"settings"})) {
    if (get) {
      need_device();
      return json_response(200, device::settings());
    }
    if (m != "PUT" && m != "PATCH") return wrong_method();
    json body = body_json(r);
    device::SettingsChange c;
    c.sca = opt_string(body, "sca");
    if (c.sca) {
      if (c.sca->empty()) bad("the service centre address must not be empty");
      if (c.sca->size() > 31) bad("service centre address too long: at most 31 characters");
      std::string why;
      if (!ctl::check_utf8_text(*c.sca, why)) bad(why);
    }
    if (auto it = body.find("validity"); it != body.end() && !it->is_null()) {
      if (it->is_number_integer()) {
        c.validity = static_cast<int>(opt_int(body, "validity", 0, 255).value_or(0));
      } else if (it->is_string()) {
        std::string why;
        auto v = ctl::parse_validity(it->get<std::string>(), why);
        if (!v) bad(why);
        c.validity = v->code;
      } else {
        bad("\"validity\" is a code (0 to 255) or a period such as \"1d\"");
      }
    }
    if (auto it = body.find("status_reports"); it != body.end() && !it->is_null()) {
      if (!it->is_boolean()) bad("\"status_reports\" must be true or false");
      c.status_reports = it->get<bool>();
    }
    if (!c.sca && !c.validity && !c.status_reports) bad("nothing to change: give sca, validity or status_reports");
    need_device();
    device::require_sms_ready();
    return accepted(ops_.start(Slot::kSms, "settings", {}, [c](const device::Waiter& w) {
                      return device::change_settings(c, w);
                    }),
                    "SMS command");
  }
  fail(404, ctl::code::kNotFound, "no such API endpoint: " + ctl::valid_utf8(r.path.substr(0, 100)));
}

Response App::page(const Request& r) {
  if (r.method != "GET" && r.method != "HEAD") fail(405, "method_not_allowed", "the page is read with GET");
  std::string path = r.path == "/" || r.path.empty() ? "/index.html" : r.path;
  std::vector<std::string> parts = segments(path);
  if (parts.empty() || path.back() == '/') fail(404, ctl::code::kNotFound, "no such page");
  for (const std::string& p : parts) {
    bool ok = p[0] != '.' && std::all_of(p.begin(), p.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
             c == '_';
    });
    if (!ok) fail(404, ctl::code::kNotFound, "no such page");
  }
  // Each folder and the file opened without following a symbolic link.
  int dir = ::open(config_.page_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) fail(404, ctl::code::kNotFound, "no page installed");
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(dir);
    if (next < 0) fail(404, ctl::code::kNotFound, "no such page");
    dir = next;
  }
  int fd = ::openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(dir);
  if (fd < 0) fail(404, ctl::code::kNotFound, "no such page");
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > kMaxPageFile) {
    ::close(fd);
    fail(404, ctl::code::kNotFound, "no such page");
  }
  Response out;
  out.content_type = content_type_of(parts.back());
  out.body.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < out.body.size()) {
    ssize_t n = ::read(fd, out.body.data() + got, out.body.size() - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  out.body.resize(got);
  return out;
}

}  // namespace web
