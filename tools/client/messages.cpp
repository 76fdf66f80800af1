#include "tools/client/messages.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <new>
#include <set>

#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tools/common/sim_model.h"
#include "tools/common/utf8.h"
#include "tools/client/io.h"
#include "tools/client/names.h"
#include "tools/client/text.h"

namespace ctl {
namespace {

using nlohmann::json;

// The multi-part row keeps at most five parts (Content1 to Content5).
constexpr int kStoredParts = 5;

int32_t to_int(const char* v) { return v != nullptr ? static_cast<int32_t>(std::strtol(v, nullptr, 10)) : 0; }

struct IndexQuery {
  std::vector<IndexRow> rows;
};

int on_index_row(void* ctx, int n, char** value, char**) {
  if (n < 10) return 1;
  IndexRow r;
  r.id = to_int(value[0]);
  r.tag = to_int(value[1]);
  r.store = to_int(value[2]);
  r.cc_total = to_int(value[3]);
  r.new_msg = to_int(value[4]);
  int parts = std::min(std::max(r.cc_total, 1), kStoredParts);
  for (int k = 0; k < parts; ++k) {
    if (to_int(value[5 + k]) == 0) continue;
    ++r.parts_stored;
    r.parts_present.push_back(k + 1);
  }
  static_cast<IndexQuery*>(ctx)->rows.push_back(r);
  return 0;
}

int on_table_row(void* ctx, int, char**, char**) {
  *static_cast<bool*>(ctx) = true;
  return 0;
}

std::string time_of(const char* y, const char* mo, const char* d, const char* h, const char* mi,
                    const char* s, const char* z) {
  return std::string(y) + "-" + mo + "-" + d + " " + h + ":" + mi + ":" + s + " " + z;
}

template <typename Record>
Message from_record(const Record& r) {
  Message m;
  m.id = r.id;
  m.store = r.mem_store;
  m.tag = r.tag;
  m.number = field(r.number);
  m.time = time_of(field(r.year).c_str(), field(r.month).c_str(), field(r.day).c_str(),
                   field(r.hour).c_str(), field(r.minute).c_str(), field(r.second).c_str(),
                   field(r.time_zone).c_str());
  m.iso_time = iso_time(field(r.year), field(r.month), field(r.day), field(r.hour), field(r.minute),
                        field(r.second), field(r.time_zone));
  m.cc_ref = r.cc_ref;
  m.cc_total = r.cc_total;
  m.dcs = r.dcs;
  m.text = stored_text_to_utf8(r.content, sizeof r.content);
  m.parts_expected = std::max<int>(r.cc_total, 1);
  m.parts_received = m.parts_expected;
  return m;
}

int on_parts_row(void* ctx, int n, char** value, char**) {
  auto* parts = static_cast<std::vector<std::optional<std::string>>*>(ctx);
  parts->clear();
  for (int k = 0; k < n; ++k) {
    parts->push_back(value[k] != nullptr ? std::optional<std::string>(value[k]) : std::nullopt);
  }
  return 0;
}

void apply_parts(Message& m, const IndexRow& row) {
  m.parts_known = true;
  m.parts_expected = std::max(row.cc_total, 1);
  // A row without the texts of its parts was stored whole.
  m.parts_received = row.parts_stored > 0 ? row.parts_stored : m.parts_expected;
  if (row.parts_stored == 0 || m.complete()) return;
  m.parts_present = row.parts_present;
  // The parts' own texts, to show where the missing ones belong. The id is the index's
  // own integer.
  std::vector<std::optional<std::string>> parts;
  const std::string sql = "SELECT Content1, Content2, Content3, Content4, Content5 FROM sms WHERE Id = " +
                          std::to_string(row.id);
  if (nuv_wms_db_open_exec_sql(sql.c_str(), on_parts_row, &parts) != 0 || parts.size() != kStoredParts) return;
  std::string t;
  for (int k = 1; k <= m.parts_expected; ++k) {
    const std::optional<std::string>& part = k <= kStoredParts ? parts[static_cast<size_t>(k - 1)] : std::nullopt;
    if (part) {
      t += stored_text_to_utf8(part->c_str(), part->size());
    } else {
      t += "[part " + std::to_string(k) + " missing]";
    }
  }
  m.text_with_gaps = t;
}

// The row `id` through the reader by id; the text joined from the parts where that is
// longer than the stored text the reader returns (cut at 799 digits).
std::optional<Message> read_by_id(int32_t id) {
  SmsRecord r{};
  r.id = -1;
  // A busy database reads as no row: the record stays as it was.
  if (nuv_wms_db_get_sms_data_by_id(id, &r) != 1 || r.id != id) return std::nullopt;
  Message m = from_record(r);
  size_t stored = field(r.content).size();
  if (r.cc_total > 1 || stored + 1 >= sizeof r.content) {
    auto joined = std::make_unique<char[]>(NUV_SMS_JOINED_SIZE);
    std::fill(joined.get(), joined.get() + NUV_SMS_JOINED_SIZE, '\0');
    if (nuv_wms_db_make_concat_sms_content(joined.get(), id) == 0) {
      size_t len = 0;
      while (len < NUV_SMS_JOINED_SIZE && joined[len] != '\0') ++len;
      if (len > stored) m.text = stored_text_to_utf8(joined.get(), NUV_SMS_JOINED_SIZE);
    }
  }
  return m;
}

// One call of the list reader for the status group `tag`.
std::vector<Message> read_page(int32_t tag, SmsDataRecord* buf) {
  std::fill(reinterpret_cast<char*>(buf), reinterpret_cast<char*>(buf + NUV_SMS_LIST_MAX), '\0');
  uint8_t n = NUV_SMS_GetSmsData(tag, buf);
  std::vector<Message> out;
  for (size_t i = 0; i < n && i < NUV_SMS_LIST_MAX; ++i) out.push_back(from_record(buf[i]));
  return out;
}

// Without an index: the list readers, once each (read again for a while when a reader
// answers nothing, which is also what a busy database answers).
Listing read_without_index(const std::vector<int32_t>& tags) {
  Listing listing;
  auto buf = std::make_unique<SmsDataRecord[]>(NUV_SMS_LIST_MAX);
  std::set<int32_t> groups;
  for (int32_t t : tags) groups.insert(tag_group(t));
  read_again_if_empty([&] {
    listing.messages.clear();
    for (int32_t g : groups) {
      std::vector<Message> page = read_page(g, buf.get());
      listing.messages.insert(listing.messages.end(), page.begin(), page.end());
    }
    return !listing.messages.empty();
  });
  if (listing.messages.empty()) {
    // Nothing read: a store without the sms table yet has no messages.
    bool table = false;
    if (nuv_wms_db_open_exec_sql("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'sms'",
                                 on_table_row, &table) == 0 &&
        !table) {
      return listing;
    }
  }
  std::sort(listing.messages.begin(), listing.messages.end(),
            [](const Message& a, const Message& b) { return a.id < b.id; });
  listing.complete = false;
  listing.why = "sms.db could not be read whole (busy?)";
  return listing;
}

}  // namespace

std::optional<std::vector<IndexRow>> read_index() {
  IndexQuery q;
  if (nuv_wms_db_open_exec_sql(
          "SELECT Id, Tag, Mem_Store, Cc_Total, New_Msg, Content1 IS NOT NULL, "
          "Content2 IS NOT NULL, Content3 IS NOT NULL, Content4 IS NOT NULL, "
          "Content5 IS NOT NULL FROM sms ORDER BY Id",
          on_index_row, &q) == 0) {
    return q.rows;
  }
  return std::nullopt;
}

json Message::to_json() const {
  std::string store_name = store == nuvsim::kStoreSim  ? "sim"
                           : store == nuvsim::kStoreNv ? "device"
                                                       : "store " + std::to_string(store);
  json j{{"id", id},
              {"store", store_name},
              {"status", status_code(tag)},
              {"tag", tag},
              {"number", number},
              {"time", iso_time ? json(*iso_time) : json(nullptr)},
              {"parts", cc_total},
              {"parts_received", parts_received},
              {"complete", complete()},
              {"parts_present", parts_present_json()},
              {"reference", cc_ref},
              {"dcs", dcs},
              {"coding", coding()},
              {"flash", is_flash()},
              {"text", text}};
  if (is_data()) j["data_hex"] = data_hex();
  return j;
}

std::string Message::data_hex() const {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < text.size();) {
    uint32_t c = nuvtools::next_char(text, i);
    if (c == nuvtools::kNotUtf8) continue;
    hex.push_back(kDigits[(c >> 4) & 0xF]);
    hex.push_back(kDigits[c & 0xF]);
  }
  return hex;
}

