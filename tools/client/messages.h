// The stored messages as nuvctl reads them: an index of every row of sms (one query
// through nuv_wms_db_open_exec_sql), the list readers (255 records a call, by status
// code) for the first messages of each status, and the reader by id for the rest. No
// buffer handed to the library can be overrun, whatever sms.db holds.
#ifndef NUV_TOOLS_CLIENT_MESSAGES_H
#define NUV_TOOLS_CLIENT_MESSAGES_H

#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

// One row of sms as the index sees it.
struct IndexRow {
  int32_t id = 0;
  int32_t tag = 0;
  int32_t store = 0;
  int32_t cc_total = 0;
  int32_t new_msg = 0;
  int parts_stored = 0;  // parts 1 to min(Cc_Total, 5) whose own text (Content<k>) is there
  std::vector<int> parts_present;  // their numbers, ascending
};

// Every row of sms in ascending id; nullopt when sms.db cannot be read now (busy past the
// library's one retry, broken, or without the sms table).
std::optional<std::vector<IndexRow>> read_index();

// The list readers treat the status codes 1 and 3 as one group.
inline int32_t tag_group(int32_t tag) { return tag == 3 ? 1 : tag; }

struct Message {
  int32_t id = 0;
  int32_t store = 0;
  int32_t tag = 0;
  std::string number;
  std::string time;                    // as stored: "2026-12-24 09:47:32 +04"
  std::optional<std::string> iso_time; // the same in ISO 8601, when it is a time
  int32_t cc_ref = 0;
  int32_t cc_total = 0;
  int32_t dcs = 0;
  std::string text;          // valid UTF-8
  bool parts_known = false;  // whether the index told how many parts are stored
  int parts_received = 1;
  int parts_expected = 1;
  std::vector<int> parts_present;  // with parts missing: the numbers of those there
  // With parts missing: the parts there in order, each missing one marked "[part 2
  // missing]", for plain output (`text` is the library's join of the parts there).
  std::string text_with_gaps;
  // The coding of what arrived, from the data coding scheme: 8-bit data (each byte
  // stored as one unit 0x00XX) or a text; a flash (class 0) message.
  bool is_data() const { return (dcs & 0x0C) == 0x04; }
  bool is_flash() const { return (dcs & 0x10) != 0 && (dcs & 0x03) == 0; }
  const char* coding() const { return is_data() ? "data" : (dcs & 0x0C) == 0x08 ? "ucs2" : "gsm7"; }
  // The bytes of a data message in hexadecimal ("0a0b...").
  std::string data_hex() const;
  // The text for plain output: "data: 0a0b..." for data, the parts with their gaps
  // marked, else the text.
  std::string shown_text() const;
  bool complete() const { return parts_received >= parts_expected; }

  nlohmann::json to_json() const;
  // The numbers of the parts there: [1, 3]; every one from 1 when none is missing.
  nlohmann::json parts_present_json() const;
  // The time for people: "2026-12-24 09:47:32+01:00", else as stored.
  std::string time_text() const;
  // "1", "3", "2/3, incomplete".
  std::string parts_text() const;
};

struct Listing {
  std::vector<Message> messages;  // ascending id
  bool complete = true;
  size_t missing = 0;             // rows that could not be read (when the index was read)
  std::string why;                // when not complete
  // {"messages": [...], "complete": ..., and "missing", "incomplete_reason" when cut}
  nlohmann::json to_json() const;
  // The stderr line for a cut listing (empty when complete).
  std::string cut_line() const;
};

// The messages whose index rows `wanted` selects. Without an index (sms.db busy) the list
// readers of `fallback_tags` are read once each, and the listing is marked cut.
Listing read_messages(const std::function<bool(const IndexRow&)>& wanted,
                      const std::vector<int32_t>& fallback_tags);

// The message with `id`, or nullopt when there is none (or it cannot be read within a
// few seconds).
std::optional<Message> read_message(int32_t id);

// Whether a message with `id` is stored: the index decides; without one, the reader by id.
bool message_exists(int32_t id);

}  // namespace ctl

#endif
