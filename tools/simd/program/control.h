// The simulator's control socket: `nuv-simd inject ...` hands it inbound traffic (a
// received message, a status report, a WAP push) as one JSON datagram and gets one JSON
// answer back, {"ok": true|false, "detail": "..."}.
//
// Requests:
//   {"op":"ping"}
//   {"op":"sms","from":"+4917012345","text":"UTF-8 text","store":"nv"|"sim"}
//   {"op":"report","number":"+4917012345"}
//   {"op":"wap","from":"+4917012345","ref":7,"hex":"0A0B0C...","segment":100}
// A WAP push is stored a few segments at a time between the services' work; while it is
// stored, progress answers {"ok": true, "more": true, "detail": "..."} come about once a
// second, and the final answer follows when the last segment is stored.
#ifndef NUV_TOOLS_SIMD_PROGRAM_CONTROL_H
#define NUV_TOOLS_SIMD_PROGRAM_CONTROL_H

#include <functional>
#include <string>

#include "tools/simd/plumbing/settings.h"
#include "tools/simd/plumbing/text.h"

namespace simd {

class RadioPort;
class SimRadio;
class WmsService;

// Sends one answer (JSON) to the requester.
using ControlReply = std::function<void(const std::string&)>;

// Acts on one request and answers it through `reply`, at once or later. A received
// message or status report is handed to the simulated network `network` on the radio's
// thread (through `port`), which hands it up to the services as it does everything it
// delivers (null: the services run on a modem, and such requests are refused). It never
// throws: a request that cannot be carried out is answered with ok false.
void handle_control(const std::string& request, WmsService& wms, SimRadio* network,
                    RadioPort& port, const ControlReply& reply);

// Sends `request` to the control socket of the simulator under `root` and waits for its
// final answer, at most `timeout_ms` without any answer (progress answers restart the
// wait). Returns the answer, or sets `error`.
bool send_control(const std::string& root, const std::string& request, int timeout_ms,
                  std::string& answer, std::string& error);

}  // namespace simd

#endif