std::string Message::shown_text() const {
  if (is_data()) return "data: " + data_hex();
  return text_with_gaps.empty() ? text : text_with_gaps;
}

nlohmann::json Message::parts_present_json() const {
  json list = json::array();
  if (!parts_present.empty()) {
    for (int k : parts_present) list.push_back(k);
  } else {
    for (int k = 1; k <= parts_received; ++k) list.push_back(k);
  }
  return list;
}

std::string Message::time_text() const {
  if (!iso_time) return time;
  std::string t = *iso_time;
  t[10] = ' ';
  return t;
}

std::string Message::parts_text() const {
  if (parts_expected <= 1 && parts_received <= 1) return std::to_string(std::max(cc_total, 1));
  std::string t = std::to_string(parts_received) + "/" + std::to_string(parts_expected);
  if (!complete()) t += ", incomplete";
  return t;
}

json Listing::to_json() const {
  json list = json::array();
  for (const Message& m : messages) list.push_back(m.to_json());
  json j{{"messages", list}, {"complete", complete}};
  if (!complete) {
    if (missing > 0) j["missing"] = missing;
    j["incomplete_reason"] = why;
  }
  return j;
}

std::string Listing::cut_line() const {
  if (complete) return {};
  if (missing > 0) {
    return "the listing is incomplete: " + std::to_string(missing) + " of " +
           std::to_string(missing + messages.size()) + " messages could not be read (" + why + ")";
  }
  return "the listing may be incomplete: " + why;
}

