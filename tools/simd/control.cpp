/*
 * Turns one JSON request into a call on the simulator's WmsService and the outcome into an
 * ok/detail answer, and holds the client side that sends such a request. handle_control() checks a
 * request's arguments before it touches the service, so a refused request changes nothing there.
 * send_control() first binds a socket of its own under the root, which gives the simulator an
 * address to answer to, then sends and waits.
 */
#include "tools/simd/control.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "tools/common/sim_model.h"
#include "tools/simd/sockets.h"
#include "tools/simd/wms_service.h"

namespace simd {
namespace {

using nlohmann::json;

// Built through json rather than by joining strings, so that quotes in a sender or op repeated in
// detail are escaped.
std::string answer(bool ok, const std::string& detail) {
  return json{{"ok", ok}, {"detail", detail}}.dump();
}

// Spaces and colons are dropped before pairing, so "0A:0b 0C" and "0A0B0C" both give 10, 11, 12.
// Empty input or an odd number of digits is refused before out is touched; a bad digit is found
// only on the way, so out may then hold the bytes before it.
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

}  // namespace

std::string handle_control(const std::string& request, WmsService& wms, const Settings& settings) {
  // With false as the third argument a syntax error gives a discarded value instead of an
  // exception.
  json req = json::parse(request, nullptr, false);
  if (req.is_discarded() || !req.is_object()) return answer(false, "request is no JSON object");
  std::string op = req.value("op", "");
  if (op == "ping") return answer(true, "nuv-simd is running");
  if (op == "sms") {
    std::string from = req.value("from", "");
    std::string text = req.value("text", "");
    std::string store = req.value("store", "nv");
    if (!dialable(from)) return answer(false, "the sender \"" + from + "\" is no phone number");
    if (store != "nv" && store != "sim") return answer(false, "store must be nv or sim");
    std::vector<uint16_t> units = utf8_to_units(text);
    bool seven_bit = all_seven_bit(units);
    // The limit counts 16-bit units: 765 is five parts of 153 for 7-bit text.
    size_t limit = seven_bit ? 765 : 400;
    if (units.empty()) return answer(false, "empty text");
    if (units.size() > limit) {
      return answer(false, "text too long for five parts: at most " + std::to_string(limit) +
                               (seven_bit ? " 7-bit" : " UCS-2") + " characters");
    }
    StoreResult r = wms.deliver(from, units, seven_bit,
                                store == "sim" ? nuvsim::kStoreSim : nuvsim::kStoreNv);
    if (r.code == 2) return answer(false, "the " + store + " store is full");
    // Answered with ok true: the message is held, so the sender need not send it again.
    if (r.code == 3) return answer(true, "kept: sms.db did not take it yet; stored as soon as it does");
    if (r.code != 0) return answer(false, "the message could not be stored");
    return answer(true, "stored in " + std::to_string(r.parts) + " part(s)");
  }
  if (op == "report") {
    std::string number = req.value("number", "");
    if (!dialable(number)) return answer(false, "\"" + number + "\" is no phone number");
    return wms.deliver_report(number) ? answer(true, "status report stored")
                                      : answer(false, "the status report could not be stored");
  }
  if (op == "wap") {
    std::string from = req.value("from", "");
    // A missing ref becomes -1 and fails the range check below, so the caller has to name one;
    // segment falls back to 100.
    int ref = req.value("ref", -1);
    int segment = req.value("segment", 100);
    std::vector<uint8_t> bytes;
    if (!dialable(from)) return answer(false, "the sender \"" + from + "\" is no phone number");
    if (ref < 0 || ref > 255) return answer(false, "ref must be 0 to 255");
    if (segment < 1 || segment > 399) return answer(false, "segment must be 1 to 399 bytes");
    if (!parse_hex(req.value("hex", ""), bytes)) return answer(false, "hex must be pairs of hexadecimal digits");
    if (bytes.size() > 5120) return answer(false, "a WAP push holds at most 5120 bytes");
    size_t n = wms.deliver_wap(from, static_cast<uint16_t>(ref), bytes, static_cast<size_t>(segment));
    // parse_hex() has ruled out an empty push, so zero segments can only mean a failure.
    if (n == 0) return answer(false, "the WAP push could not be stored");
    return answer(true, "stored in " + std::to_string(n) + " segment(s) under reference " +
                            std::to_string(ref));
  }
  (void)settings;
  return answer(false, "unknown op \"" + op + "\"");
}

bool send_control(const std::string& root, const std::string& request, int timeout_ms,
                  std::string& reply, std::string& error) {
  // The process number keeps two senders running at once from binding the same reply path.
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
  pollfd p{own.fd(), POLLIN, 0};
  // Zero is a time-out and a negative value an error; both end the wait.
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
  return true;
}

}  // namespace simd
