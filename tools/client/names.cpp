/*
 * Translates between the numbers the service stores and the words a user types or reads, in both
 * directions. Typed words are lowercased and matched or parsed by plain functions; the CLI11
 * validators wrap those functions or the same helpers and answer an empty string for a good value,
 * else the error text. Numbers become a fixed code for JSON and, built on it, a looser wording for
 * people. Validity goes both ways through validity_minutes, so parsing and display cannot
 * disagree. Nothing here keeps state beyond constant tables.
 */
#include "tools/client/names.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "tools/common/sim_model.h"

namespace ctl {
namespace {

// One accepted word and the status codes it selects. A word may stand for several codes, and two
// words may share one, as "unsent" and "failed" do.
struct StatusWord {
  const char* name;
  std::vector<int32_t> tags;
};

const std::vector<StatusWord>& status_words() {
  static const std::vector<StatusWord> words{
      {"unread", {nuvsim::kTagUnread}},
      {"read", {nuvsim::kTagRead}},
      {"received", {nuvsim::kTagUnread, nuvsim::kTagRead}},
      {"sent", {nuvsim::kTagSent}},
      {"unsent", {nuvsim::kTagNotSent}},
      {"failed", {nuvsim::kTagNotSent}},
      {"draft", {nuvsim::kTagDraft}},
  };
  return words;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
  // can hold for non-ASCII bytes.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A whole decimal number without sign or blanks, at most `max`.
std::optional<long> whole_number(const std::string& text, long max) {
  // Leading zeros count towards the ten characters, so "00000000001" is refused although its value
  // is 1.
  if (text.empty() || text.size() > 10) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  long v = std::strtol(text.c_str(), nullptr, 10);
  if (v > max) return std::nullopt;
  return v;
}

// "'text'" for a message, cut when long.
std::string in_quotes(const std::string& text) {
  return "'" + (text.size() > 40 ? text.substr(0, 40) + "..." : text) + "'";
}

std::string plural(long n, const char* unit) {
  return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
}

bool digits(const std::string& s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string two(int v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02d", v);
  return b;
}

}  // namespace

std::string status_code(int32_t tag) {
  switch (tag) {
    case nuvsim::kTagUnread: return "unread";
    case nuvsim::kTagRead: return "read";
    case nuvsim::kTagSent: return "sent";
    case nuvsim::kTagNotSent: return "unsent";
    case nuvsim::kTagDraft: return "draft";
    default: return "unknown";
  }
}

std::string status_name(int32_t tag) {
  // Falls back to the number because status_code gives the same "unknown" for every code outside
  // the model.
  return known_status(tag) ? status_code(tag) : "status " + std::to_string(tag);
}

// A range check, so it holds only while the model's codes stay consecutive from unread to draft.
bool known_status(int32_t tag) { return tag >= nuvsim::kTagUnread && tag <= nuvsim::kTagDraft; }

std::string status_choices() {
  return "unread (1), read (3), received (1 and 3), sent (2), unsent or failed (4), draft (5)";
}

std::vector<int32_t> status_codes_of(const std::string& word) {
  std::string w = lower(word);
  for (const StatusWord& s : status_words()) {
    if (w == s.name) return s.tags;
  }
  // Any number passes, also one outside the model: "7" gives {7}, so messages with a code of the
  // service's own can be selected.
  if (std::optional<long> n = whole_number(word, INT32_MAX)) return {static_cast<int32_t>(*n)};
  return {};
}

CLI::Validator status_validator() {
  CLI::Validator v(
      [](std::string& text) -> std::string {
        // The text is left as typed, so the value still has to go through status_codes_of to
        // become codes.
        if (!status_codes_of(text).empty()) return {};
        return "unknown status " + in_quotes(text) + ": give " + status_choices();
      },
      "{unread,read,received,sent,unsent,failed,draft}");
  return v;
}

CLI::Validator store_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string w = lower(text);
        if (w == "device" || w == "sim") {
          // Validators may rewrite their argument: "SIM" is stored as "sim", and later code can
          // compare with the lowercase word alone.
          text = w;
          return {};
        }
        return "unknown store " + in_quotes(text) + ": give device (the device's own memory) or sim";
      },
      "{device,sim}");
}

CLI::Validator number_from_one(const std::string& what) {
  return CLI::Validator(
      [what](std::string& text) -> std::string {
        std::optional<long> n = whole_number(text, INT32_MAX);
        if (n && *n >= 1) return {};
        return what + " is a number from 1, not " + in_quotes(text);
      },
      "");
}

long validity_minutes(int code) {
  // The steps meet without a gap: code 143 is 720 minutes, 144 is 750, 167 is 1440, 168 is 2880 (2
  // days), 196 is 30 days and 197 is 5 weeks.
  if (code <= 143) return (code + 1) * 5L;
  if (code <= 167) return 12 * 60L + (code - 143) * 30L;
  if (code <= 196) return (code - 166) * 24 * 60L;
  return (code - 192) * 7 * 24 * 60L;
}

std::string validity_text(int code) {
  long m = validity_minutes(code);
  // The unit follows the code's range, not the size of the period: code 167 reads "24 hours", code
  // 168 "2 days".
  if (code >= 197) return plural(m / (7 * 24 * 60), "week");
  if (code >= 168) return plural(m / (24 * 60), "day");
  if (m < 60) return plural(m, "minute");
  std::string t = plural(m / 60, "hour");
  if (m % 60 != 0) t += " " + plural(m % 60, "minute");
  return t;
}

