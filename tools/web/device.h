// What nuv-web reads from the device and hands to its services, on the library's exported
// functions and the client layer it shares with nuvctl. Every function throws a
// ctl::Failure (its code the API's error code) when it cannot do what it is asked.
#ifndef NUV_TOOLS_WEB_DEVICE_H
#define NUV_TOOLS_WEB_DEVICE_H

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace web::device {

using nlohmann::json;

// ---- Reads (any thread) ----------------------------------------------------------------
// nuvctl status's JSON (the client layer's builder) with the server's own indication
// block.
json status(const json& indications);
// The messages of `store` (2 SIM, 3 device, 0 both) with one of `tags` (empty: any),
// newest first, `offset` and `limit` of them: {"messages", "total", "offset", "limit",
// "complete", and "missing", "incomplete_reason" when the listing was cut}.
json messages(int32_t store, const std::vector<int32_t>& tags, size_t offset, size_t limit);
// One message with its parts; nullopt when there is none.
std::optional<json> message(int32_t id);
// Whether each id names a stored message; the ids that do not.
std::vector<int32_t> missing_messages(const std::vector<int32_t>& ids);
// Marks an unread message read (command 103, no outcome flag: the message tells), waiting
// briefly for the change: nuvctl sms tag's JSON.
json mark_read(int32_t id);
// Fetches (and so removes from sms.db) the delivery reports the service stored.
json fetch_reports();
// {"entries"} of the device (`device`) and the SIM (`sim`), with "complete": false and
// "incomplete_reason" while the modem's SIM phonebook is still being read.
json phonebook(bool device, bool sim);
// The SIM's limits and the device phonebook's capacity (nuvctl pbm limits).
json phonebook_limits();
// The USSD row (nuvctl ussd show).
json ussd_row();
// The settings (nuvctl sms settings).
json settings();

// The joined bytes of the WAP push `ref` (nuvctl wap show); nullopt when there is none.
std::optional<json> wap_push(int ref);
// Resets the settings in sms.db (validity 255, status reports off): nuvctl sms reset.
json reset_settings();

// ---- Checks before a command is accepted (request thread) -------------------------------
void require_sms_ready();
void require_pbm_ready();
void require_ussd_listening();
// The receivers joined with ";" after the client layer's rules (at most 5, each 1 to 40
// characters), each a number ("+" and digits, * and #).
std::string join_receivers(const std::vector<std::string>& to, bool need_one);
// The client layer's check of the text (five parts of GSM 03.38 septets or UCS-2 units,
// the library's limits): bad_argument naming the figures, else what the text takes
// ({"coding", "size", "parts"}).
json check_text(const std::string& text, const std::string& receivers, bool to_send);

struct Entry {
  bool sim = false;
  int32_t index = 0;  // 0: the first free slot
  std::string name, number, email, second_name, groups;
  std::vector<std::string> additional;
  int32_t type = 129;
};
// Checks an entry against its phonebook's limits (the SIM's name rule).
void check_entry(const Entry& e);

// ---- Commands (an operation's worker; the caller holds the service's slot) ---------------
// Each hands the command over under nuvctl's CommandLock and waits for the library's
// outcome, calling `wake_wait` between polls (it returns early on an indication). The
// result is the operation's outcome fields.
using Waiter = std::function<void(int poll_ms)>;
json send(const std::string& text, const std::string& receivers, const Waiter& wait, bool save);
json delete_messages(const std::vector<int32_t>& ids, const Waiter& wait);
json write_entry(const Entry& e, const Waiter& wait);
json delete_entry(bool sim, int32_t index, const Waiter& wait);
json ussd(int command, const std::string& text, const Waiter& wait);  // 1 dial, 2 answer, 5 cancel
struct SettingsChange {
  std::optional<std::string> sca;
  std::optional<int> validity;
  std::optional<bool> status_reports;
};
json change_settings(const SettingsChange& c, const Waiter& wait);
// The start commands of the SMS service and the phonebook, then their readiness.
json start_services(const Waiter& wait);

// Polls `done` through `wait` until it holds or `limit_ms` passed.
bool wait_until(const std::function<bool()>& done, const Waiter& wait, int limit_ms);

}  // namespace web::device

#endif
