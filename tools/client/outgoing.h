// The checks of an outgoing message before anything is handed over, shared by nuvctl
// sms send/save and nuv-web's send and draft: the receivers (at most five, each at most
// 40 characters) and the text against what the network sends in five parts (GSM 03.38
// septets, escapes and surrogate pairs never cut) and the library's own limits, each
// failure a bad_argument that names the figures.
#ifndef NUV_TOOLS_CLIENT_OUTGOING_H
#define NUV_TOOLS_CLIENT_OUTGOING_H

#include <cstddef>
#include <string>
#include <vector>

#include "tools/common/gsm_alphabet.h"

namespace ctl {

// "1 part", "3 parts".
std::string plural(size_t n, const char* one, const char* many);
// What the text takes on the network: "12 septets in 7-bit coding, 1 part".
std::string size_text(const nuvtools::gsm::Size& s);

// The receivers joined with ";" as the message functions take them.
std::string join_receivers(const std::vector<std::string>& to);

// Checks the text against the library's limits and, for a message to send (`to_send`),
// against what the service can send in five parts; returns what it takes.
nuvtools::gsm::Size check_text(const std::string& text, const std::string& receivers, bool to_send);

}  // namespace ctl

#endif
