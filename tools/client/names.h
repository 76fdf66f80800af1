// The words nuvctl uses for the things it shows and takes, one for each thing in every
// command: message status names, the two stores, validity periods, times, and the checks
// of the values that name them on the command line.
#ifndef NUV_TOOLS_CLIENT_NAMES_H
#define NUV_TOOLS_CLIENT_NAMES_H

#include <CLI/CLI.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

// ---- Message status ------------------------------------------------------------------
// The status codes of the simulator's model (tools/common/sim_model.h) by name: unread 1,
// read 3, sent 2, unsent 4 (also "failed"), draft 5, and "received" for unread and read
// together. A number is a status code as it is.

// The stable name of a status code for --json: unread, read, sent, unsent, draft, or
// "unknown" for a code of the service's own (the "tag" field has the number).
std::string status_code(int32_t tag);
// The same for people: "status 7" for a code of the service's own.
std::string status_name(int32_t tag);
// "unread (1), read (3), received (1 and 3), sent (2), unsent or failed (4), draft (5)"
std::string status_choices();
// The codes that `word` (a name or a number) selects; empty when it is neither.
std::vector<int32_t> status_codes_of(const std::string& word);
// Whether `tag` is one of the model's codes (1 to 5).
bool known_status(int32_t tag);
// --tag: a status name or a number.
CLI::Validator status_validator();

// ---- Stores --------------------------------------------------------------------------
// --store: "device" or "sim", the same words for messages and for the phonebook.
CLI::Validator store_validator();

// ---- Ids -----------------------------------------------------------------------------
// A number from 1 to 2147483647 ("a message id is a number from 1", with `what` =
// "a message id").
CLI::Validator number_from_one(const std::string& what);

// ---- Validity ------------------------------------------------------------------------
// The relative validity period of GSM 03.40, coded in one byte: 0 to 143 (n+1) x 5
// minutes, 144 to 167 12 hours + (n-143) x 30 minutes, 168 to 196 (n-166) days, 197 to
// 255 (n-192) weeks.
long validity_minutes(int code);
// "24 hours", "12 hours 30 minutes", "2 days", "63 weeks".
std::string validity_text(int code);
// A validity as given on the command line: a code (0 to 255) or a period such as "1d",
// "12h", "90m", "1w", "1h30m" (units m or min, h, d, w), which becomes the shortest code
// not shorter than it. `exact` tells whether the code's period is the one asked for.
struct Validity {
  int code = 0;
  bool exact = true;
};
std::optional<Validity> parse_validity(const std::string& text, std::string& why);
CLI::Validator validity_validator();

// ---- Indications ---------------------------------------------------------------------
// The event byte of an indication (the second status byte) for --json: none (the answer to
// a status request), new_message, status_report, send_finished, wap_push, or unknown.
std::string event_code(uint8_t event);
// The same for people: "none", "new message", ..., "event 9".
std::string event_name(uint8_t event);

// ---- Times ---------------------------------------------------------------------------
// A stored time stamp (Year, Month, Day, Hour, Minute, Second as digits, TimeZone as the
// signed offset in quarter hours, "+04" for UTC+01:00) in ISO 8601,
// "2026-12-24T09:47:32+01:00"; a two-digit year is taken as 20YY, an empty or unreadable
// zone leaves the offset out. nullopt when the fields are no time.
std::optional<std::string> iso_time(const std::string& year, const std::string& month,
                                    const std::string& day, const std::string& hour,
                                    const std::string& minute, const std::string& second,
                                    const std::string& zone);

}  // namespace ctl

#endif