Listing read_messages(const std::function<bool(const IndexRow&)>& wanted,
                      const std::vector<int32_t>& fallback_tags) {
  std::optional<std::vector<IndexRow>> index = read_index();
  if (!index) {
    // The index query met a writer twice, a second apart. The list readers answer at
    // once; when they find messages, sms.db is readable again: one more try.
    Listing pages = read_without_index(fallback_tags);
    if (pages.messages.empty() || !(index = read_index())) return pages;
  }

  std::map<int32_t, const IndexRow*> want;
  std::map<int32_t, size_t> per_group;  // rows of every status group in the index
  for (const IndexRow& r : *index) {
    ++per_group[tag_group(r.tag)];
    if (wanted(r)) want[r.id] = &r;
  }
  std::map<int32_t, Message> found;
  // First the list readers: each returns the first 255 messages of its group.
  std::set<int32_t> groups;
  for (const auto& [id, row] : want) groups.insert(tag_group(row->tag));
  if (!groups.empty()) {
    auto buf = std::make_unique<SmsDataRecord[]>(NUV_SMS_LIST_MAX);
    for (int32_t g : groups) {
      std::vector<Message> page;
      // The index saw rows of this group: an empty answer is a busy database.
      read_again_if_empty([&] {
        page = read_page(g, buf.get());
        return !page.empty() || per_group[g] == 0;
      });
      for (Message& m : page) {
        auto w = want.find(m.id);
        if (w == want.end()) continue;
        apply_parts(m, *w->second);
        found.emplace(m.id, std::move(m));
      }
    }
  }
  std::vector<int32_t> rest;
  for (const auto& [id, row] : want) {
    if (found.count(id) == 0) rest.push_back(id);
  }
  // Beyond the first pages: the whole store in one read (the Vorn view, one query on one
  // connection, the texts as UTF-8 of at most 800 bytes). A text that may have been cut
  // there is read by id below, with the rest of what this read did not return.
  if (!rest.empty()) {
    // The view writes one record per row, whatever the index saw: room for the most it
    // writes, zeroed (a NULL column leaves its field), by calloc, whose large blocks are
    // fresh zero pages that cost memory only where the view writes.
    std::unique_ptr<SmsRecord, void (*)(void*)> all(
        static_cast<SmsRecord*>(std::calloc(NUV_VORN_MSG_MAX, sizeof(SmsRecord))), std::free);
    if (!all) throw std::bad_alloc();
    uint16_t n = nuv_wms_db_get_all_msg_for_vorn(all.get());
    std::vector<int32_t> after;
    std::set<int32_t> wanted_rest(rest.begin(), rest.end());
    for (uint16_t i = 0; i < n; ++i) {
      const SmsRecord& r = all.get()[i];
      if (wanted_rest.count(r.id) == 0) continue;
      size_t len = 0;
      while (len < sizeof r.content && r.content[len] != '\0') ++len;
      if (len + 4 > sizeof r.content) continue;  // perhaps cut: by id
      Message m = from_record(r);
      m.text = valid_utf8(std::string_view(r.content, len));
      apply_parts(m, *want[r.id]);
      found.emplace(r.id, std::move(m));
    }
    for (int32_t id : rest) {
      if (found.count(id) == 0) after.push_back(id);
    }
    rest.swap(after);
  }
  // What is left one by one; a read that meets a busy database is tried again for a while.
  using Clock = std::chrono::steady_clock;
  const auto give_up = Clock::now() + std::chrono::milliseconds(kBriefPatienceMs);
  for (int round = 1; !rest.empty(); ++round) {
    std::vector<int32_t> again;
    for (int32_t id : rest) {
      std::optional<Message> m = read_by_id(id);
      if (!m) {
        again.push_back(id);
        continue;
      }
      apply_parts(*m, *want[id]);
      found.emplace(id, std::move(*m));
    }
    rest.swap(again);
    if (rest.empty() || Clock::now() >= give_up) break;
    pause_ms(std::min(20 * round, 100), "reading the messages");
  }
  Listing listing;
  if (!rest.empty()) {
    // Rows deleted meanwhile are gone, not missing.
    std::optional<std::vector<IndexRow>> now = read_index();
    std::set<int32_t> still;
    if (now) {
      for (const IndexRow& r : *now) still.insert(r.id);
    }
    for (int32_t id : rest) {
      if (!now || still.count(id) != 0) ++listing.missing;
    }
    if (listing.missing > 0) {
      listing.complete = false;
      listing.why = "sms.db was busy";
    }
  }
  for (auto& [id, m] : found) listing.messages.push_back(std::move(m));
  return listing;
}

std::optional<Message> read_message(int32_t id) {
  std::optional<std::vector<IndexRow>> index = read_index();
  const IndexRow* row = nullptr;
  if (index) {
    for (const IndexRow& r : *index) {
      if (r.id == id) row = &r;
    }
    if (row == nullptr) return std::nullopt;
  }
  std::optional<Message> m;
  read_again_if_empty([&] {
    m = read_by_id(id);
    return m.has_value();
  }, kExpectedPatienceMs);
  if (m && row != nullptr) apply_parts(*m, *row);
  return m;
}

bool message_exists(int32_t id) {
  std::optional<std::vector<IndexRow>> index = read_index();
  if (index) {
    return std::any_of(index->begin(), index->end(), [id](const IndexRow& r) { return r.id == id; });
  }
  return read_message(id).has_value();
}

}  // namespace ctl
