// The fault table's rows of sms.db's messages: message writes and queries, status
// reports, multi-part messages, WAP push and the Vorn views.
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tests/db/sms_db_faults.h"
#include "tests/fault/harness/fault_table.h"
#include "tests/fault/harness/rows.h"

namespace nuvfault {
namespace {

SmsRecord sms_part(uint16_t seq, const char* content, int32_t id = 0) {
  SmsRecord r;
  // The record is cleared as raw bytes, so the fields not set below, and any padding, are zero in
  // each run.
  std::memset(&r, 0, sizeof r);
  r.id = id;
  r.mem_store = 3;
  r.tag = 1;
  r.new_msg = 1;
  std::snprintf(r.number, sizeof r.number, "%s", "+4912345");
  r.cc_ref = 7;
  r.cc_total = 3;
  r.cc_seq = seq;
  r.dcs = 8;
  std::snprintf(r.year, sizeof r.year, "%s", "2026");
  std::snprintf(r.content, sizeof r.content, "%s", content);
  // The part's own slot in the index list is counted from 0, so part 2 sets index[1] to 2. seq
  // must be at least 1, or the write lands before the array.
  r.index[seq - 1] = static_cast<uint8_t>(seq);
  return r;
}

SmsRecord wappush_segment(uint16_t ref, uint16_t seq, const char* content) {
  // The segment is built as part 1, so index[0] stays 1 whatever seq is; the reference, total and
  // sequence are then overwritten.
  SmsRecord r = sms_part(1, content);
  std::snprintf(r.number, sizeof r.number, "%s", "+4955");
  r.cc_ref = ref;
  r.cc_total = 2;
  r.cc_seq = seq;
  return r;
}

// Only rows of `table` (and the sequences) changed.
bool only_table_changed(const Snapshot& before, const Snapshot& after, const std::string& table) {
  // The snapshots are taken by value, so stripping works on copies and the caller's stay whole.
  auto strip = [&](Snapshot snap) {
    snap.tables.erase(table);
    // Table keys have the form file:table. For "sms.db:sms" the part before the colon leads to
    // "sms.db:sqlite_sequence", where SQLite keeps its AUTOINCREMENT counters.
    std::string file = table.substr(0, table.find(':'));
    snap.tables.erase(file + ":sqlite_sequence");
    return snap;
  };
  return strip(before) == strip(after);
}

// The rows of `table` after are some of those before (a reader that removes what it read).
bool rows_removed_only(const Snapshot& before, const Snapshot& after, const std::string& table) {
  if (!only_table_changed(before, after, table)) return false;
  const auto& b = before.tables.at(table);
  const auto& a = after.tables.at(table);
  // One pass checks that the rows left are a subsequence of the old ones. With A, B, C before and
  // A, C after, A matches at 0, B is skipped and C matches at 2. An altered, added or reordered
  // row runs off the end.
  size_t i = 0;
  for (const Row& row : a) {
    while (i < b.size() && b[i] != row) ++i;
    if (i == b.size()) return false;
    // A matched row is used up, so two equal rows afterwards need two equal rows before.
    ++i;
  }
  return true;
}

}  // namespace

// The local helpers hold t by reference and are used only while this function runs. The calls they
// store in the table run later, so those capture their buffers by shared pointer or by value.
void add_message_rows(std::vector<FaultCase>& t) {
  // A reader has to name its good answer and its failure answers, because these differ from one
  // query to the next, and its trace allows no change to the data.
  auto reader = [&t](std::string name, std::function<int()> call, int ok, std::vector<int> failures) {
    return add_row(t, std::move(name), sms_db_with_messages, std::move(call), ok, std::move(failures),
                   Trace::kReadOnly);
  };
  // The defaults fit the usual writer, 0 for success and 1 for failure; rows with other answers
  // pass their own.
  auto writer = [&t](std::string name, std::function<int()> call, int ok = 0, std::vector<int> failures = {1}) {
    return add_row(t, std::move(name), sms_db_with_messages, std::move(call), ok, std::move(failures),
                   Trace::kStatement);
  };
  // A joiner that writes its text into a caller's buffer of `size` bytes: 0 or 1.
  auto text_reader = [&reader](std::string name, size_t size, std::function<int(char*)> fill) {
    // The stored call and the row's output check share this buffer, and both outlive the helper.
    auto buf = std::make_shared<Guarded>(size);
    output_of(reader(std::move(name), [buf, fill] {
      // Cleared before each run, so the text of an earlier run can't pass for the output of a
      // failed one.
      buf->reset();
      return fill(buf->data());
    }, 0, {1}), buf);
  };

  // Message writes and plain queries.
  reader("nuv_wms_db_get_sms_num_by_mem_store", [] { return nuv_wms_db_get_sms_num_by_mem_store(3); }, 3, {0, -1});
  writer("nuv_wms_db_write_sms_data", [] {
    SmsRecord r = sms_part(1, "00480065006C006C006F");
    // With total and sequence at 0 the record is a single message and not a part of a longer one.
    r.cc_total = 0;
    r.cc_seq = 0;
    return nuv_wms_db_write_sms_data(&r);
  });
  writer("nuv_wms_db_write_status_report_data", [] {
    SmsStatusReport r;
    std::memset(&r, 0, sizeof r);
    std::snprintf(r.number, sizeof r.number, "%s", "+4977");
    std::snprintf(r.year, sizeof r.year, "%s", "2026");
    return nuv_wms_db_write_status_report_data(&r);
  });
  writer("nuv_wms_db_delete_sms_data", [] { return nuv_wms_db_delete_sms_data(2); });
  writer("nuv_wms_db_delete_by_mem_store", [] { return nuv_wms_db_delete_by_mem_store(3); });
  writer("nuv_wms_db_delete_by_mem_store_and_tag", [] { return nuv_wms_db_delete_by_mem_store_and_tag(3, 1); });
  writer("nuv_wms_db_delete_by_tag", [] { return nuv_wms_db_delete_by_tag(1); });
  writer("nuv_wms_db_update_sms_tag", [] { return nuv_wms_db_update_sms_tag(1, 5); });
  // The three messages counted here are also why the next row expects 97 of 100 places to be free.
  reader("nuv_wms_db_get_stored_sms_count", [] { return nuv_wms_db_get_stored_sms_count(3); }, 3, {0});
  // A count that meets a busy database reads 0 messages: the whole capacity looks free.
  reader("nuv_wms_db_get_available_stored_sms_count",
         [] { return nuv_wms_db_get_available_stored_sms_count(3); }, 97, {0, 100});
  reader("nuv_wms_db_get_sms_num", [] { return nuv_wms_db_get_sms_num(3, 1); }, 2, {0});
  reader("nuv_wms_db_get_mem_store_by_id", [] { return nuv_wms_db_get_mem_store_by_id(2); }, 2, {0, -1});

  // The status reports: read and removed (two statements).
  for (const char* fn : {"nuv_wms_db_get_sms_sr", "NUV_SMS_GetStatusReport"}) {
    auto arr = std::make_shared<GuardedArray<SmsStatusReport>>(NUV_SMS_LIST_MAX);
    // The two names differ in the case of their first letter, which picks the function to call.
    // The flag is captured by value because the call runs after the loop has ended.
    bool client = fn[0] == 'N';
    FaultCase* c = writer(fn, [arr, client] {
      arr->reset();
      return static_cast<int>(client ? NUV_SMS_GetStatusReport(arr->data()) : nuv_wms_db_get_sms_sr(arr->data()));
    }, 2, {0, 1});
    // Reading and removing are separate statements, so a fault can strike between them. Rows may
    // be gone afterwards, but none may be changed or added.
    c->trace = Trace::kCustom;
    c->trace_ok = [](bool, const Snapshot& before, const Snapshot& after, const Snapshot&) {
      return rows_removed_only(before, after, "sms.db:status_report");
    };
    output_of(c, arr);
    // A failure part way through may already have filled some records, so the array isn't required
    // to be untouched.
    c->output_on_failure_any = true;
  }
  for (const char* fn : {"nuv_wms_db_get_sms_data", "NUV_SMS_GetSmsData"}) {
    auto arr = std::make_shared<GuardedArray<SmsDataRecord>>(NUV_SMS_LIST_MAX);
    bool client = fn[0] == 'N';
    // A full read gives 3 records. The counts 0, 1 and 2 are accepted under a fault because
    // reading can stop after any of the rows.
    FaultCase* c = reader(fn, [arr, client] {
      arr->reset();
      return static_cast<int>(client ? NUV_SMS_GetSmsData(1, arr->data()) : nuv_wms_db_get_sms_data(1, arr->data()));
    }, 3, {0, 1, 2});
    output_of(c, arr);
    c->output_on_failure_any = true;
  }

  // Multi-part messages.
  reader("nuv_wms_db_find_concat_sms", [] {
    // The part has reference 7, as sms_part sets it, and the stored message it belongs to has id
    // 4, the expected answer.
    SmsRecord r = sms_part(2, "0042");
    return nuv_wms_db_find_concat_sms(&r);
  }, 4, {-1});
  writer("nuv_wms_db_write_concat_sms", [] {
    SmsRecord r = sms_part(1, "0058");
    // Reference 8 keeps the new part apart from the stored message with reference 7.
    r.cc_ref = 8;
    return nuv_wms_db_write_concat_sms(&r);
  });
  {
    // Several statements on the one row: the part, then the joined text and the marks.
    FaultCase* c = writer("nuv_wms_db_update_concat_sms", [] {
      SmsRecord r = sms_part(2, "0042", 4);
      return nuv_wms_db_update_concat_sms(&r);
    });
    c->trace = Trace::kCustom;
    // A fault can stop the sequence after some statements have taken effect, so a failed run may
    // leave row 4 partly updated, but no other table may differ.
    c->trace_ok = [](bool success, const Snapshot& before, const Snapshot& after, const Snapshot&) {
      return !success && only_table_changed(before, after, "sms.db:sms");
    };
  }
  text_reader("nuv_wms_db_make_concat_sms_content", NUV_SMS_JOINED_SIZE,
              [](char* buf) { return nuv_wms_db_make_concat_sms_content(buf, 4); });
  {
    // Seven numbers, of which the call is given the address of the second. The first and last are
    // guards, which leaves five places for the answer.
    auto idx = std::make_shared<std::array<int32_t, 7>>();
    FaultCase* c = reader("nuv_wms_sms_get_sms_index_from_db", [idx] {
      idx->fill(-9);
      return nuv_wms_sms_get_sms_index_from_db(4, idx->data() + 1);
    }, 0, {1, -1});
    c->output = [idx] {
      std::string o;
      for (int32_t v : *idx) o += std::to_string(v) + ",";
      // A guard that lost its -9 means a write outside the five places, and is reported in place
      // of the values.
      return (*idx)[0] != -9 || (*idx)[6] != -9 ? std::string(FaultCase::kGuardBroken) : o;
    };
    // This must match the text built above for a buffer that was only filled, down to the last
    // comma.
    c->untouched = "-9,-9,-9,-9,-9,-9,-9,";
  }

  // WAP push.
  reader("nuv_wms_db_find_concat_wappush", [] {
    SmsRecord r = wappush_segment(9, 2, "FF");
    return nuv_wms_db_find_concat_wappush(&r);
  }, 2, {-1});
  writer("nuv_wms_db_write_concat_wappush", [] {
    SmsRecord r = wappush_segment(11, 1, "0102");
    return nuv_wms_db_write_concat_wappush(&r, 2);
  });
  writer("nuv_wms_db_write_wappush_data", [] {
    SmsRecord r = wappush_segment(11, 1, "0102");
    return nuv_wms_db_write_wappush_data(&r);
  });
  writer("nuv_wms_db_write_notify_wappush", [] {
    SmsRecord r = wappush_segment(12, 1, "0A");
    return nuv_wms_db_write_notify_wappush(&r, 1);
  });
  writer("nuv_wms_db_update_concat_wappush", [] {
    SmsRecord r = wappush_segment(9, 2, "EE");
    // The id points at row 2, the same row that the lookup with reference 9 finds above.
    r.id = 2;
    return nuv_wms_db_update_concat_wappush(&r, 4);
  });
  text_reader("nuv_wms_db_make_concat_sms_wappush", NUV_WAPPUSH_TEXT_SIZE,
              [](char* buf) { return nuv_wms_db_make_concat_sms_wappush(buf, 3); });
  // The answers are the reverse of the writer's defaults: 1 is success and 0 is failure.
  writer("nuv_wms_db_delete_all_wappush", [] { return nuv_wms_db_delete_all_wappush(); }, 1, {0});
  {
    auto out = std::make_shared<GuardedArray<uint8_t>>(NUV_WAPPUSH_MAX_BYTES);
    auto len = std::make_shared<uint16_t>();
    FaultCase* c = reader("nuv_wms_db_get_wappush_content_send_to_omadm", [out, len] {
      out->reset();
      *len = 0;
      return nuv_wms_db_get_wappush_content_send_to_omadm(9, len.get(), out->data());
    }, 1, {0});
    // Length and bytes are checked together, so a failed call that sets only one of them is
    // noticed as well.
    c->output = [out, len] { return std::to_string(*len) + "/" + out->digest(); };
    c->untouched = "0/" + GuardedArray<uint8_t>(NUV_WAPPUSH_MAX_BYTES).digest();
  }
  {
    FaultCase* c = reader("nuv_sms_change_wchar_to_char", [] {
      uint8_t out[4] = {};
      uint32_t n = 0;
      int r = nuv_sms_change_wchar_to_char("0A0B0C", 6, out, &n);
      // A call that claims success with wrong bytes answers 2, which is neither the good answer
      // nor an accepted failure. The six digits 0A0B0C must give 3 bytes, the last of them 0x0C.
      return r == 1 && (n != 3 || out[2] != 0x0C) ? 2 : r;
    }, 1, {0});
    // The conversion works on its arguments alone and needs no database to be set up.
    c->setup = nullptr;
  }

  // Vorn views.
  {
    auto arr = std::make_shared<GuardedArray<SmsRecord>>(4);
    FaultCase* c = reader("nuv_wms_db_get_all_msg_for_vorn", [arr] {
      arr->reset();
      return static_cast<int>(nuv_wms_db_get_all_msg_for_vorn(arr->data()));
    }, 4, {0, 1, 2, 3});
    output_of(c, arr);
    // As with the lists above, the records read before a fault may already be in the array.
    c->output_on_failure_any = true;
  }
  {
    auto arr = std::make_shared<GuardedArray<SmsRecord>>(1);
    FaultCase* c = reader("nuv_wms_db_get_sms_data_by_id", [arr] {
      arr->reset();
      return nuv_wms_db_get_sms_data_by_id(4, arr->data());
    }, 1, {0});
    // Here a failure must leave the single record untouched, so the looser output rule isn't set.
    output_of(c, arr);
  }
  {
    auto ids = std::make_shared<GuardedArray<int32_t>>(NUV_VORN_NEW_MSG_IDS);
    FaultCase* c = reader("nuv_wms_db_vorn_get_new_msg_id", [ids] {
      ids->reset();
      return nuv_wms_db_vorn_get_new_msg_id(ids->data());
    }, 0, {1});
    output_of(c, ids);
    c->output_on_failure_any = true;
  }
  writer("nuv_wms_db_vorn_update_new_msg_flag", [] { return nuv_wms_db_vorn_update_new_msg_flag(); });
  // This count expects 3 while the next expects 4 over the same stored messages, so the two
  // queries aren't interchangeable.
  reader("nuv_wms_db_get_device_sms_count", [] { return static_cast<int>(nuv_wms_db_get_device_sms_count()); }, 3, {0});
  reader("nuv_wms_db_get_sms_count", [] { return static_cast<int>(nuv_wms_db_get_sms_count()); }, 4, {0});
  writer("nuv_wms_db_delete_all_sms_for_vorn", [] { return nuv_wms_db_delete_all_sms_for_vorn(); }, 1, {0});
}

}  // namespace nuvfault