std::optional<Validity> parse_validity(const std::string& text, std::string& why) {
  // A bare number is a code, never minutes: "30" is code 30, which is 155 minutes, while "30m" is
  // half an hour.
  if (std::optional<long> code = whole_number(text, 255)) return Validity{static_cast<int>(*code), true};
  // A period: pairs of a number and a unit.
  std::string t = lower(text);
  long minutes = 0;
  size_t i = 0;
  bool any = false;
  while (i < t.size()) {
    size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    if (i == start || i - start > 6) break;
    long n = std::strtol(t.substr(start, i - start).c_str(), nullptr, 10);
    size_t u = i;
    while (i < t.size() && t[i] >= 'a' && t[i] <= 'z') ++i;
    std::string unit = t.substr(u, i - u);
    long per;
    if (unit == "m" || unit == "min" || unit == "mins" || unit == "minute" || unit == "minutes") {
      per = 1;
    } else if (unit == "h" || unit == "hour" || unit == "hours") {
      per = 60;
    } else if (unit == "d" || unit == "day" || unit == "days") {
      per = 24 * 60;
    } else if (unit == "w" || unit == "week" || unit == "weeks") {
      per = 7 * 24 * 60;
    } else {
      // Clears what earlier pairs set. In "1h5x" the scan has already reached the end of the text,
      // so only this flag gets it refused.
      any = false;
      break;
    }
    // Pairs add up in whatever order they come: "1h30m" and "30m1h" both give 90.
    minutes += n * per;
    any = true;
  }
  if (!any || i != t.size()) {
    why = in_quotes(text) + " is neither a validity code (0 to 255) nor a period such as 30m, 12h, 1d, 1w or 1h30m";
    return std::nullopt;
  }
  // Reached by a well-formed period of nothing, such as "0h".
  if (minutes <= 0) {
    why = in_quotes(text) + " is no period: a validity is at least 5 minutes";
    return std::nullopt;
  }
  for (int code = 0; code <= 255; ++code) {
    // Periods grow with the code, so the first one long enough is the shortest. "1h30m" gives code
    // 17, exactly 90 minutes; "25h" (1500 minutes) gives code 168, 2 days, with `exact` false.
    if (validity_minutes(code) >= minutes) return Validity{code, validity_minutes(code) == minutes};
  }
  why = in_quotes(text) + " is longer than the longest validity, 63 weeks (code 255)";
  return std::nullopt;
}

CLI::Validator validity_validator() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        std::string why;
        return parse_validity(text, why) ? std::string() : why;
      },
      "CODE|PERIOD");
}

std::string event_code(uint8_t event) {
  switch (event) {
    case nuvsim::kIndNone: return "none";
    case nuvsim::kIndNewMessage: return "new_message";
    case nuvsim::kIndStatusReport: return "status_report";
    case nuvsim::kIndSendDone: return "send_finished";
    case nuvsim::kIndWapPush: return "wap_push";
    default: return "unknown";
  }
}

std::string event_name(uint8_t event) {
  if (event > nuvsim::kIndWapPush) return "event " + std::to_string(event);
  std::string name = event_code(event);
  for (char& c : name) {
    if (c == '_') c = ' ';
  }
  // WAP push is worded apart to keep its capitals; the others only swap underscores for blanks.
  return event == nuvsim::kIndWapPush ? "WAP push" : name;
}

std::optional<std::string> iso_time(const std::string& year, const std::string& month,
                                    const std::string& day, const std::string& hour,
                                    const std::string& minute, const std::string& second,
                                    const std::string& zone) {
  // Checking digits and lengths first keeps signs, blanks and overlong numbers away from atoi,
  // which would not report them.
  if (!(digits(year, 4, 4) || digits(year, 2, 2)) || !digits(month, 1, 2) || !digits(day, 1, 2) ||
      !digits(hour, 1, 2) || !digits(minute, 1, 2) || !digits(second, 1, 2)) {
    return std::nullopt;
  }
  int y = std::atoi(year.c_str()) + (year.size() == 2 ? 2000 : 0);
  int mo = std::atoi(month.c_str()), d = std::atoi(day.c_str());
  int h = std::atoi(hour.c_str()), mi = std::atoi(minute.c_str()), s = std::atoi(second.c_str());
  static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested before it indexes kDays. February has 29 days there; the leap year test
  // below settles the 29th.
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || s > 59) return std::nullopt;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (mo == 2 && d == 29 && !leap) return std::nullopt;
  std::string t = std::to_string(y) + "-" + two(mo) + "-" + two(d) + "T" + two(h) + ":" + two(mi) + ":" + two(s);
  // The zone: a sign (none is +) and quarter hours, at most 14 hours either way.
  std::string z = zone;
  bool minus = !z.empty() && z[0] == '-';
  if (!z.empty() && (z[0] == '+' || z[0] == '-')) z = z.substr(1);
  // A zone that fails here or exceeds 56 quarters only drops the offset; the time itself is still
  // returned.
  if (digits(z, 1, 2)) {
    int quarters = std::atoi(z.c_str());
    if (quarters <= 56) {
      int offset = quarters * 15;
      // "-14" is 210 minutes and gives "-03:30"; a zero offset is written "+00:00" even when the
      // zone was "-00".
      t += std::string(minus && offset > 0 ? "-" : "+") + two(offset / 60) + ":" + two(offset % 60);
    }
  }
  return t;
}

}  // namespace ctl
