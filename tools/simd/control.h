// The simulator's control socket: `nuv-simd inject ...` hands it inbound traffic (a
// received message, a status report, a WAP push) as one JSON datagram and gets one JSON
// answer back, {"ok": true|false, "detail": "..."}.
//
// Requests:
//   {"op":"ping"}
//   {"op":"sms","from":"+4917012345","text":"UTF-8 text","store":"nv"|"sim"}
//   {"op":"report","number":"+4917012345"}
//   {"op":"wap","from":"+4917012345","ref":7,"hex":"0A0B0C...","segment":100}
#ifndef NUV_TOOLS_SIMD_CONTROL_H
#define NUV_TOOLS_SIMD_CONTROL_H

#include <string>

#include "tools/simd/network.h"

namespace simd {

class WmsService;

// Acts on one request and returns the JSON answer.
std::string handle_control(const std::string& request, WmsService& wms, const Settings& settings);

// Sends `request` to the control socket of the simulator under `root` and waits up to
// `timeout_ms` for its answer. Returns the answer, or sets `error`.
bool send_control(const std::string& root, const std::string& request, int timeout_ms,
                  std::string& answer, std::string& error);

}  // namespace simd

#endif
