#include "tools/simd/program/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "tools/common/gsm_alphabet.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/plumbing/sockets.h"
#include "tools/simd/radios/radio_thread.h"
#include "tools/simd/radios/sim/sim_radio.h"
#include "tools/simd/services/wms_service.h"

namespace simd {
namespace {

using nlohmann::json;

// The answer as JSON; a detail that is not valid UTF-8 has its bad bytes replaced.
std::string answer(bool ok, const std::string& detail, bool more = false) {
  json a{{"ok", ok}, {"detail", detail}};
  if (more) a["more"] = true;
  return a.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A member of the request: its text or number, or `fallback` when it is missing or of
// another type (never an exception).
std::string text_of(const json& req, const char* key, const std::string& fallback) {
  auto it = req.find(key);
  return it != req.end() && it->is_string() ? it->get<std::string>() : fallback;
}
int64_t number_of(const json& req, const char* key, int64_t fallback) {
  auto it = req.find(key);
  return it != req.end() && it->is_number_integer() ? it->get<int64_t>() : fallback;
}

bool parse_hex(const std::string& hex, std::vector<uint8_t>& out) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string clean;
  for (char c : hex) {
    if (c != ' ' && c != ':') clean.push_back(c);
  }
  if (clean.empty() || clean.size() % 2 != 0) return false;
  for (size_t i = 0; i < clean.size(); i += 2) {
    int hi = digit(clean[i]), lo = digit(clean[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

constexpr char kOnModem[] =
    "the services run on a modem: what it receives comes from the network, not from inject";

}  // namespace

namespace {

// Acts on one request: the answer, or an empty text when `reply` answers later.
std::string act(const std::string& request, WmsService& wms, SimRadio* network, RadioPort& port,
                const ControlReply& reply) {
  json req = json::parse(request, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return answer(false, "request is no JSON object");
  std::string op = text_of(req, "op", "");
  if (op == "ping") return answer(true, "nuv-simd is running");
  if (op == "sms") {
    std::string from = text_of(req, "from", "");
    std::string text = text_of(req, "text", "");
    std::string store = text_of(req, "store", "nv");
    if (!dialable(from)) return answer(false, "the sender \"" + from + "\" is no phone number");
    if (store != "nv" && store != "sim") return answer(false, "store must be nv or sim");
    std::vector<uint16_t> units = utf8_to_units(text);
    bool seven_bit = all_seven_bit(units);
    size_t limit = seven_bit ? 765 : 400;
    if (units.empty()) return answer(false, "empty text");
    if (nuvtools::gsm::measure(units).size > limit) {
      return answer(false, "text too long for five parts: at most " + std::to_string(limit) +
                               (seven_bit ? " septets (an extension character such as { or \u20ac takes two)"
                                          : " UCS-2 units (a character above U+FFFF takes two)"));
    }
    if (network == nullptr) return answer(false, kOnModem);
    // The network hands it up on the radio's thread; the answer comes back on ours.
    auto r = std::make_shared<SimRadio::Injected>();
    bool sim = store == "sim";
    port.run([network, r, from, units, seven_bit, sim](Radio&) {
               *r = network->inject_message(from, units, seven_bit, sim);
             },
             [network, r, store, reply, &wms, &port] {
               if (!r->kept) return reply(answer(false, "the message could not be stored: " + r->why));
               if (r->stored) return reply(answer(true, "stored in " + std::to_string(r->parts) + " part(s)"));
               bool for_good = false;
               std::string why = wms.refusal(&for_good);
               if (r->taken == 0 && for_good) {
                 // Only a delete makes room: the sender is told, nothing waits.
                 int64_t id = r->id;
                 port.run([network, id](Radio&) { network->withdraw(id); });
                 return reply(answer(false, why != "the store is full" ? "not stored: " + why
                                            : store == "sim"             ? "the SIM store is full"
                                                                         : "the device store is full"));
               }
               reply(answer(true, "kept: sms.db did not take it yet (" + why + "); stored as soon as it does"));
             });
    return {};
  }
  if (op == "report") {
    std::string number = text_of(req, "number", "");
    if (!dialable(number)) return answer(false, "\"" + number + "\" is no phone number");
    if (network == nullptr) return answer(false, kOnModem);
    auto r = std::make_shared<SimRadio::Injected>();
    port.run([network, r, number](Radio&) { *r = network->inject_report(number); },
             [r, reply] {
               reply(r->kept ? answer(true, r->stored ? "status report stored"
                                                      : "status report kept; stored as soon as sms.db takes it")
                             : answer(false, "the status report could not be stored: " + r->why));
             });
    return {};
  }
  if (op == "wap") {
    std::string from = text_of(req, "from", "");
    int64_t ref = number_of(req, "ref", -1);
    int64_t segment = number_of(req, "segment", 100);
    std::vector<uint8_t> bytes;
    if (!dialable(from)) return answer(false, "the sender \"" + from + "\" is no phone number");
    if (ref < 0 || ref > 255) return answer(false, "ref must be 0 to 255");
    if (segment < 1 || segment > 399) return answer(false, "segment must be 1 to 399 bytes");
    if (!parse_hex(text_of(req, "hex", ""), bytes)) return answer(false, "hex must be pairs of hexadecimal digits");
    if (bytes.size() > 5120) return answer(false, "a WAP push holds at most 5120 bytes");
    wms.deliver_wap(
        from, static_cast<uint16_t>(ref), std::move(bytes), static_cast<size_t>(segment),
        [reply](size_t stored, size_t total) {
          reply(answer(true, std::to_string(stored) + " of " + std::to_string(total) + " segment(s) stored",
                       true));
        },
        [reply, ref](size_t n) {
          reply(n == 0 ? answer(false, "the WAP push could not be stored")
                       : answer(true, "stored in " + std::to_string(n) + " segment(s) under reference " +
                                          std::to_string(ref)));
        });
    return {};
  }
  return answer(false, "unknown op \"" + op + "\"");
}

}  // namespace

void handle_control(const std::string& request, WmsService& wms, SimRadio* network,
                    RadioPort& port, const ControlReply& reply) {
  std::string now;
  try {
    now = act(request, wms, network, port, reply);
  } catch (const std::exception& e) {
    say("control: request not carried out: %s", e.what());
    now = answer(false, std::string("request not carried out: ") + e.what());
  } catch (...) {
    say("control: request not carried out");
    now = answer(false, "request not carried out");
  }
  if (!now.empty()) reply(now);
}

bool send_control(const std::string& root, const std::string& request, int timeout_ms,
                  std::string& reply, std::string& error) {
  std::string reply_path = root + nuvsim::kSocketDir + "/.inject-" + std::to_string(::getpid());
  DatagramSocket own;
  if (!own.bind(reply_path, error)) return false;
  sockaddr_un to{};
  if (!socket_address(root + nuvsim::kControlSocket, to)) {
    error = "socket path too long";
    return false;
  }
  if (::sendto(own.fd(), request.data(), request.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&to), sizeof to) != static_cast<ssize_t>(request.size())) {
    error = "no simulator is running under " + root + " (" + std::strerror(errno) + ")";
    return false;
  }
  for (;;) {
    pollfd p{own.fd(), POLLIN, 0};
    if (::poll(&p, 1, timeout_ms) <= 0) {
      error = "the simulator under " + root + " did not answer";
      return false;
    }
    Datagram d;
    if (!own.receive(65536, d)) {
      error = "no answer";
      return false;
    }
    reply.assign(d.bytes.begin(), d.bytes.end());
    // A progress answer: the work goes on, and so does the wait.
    json a = json::parse(reply, nullptr, false);
    if (!a.is_object() || !a.contains("more")) return true;
  }
}

}  // namespace simd
