#include "tools/simd/program/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "tools/common/gsm_alphabet.h"
#include "tools/common/sim_model.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/plumbing/scheduler.h"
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

// A WAP push handed to the simulated network, followed until the device took all of it
// (or left it waiting): a progress answer about once a second meanwhile, then the final
// one.
class WapFollow : public std::enable_shared_from_this<WapFollow> {
 public:
  WapFollow(WmsService& wms, SimRadio& network, RadioPort& port, Scheduler& scheduler,
            ControlReply reply, std::string from, uint8_t ref)
      : wms_(wms), network_(network), port_(port), scheduler_(scheduler), reply_(std::move(reply)),
        from_(std::move(from)), ref_(ref), told_(Real::now()) {}

  void start(std::vector<uint8_t> bytes, size_t segment) {
    auto self = shared_from_this();
    auto r = std::make_shared<SimRadio::Injected>();
    port_.run([this, self, r, bytes = std::move(bytes), segment](Radio&) {
                *r = network_.inject_wap(from_, ref_, bytes, segment);
              },
              [this, self, r] {
                if (!r->kept) return reply_(answer(false, "the WAP push could not be stored: " + r->why));
                parts_ = r->parts;
                id_ = r->id;
                look(*r);
              });
  }

 private:
  using Real = std::chrono::steady_clock;
  // How often the network is asked how far the push came.
  static constexpr int kLookEveryMs = 50;

  void look(const SimRadio::Injected& r) {
    if (r.stored) {
      uint16_t stored = ref_;
      bool told = wms_.wap_stored_under(from_, ref_, static_cast<int>(parts_), stored);
      return reply_(answer(true, "stored in " + std::to_string(parts_) + " segment(s)" +
                                     (told ? " under reference " + std::to_string(stored) : std::string())));
    }
    if (r.waiting) {
      bool for_good = false;
      std::string why = wms_.refusal(&for_good);
      if (why.empty()) why = "the device did not take it";
      if (r.taken == 0 && for_good) {
        // Only a delete makes room: the sender is told, nothing waits.
        const int64_t id = r.id;
        SimRadio* network = &network_;
        port_.run([network, id](Radio&) { network->withdraw(id); });
        return reply_(answer(false, "the WAP push could not be stored: " + why));
      }
      return reply_(answer(true, "kept: " + std::to_string(r.taken) + " of " + std::to_string(parts_) +
                                     " segment(s) stored, sms.db did not take the next yet (" + why +
                                     "); stored as soon as it does"));
    }
    if (Real::now() - told_ >= std::chrono::seconds(1)) {
      told_ = Real::now();
      reply_(answer(true, std::to_string(r.taken) + " of " + std::to_string(parts_) + " segment(s) stored", true));
    }
    auto self = shared_from_this();
    scheduler_.after(kLookEveryMs, [this, self] {
      auto now = std::make_shared<SimRadio::Injected>();
      port_.run([this, self, now](Radio&) { *now = network_.delivery(id_); },
                [this, self, now] {
                  now->parts = parts_;
                  look(*now);
                });
    });
  }

  WmsService& wms_;
  SimRadio& network_;
  RadioPort& port_;
  Scheduler& scheduler_;
  ControlReply reply_;
  const std::string from_;
  const uint8_t ref_;
  size_t parts_ = 0;
  int64_t id_ = 0;  // the delivery in the network's queue
  Real::time_point told_;
};

}  // namespace

namespace {

// Acts on one request: the answer, or an empty text when `reply` answers later.
std::string act(const std::string& request, WmsService& wms, SimRadio* network, RadioPort& port,
                Scheduler& scheduler, const ControlReply& reply) {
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
    const size_t most = SimRadio::kMostWapSegments;
    if ((bytes.size() + static_cast<size_t>(segment) - 1) / static_cast<size_t>(segment) > most) {
      // The concatenation header counts the segments in one byte.
      return answer(false, "a WAP push travels in at most " + std::to_string(most) + " segments: " +
                               std::to_string(bytes.size()) + " bytes need a segment of " +
                               std::to_string((bytes.size() + most - 1) / most) + " bytes or more");
    }
    if (network == nullptr) return answer(false, kOnModem);
    // The network hands the segments up as the parts of any message, a slice at a time;
    // the answer comes once the device took them all.
    auto follow = std::make_shared<WapFollow>(wms, *network, port, scheduler, reply, from,
                                              static_cast<uint8_t>(ref));
    follow->start(std::move(bytes), static_cast<size_t>(segment));
    return {};
  }
  return answer(false, "unknown op \"" + op + "\"");
}

}  // namespace

void handle_control(const std::string& request, WmsService& wms, SimRadio* network,
                    RadioPort& port, Scheduler& scheduler, const ControlReply& reply) {
  std::string now;
  try {
    now = act(request, wms, network, port, scheduler, reply);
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
  // The service may run as another user of its group: it must be able to answer, whatever
  // this process's umask. (The sockets' folder gives the socket the service's group.)
  if (::chmod(reply_path.c_str(), 0660) != 0) {
    error = "chmod " + reply_path + ": " + std::strerror(errno);
    return false;
  }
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
