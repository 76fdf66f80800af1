/*
 * Makes up the rows that the stress programs store, writes them through the library and checks
 * them afterwards with plain SQLite queries. Every stored value is computed from the kind, the
 * writer number w and the write number s, so another process can work out what must be in a row
 * without having been told. write_one stores one item and describes it in a Done; verify_one takes
 * that record after a success and verify_failed after a failure, and both return an empty string
 * when all is well. create_tables has to run first, because the checks open existing files only.
 * The intact functions judge a row that was read while writers are at work, from nothing but its
 * own content.
 */
#include "tests/stress/stress_data.h"

#include <sqlite3.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/paths.h"
#include "nuv_ussd.h"

namespace nuvstress {
namespace {

// The letter keeps the two kinds apart: writer 2, write 5 gives stress_i_2_5 for the integer and
// stress_t_2_5 for the text.
std::string param_name(int kind, int32_t w, int32_t s) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "stress_%s_%d_%d", kind == kParamInt ? "i" : "t", w, s);
  return buf;
}
// Writer 2, write 5 gives 2000011. The product has to fit an int32, which holds for writers 0 to
// 2147.
int32_t param_value(int32_t w, int32_t s) { return w * 1000003 + s; }
std::string param_text(int32_t w, int32_t s) {
  std::string t = "w" + std::to_string(w) + "-s" + std::to_string(s) + "-abcdefghijklmnopqrstuvwxyz0123456789";
  // Cut to the width of the parameter text less one, which leaves room for the terminating zero.
  return t.substr(0, NUV_PARAM_TEXT_SIZE - 1);
}

// Writer 3, write 7 gives 3000007. Writers share no index as long as s stays between 0 and 999999.
int32_t pbm_index(int32_t w, int32_t s) { return w * 1000000 + s; }

// The entry of an index: every text field made from it, filled towards its width.
PbmRecord pbm_record(int32_t index) {
  PbmRecord r;
  // Clears the fields that are not set below, so nothing left on the stack gets into the row.
  std::memset(&r, 0, sizeof r);
  r.sim_index = index;
  r.mem_store = NUV_PBM_STORE_NV;
  // Index 3000007 gives type 199.
  r.type = index % 256;
  // The padding alone is as long as the field, so the text always has the width - 1 bytes that are
  // copied. Each field is thus filled to its last usable byte, and a column that comes back
  // shorter is noticed.
  auto fill = [index](char* field, size_t width, const char* what) {
    std::string t = std::string(what) + "-" + std::to_string(index) + "-" + std::string(width, 'x');
    std::memcpy(field, t.data(), width - 1);
    field[width - 1] = '\0';
  };
  fill(r.name, sizeof r.name, "name");
  std::snprintf(r.number, sizeof r.number, "+49%d", index);
  fill(r.anr, sizeof r.anr, "anr");
  fill(r.email, sizeof r.email, "mail");
  fill(r.sne, sizeof r.sne, "sne");
  fill(r.groups, sizeof r.groups, "grp");
  return r;
}

// Messages: the number names the writer and the write; the text is the UCS-2 hex of
// a short sentence naming them too (and the part).
std::string sms_number(int32_t w, int32_t s) { return "+49" + std::to_string(w) + "0" + std::to_string(s); }
// Each character becomes four hex digits: a text starting with w1 starts with 00770031. Part 0
// stands for a message that is not split.
std::string sms_text(int32_t w, int32_t s, int part) {
  std::string plain = "w" + std::to_string(w) + " s" + std::to_string(s) + " p" + std::to_string(part) + ";";
  std::string hex;
  // Four digits and the terminating zero.
  char buf[5];
  for (unsigned char c : plain) {
    std::snprintf(buf, sizeof buf, "%04X", c);
    hex += buf;
  }
  return hex;
}
// Parts count from 1, so zero parts give an empty string.
std::string sms_joined(int32_t w, int32_t s, int parts) {
  std::string t;
  for (int k = 1; k <= parts; ++k) t += sms_text(w, s, k);
  return t;
}
// The queries and comparisons for three-part messages in verify_one name Content1 to Content3 one
// by one, so they have to change along with this number.
constexpr uint16_t kParts = 3;

// seq 0 makes a single message with all concatenation fields at 0; 1 to kParts makes that part of
// a split one.
SmsRecord sms_record(int32_t w, int32_t s, uint16_t seq) {
  SmsRecord r;
  std::memset(&r, 0, sizeof r);
  // Even writes go to store 2 and odd ones to store 3; verify_one expects the same rule for single
  // messages.
  r.mem_store = 2 + s % 2;
  r.tag = 1;
  r.new_msg = 1;
  std::snprintf(r.number, sizeof r.number, "%s", sms_number(w, s).c_str());
  // Only the low 16 bits of the write number are kept, so write 65537 has reference 1.
  r.cc_ref = seq == 0 ? 0 : static_cast<uint16_t>(s);
  r.cc_total = seq == 0 ? 0 : kParts;
  r.cc_seq = seq;
  r.dcs = 8;
  std::snprintf(r.year, sizeof r.year, "%s", "2026");
  std::snprintf(r.content, sizeof r.content, "%s", sms_text(w, s, seq).c_str());
  // Parts count from 1 and the array from 0. Without the condition, seq 0 would write in front of
  // the array.
  if (seq > 0) r.index[seq - 1] = static_cast<uint8_t>(seq);
  return r;
}

// The WMS service's way with a received part: find its row, create it or add to it.
int store_part(const SmsRecord& part) {
  // The library functions take a pointer to a record they may change, and the id is set below, so
  // the caller's part is left alone.
  SmsRecord p = part;
  int32_t id = nuv_wms_db_find_concat_sms(&p);
  // -1 means that no row for this message was found, so this part creates it; later parts are
  // added under the id found.
  if (id == -1) return nuv_wms_db_write_concat_sms(&p);
  p.id = id;
  return nuv_wms_db_update_concat_sms(&p);
}

// A field without a zero inside its width counts as different and is not compared past its end.
bool same_text(const char* a, const char* b, size_t width) {
  return std::memchr(a, 0, width) != nullptr && std::strncmp(a, b, width) == 0;
}

struct Db {
  sqlite3* db = nullptr;
  explicit Db(const std::string& path) {
    // Opened without the create flag, so a missing file is an error instead of a new empty
    // database. Write access is needed because rolling back a hot journal changes the file.
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      // SQLite usually hands out a handle even when opening fails, and it has to be closed. The
      // null pointer then tells the callers about the failure.
      sqlite3_close(db);
      db = nullptr;
    }
  }
  // Statements must be finalized before this runs, since sqlite3_close refuses to close a
  // connection that still has some. Closing a null handle does nothing.
  ~Db() { sqlite3_close(db); }
};

}  // namespace

const char* kind_name(int kind) {
  switch (kind) {
    case kParamInt: return "integer parameter";
    case kParamText: return "text parameter";
    case kPbmEntry: return "phonebook entry";
    case kPbmRewrite: return "phonebook rewrite";
    case kSmsSingle: return "message";
    case kSmsMultipart: return "3-part message";
    case kStatusReport: return "status report";
  }
  return "?";
}

void create_tables() {
  // Stops at the first failure. Nothing that follows makes sense without the tables, so the
  // process ends with 2.
  if (nuv_wms_db_create_all() != 0 || nuv_wms_pbm_db_create_all() != 0 ||
      nuv_ussd_db_create_all() != 0) {
    std::fprintf(stderr, "cannot create the tables\n");
    std::exit(2);
  }
}

std::string shared_text(int32_t w, int32_t s) {
  char buf[NUV_PARAM_TEXT_SIZE];
  // Writer 2, write 5 gives 14 + 15 = 29 and so w2/s5/c9. The conversion to unsigned comes before
  // the remainder, which keeps the digit from being negative.
  unsigned check = static_cast<unsigned>(w * 7 + s * 3) % 10;
  std::snprintf(buf, sizeof buf, "w%d/s%d/c%u", w, s, check);
  return buf;
}

bool shared_text_intact(const char* value) {
  int w = -1, s = -1;
  unsigned c = 99;
  if (std::sscanf(value, "w%d/s%d/c%u", &w, &s, &c) != 3) return false;
  // sscanf ignores whatever follows the last number, so the text is built again and compared as a
  // whole. This also catches a wrong digit: w2/s5/c8 can be parsed but is rebuilt with c9.
  return shared_text(w, s) == value;
}

// Returns the result of the library call, 0 for success. done may be null; entry_written matters
// only for a rewrite and tells whether the first write of that entry succeeded.
int write_one(int kind, int32_t w, int32_t s, Done* done, bool entry_written) {
  // Filled in before the write, so the record also describes a write that fails.
  if (done != nullptr) *done = Done{static_cast<uint8_t>(kind), 0, {}, w, s};
  switch (kind) {
    case kParamInt:
      return nuv_wms_db_set_cfg_param_integer(param_name(kind, w, s).c_str(), param_value(w, s));
    case kParamText:
      return nuv_wms_db_set_cfg_param_string(param_name(kind, w, s).c_str(), param_text(w, s).c_str());
    case kPbmEntry: {
      PbmRecord r = pbm_record(pbm_index(w, s));
      return nuv_wms_pbm_db_write_data(&r);
    }
    case kPbmRewrite: {
      // Stores the entry of the previous write once more, with the same content.
      PbmRecord r = pbm_record(pbm_index(w, s - 1));
      const int rc = nuv_wms_pbm_db_write_data(&r);
      // A rewrite that succeeded is reported as the plain entry of write s - 1, the form that
      // verify_one can check. A failed one keeps its own kind, and its before field says how many
      // rows, 0 or 1, must still be there.
      if (done != nullptr) {
        *done = rc == 0 ? Done{kPbmEntry, 0, {}, w, s - 1}
                        : Done{kPbmRewrite, static_cast<uint8_t>(entry_written), {}, w, s};
      }
      return rc;
    }
    case kSmsSingle: {
      SmsRecord r = sms_record(w, s, 0);
      return nuv_wms_db_write_sms_data(&r);
    }
    case kSmsMultipart: {
      for (uint16_t k = 1; k <= kParts; ++k) {
        int rc = store_part(sms_record(w, s, k));
        if (rc != 0) return rc;
        // Counts the parts stored so far. If the third one fails, before stays at 2 and
        // verify_failed expects exactly two parts.
        if (done != nullptr) done->before = static_cast<uint8_t>(k);
      }
      return 0;
    }
    case kStatusReport: {
      SmsStatusReport r;
      std::memset(&r, 0, sizeof r);
      std::snprintf(r.number, sizeof r.number, "%s", sms_number(w, s).c_str());
      std::snprintf(r.year, sizeof r.year, "%s", "2026");
      // Adding 60 keeps the result between 0 and 59 for a negative s too: -1 gives 59, and 75
      // gives 15. The memset above supplies the terminating zero after the two digits.
      const int sec = (s % 60 + 60) % 60;
      r.second[0] = static_cast<char>('0' + sec / 10);
      r.second[1] = static_cast<char>('0' + sec % 10);
      return nuv_wms_db_write_status_report_data(&r);
    }
  }
  return -1;
}

// Opens a connection of its own for each check and passes only if exactly one row is found and its
// content matches; otherwise the text returned names the write and the problem.
std::string verify_one(const std::string& root, const Done& d) {
  char what[96];
  std::snprintf(what, sizeof what, "%s of writer %d, write %d: ", kind_name(d.kind), d.writer, d.seq);
  if (d.kind == kParamInt || d.kind == kParamText) {
    Db db(root + nuv::paths::kSmsDb);
    if (db.db == nullptr) return std::string(what) + "sms.db cannot be opened";
    sqlite3_stmt* st = nullptr;
    // If this fails, st stays null, the loop reads nothing and the check ends with 0 rows instead
    // of one.
    sqlite3_prepare_v2(db.db,
                       "SELECT Param_Integer_Value, Param_String_Value FROM param WHERE Param_Name = ?",
                       -1, &st, nullptr);
    std::string name = param_name(d.kind, d.writer, d.seq);
    sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
    int rows = 0;
    std::string problem;
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      if (d.kind == kParamInt) {
        // NULL needs its own test, because SQLite returns it as the integer 0, which is the right
        // value for writer 0, write 0.
        if (sqlite3_column_type(st, 0) == SQLITE_NULL || sqlite3_column_int(st, 0) != param_value(d.writer, d.seq)) {
          problem = "wrong value";
        }
      } else {
        const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
        if (t == nullptr || param_text(d.writer, d.seq) != t) problem = "wrong text";
      }
    }
    sqlite3_finalize(st);
    // The count comes first, so a duplicate is reported even if both rows have the right content.
    if (rows != 1) return std::string(what) + std::to_string(rows) + " rows instead of one";
    return problem.empty() ? problem : std::string(what) + problem;
  }
  if (d.kind == kPbmEntry) {
    Db db(root + nuv::paths::kPbmDb);
    if (db.db == nullptr) return std::string(what) + "pbm.db cannot be opened";
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db.db,
                       "SELECT Name, Number, Type, Anr, Email, Sne, Groups FROM pbm"
                       " WHERE Mem_Store = 1 AND simIndex = ?",
                       -1, &st, nullptr);
    int32_t index = pbm_index(d.writer, d.seq);
    sqlite3_bind_int(st, 1, index);
    PbmRecord want = pbm_record(index);
    int rows = 0;
    bool intact = true;
    // NULL becomes a text that none of the generated fields can equal, so it counts as damage.
    auto text = [&](int col) {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      return std::string(t != nullptr ? t : "(NULL)");
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      intact = intact && text(0) == want.name && text(1) == want.number &&
               sqlite3_column_int(st, 2) == want.type && text(3) == want.anr &&
               text(4) == want.email && text(5) == want.sne && text(6) == want.groups;
    }
    sqlite3_finalize(st);
    if (rows != 1) return std::string(what) + std::to_string(rows) + " rows instead of one";
    return intact ? std::string() : std::string(what) + "not intact";
  }
  if (d.kind == kSmsSingle || d.kind == kSmsMultipart || d.kind == kStatusReport) {
    Db db(root + nuv::paths::kSmsDb);
    if (db.db == nullptr) return std::string(what) + "sms.db cannot be opened";
    sqlite3_stmt* st = nullptr;
    if (d.kind == kStatusReport) {
      sqlite3_prepare_v2(db.db, "SELECT Year, Second FROM status_report WHERE Number = ?", -1, &st, nullptr);
    } else {
      sqlite3_prepare_v2(db.db,
                         "SELECT Content, Content1, Content2, Content3, Cc_Total, Mem_Store, Tag"
                         " FROM sms WHERE Number = ?",
                         -1, &st, nullptr);
    }
    // Single and split messages use the same number formula and the same table, so one pair of
    // writer and write number must not be used for both kinds, or two rows would be found.
    std::string number = sms_number(d.writer, d.seq);
    sqlite3_bind_text(st, 1, number.c_str(), -1, SQLITE_TRANSIENT);
    int rows = 0;
    bool intact = true;
    auto text = [&](int col) {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
      return std::string(t != nullptr ? t : "(NULL)");
    };
    while (sqlite3_step(st) == SQLITE_ROW) {
      ++rows;
      if (d.kind == kStatusReport) {
        const int v = (d.seq % 60 + 60) % 60;
        const char sec[3] = {static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10), '\0'};
        intact = intact && text(0) == "2026" && text(1) == sec;
      } else if (d.kind == kSmsSingle) {
        // The text of a single message is in Content alone, and the column for the first part
        // stays NULL.
        intact = intact && text(0) == sms_text(d.writer, d.seq, 0) && text(1) == "(NULL)" &&
                 sqlite3_column_int(st, 5) == 2 + d.seq % 2;
      } else {
        // A complete message holds its text twice: joined in Content and part by part in the
        // numbered columns.
        intact = intact && text(0) == sms_joined(d.writer, d.seq, kParts) &&
                 text(1) == sms_text(d.writer, d.seq, 1) && text(2) == sms_text(d.writer, d.seq, 2) &&
                 text(3) == sms_text(d.writer, d.seq, 3) && sqlite3_column_int(st, 4) == kParts;
      }
    }
    sqlite3_finalize(st);
    if (rows != 1) return std::string(what) + std::to_string(rows) + " rows instead of one";
    return intact ? std::string() : std::string(what) + "not intact";
  }
  return std::string(what) + "unknown kind";
}

namespace {

// The rows of one query with one bound value, each column as text ("(NULL)" for NULL).
std::vector<std::vector<std::string>> rows_of(const std::string& path, const char* sql,
                                              const std::string& text_value, int int_value,
                                              bool bind_text) {
  std::vector<std::vector<std::string>> rows;
  Db db(path);
  // An error comes back as one row and not as an empty result, so a caller that expects no rows
  // reports it instead of passing.
  if (db.db == nullptr) return {{"cannot open"}};
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db.db, sql, -1, &st, nullptr) != SQLITE_OK) return {{"cannot prepare"}};
  // Only one of the two values is used; callers pass an empty or zero value for the other.
  if (bind_text) {
    sqlite3_bind_text(st, 1, text_value.c_str(), -1, SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_int(st, 1, int_value);
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> row;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const char* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
      row.emplace_back(t != nullptr ? t : "(NULL)");
    }
    rows.push_back(row);
  }
  sqlite3_finalize(st);
  return rows;
}

}  // namespace

// Checks that a write which returned an error left nothing behind, or, for the kinds made of
// several writes, just what the earlier ones had stored.
std::string verify_failed(const std::string& root, const Done& d) {
  char what[112];
  std::snprintf(what, sizeof what, "failed %s of writer %d, write %d: ", kind_name(d.kind), d.writer,
                d.seq);
  const std::string sms_db = root + nuv::paths::kSmsDb;
  const std::string pbm_db = root + nuv::paths::kPbmDb;
  auto none = [&](const std::vector<std::vector<std::string>>& rows) {
    return rows.empty() ? std::string()
                        : std::string(what) + std::to_string(rows.size()) + " rows left behind";
  };
  switch (d.kind) {
    case kParamInt:
    case kParamText:
      return none(rows_of(sms_db, "SELECT Id FROM param WHERE Param_Name = ?",
                          param_name(d.kind, d.writer, d.seq), 0, true));
    case kPbmEntry:
      return none(rows_of(pbm_db, "SELECT Id FROM pbm WHERE Mem_Store = 1 AND simIndex = ?", {},
                          pbm_index(d.writer, d.seq), false));
    case kPbmRewrite: {
      // The entry stays as its first write left it: intact, or absent if that failed too.
      auto rows = rows_of(pbm_db, "SELECT Id FROM pbm WHERE Mem_Store = 1 AND simIndex = ?", {},
                          pbm_index(d.writer, d.seq - 1), false);
      // before is 1 if the first write of the entry had succeeded and 0 if not.
      if (rows.size() != d.before) {
        return std::string(what) + std::to_string(rows.size()) + " rows of the entry instead of " +
               std::to_string(d.before);
      }
      if (d.before == 0) return {};
      // The rewrite carries the same content as the first write, so the entry is checked as write
      // seq - 1.
      std::string problem = verify_one(root, Done{kPbmEntry, 0, {}, d.writer, d.seq - 1});
      return problem.empty() ? problem : std::string(what) + problem;
    }
    case kSmsSingle:
      return none(rows_of(sms_db, "SELECT Id FROM sms WHERE Number = ?",
                          sms_number(d.writer, d.seq), 0, true));
    case kStatusReport:
      return none(rows_of(sms_db, "SELECT Id FROM status_report WHERE Number = ?",
                          sms_number(d.writer, d.seq), 0, true));
    case kSmsMultipart: {
      // The row holds exactly the parts stored before the failing one, joined; nothing of
      // the part that failed.
      auto rows = rows_of(sms_db,
                          "SELECT Content, Content1, Content2, Content3, Content4, Content5,"
                          " Cc_Total FROM sms WHERE Number = ?",
                          sms_number(d.writer, d.seq), 0, true);
      // The first part creates the row and the others add to it, so one or two stored parts still
      // make a single row.
      const size_t want_rows = d.before == 0 ? 0 : 1;
      if (rows.size() != want_rows) {
        return std::string(what) + std::to_string(rows.size()) + " rows after " +
               std::to_string(d.before) + " stored parts";
      }
      if (rows.empty()) return {};
      const std::vector<std::string>& r = rows[0];
      // Goes through all five columns although a message has three parts. With before = 2, columns
      // 1 and 2 must hold their text and 3 to 5 must be NULL.
      for (int k = 1; k <= 5; ++k) {
        const std::string want = k <= d.before ? sms_text(d.writer, d.seq, k) : "(NULL)";
        if (r[static_cast<size_t>(k)] != want) {
          return std::string(what) + "part " + std::to_string(k) + " is " +
                 (r[static_cast<size_t>(k)] == "(NULL)" ? "missing" : "present") + " after " +
                 std::to_string(d.before) + " stored parts";
        }
      }
      if (r[0] != sms_joined(d.writer, d.seq, d.before)) {
        return std::string(what) + "the joined text does not match its " +
               std::to_string(d.before) + " parts";
      }
      // The total is 3 from the first part on, however many parts have arrived.
      if (r[6] != std::to_string(kParts)) return std::string(what) + "wrong total";
      return {};
    }
  }
  return std::string(what) + "unknown kind";
}

// Works the writer and write number out of the phone number and then compares the content with
// what that write must have stored.
bool sms_intact(const char* number, const char* content, uint16_t cc_total) {
  int w = -1, s = -1;
  std::string n(number);
  if (n.rfind("+49", 0) != 0) return false;
  size_t zero = n.find('0', 3);
  if (zero == std::string::npos) return false;
  w = std::atoi(n.substr(3, zero - 3).c_str());
  s = std::atoi(n.substr(zero + 1).c_str());
  // A split counts only if it rebuilds the same number. +491007 is first read as writer 1, write
  // 7, which gives +49107; the loop then reaches the second zero and finds writer 10, write 7.
  if (sms_number(w, s) != n) {
    // The writer's number may itself contain a zero: try every split.
    bool found = false;
    for (size_t z = 4; z < n.size() && !found; ++z) {
      if (n[z] != '0') continue;
      w = std::atoi(n.substr(3, z - 3).c_str());
      s = std::atoi(n.substr(z + 1).c_str());
      found = sms_number(w, s) == n;
    }
    if (!found) return false;
  }
  if (cc_total == 0) return content == sms_text(w, s, 0);
  // A reader may see the row while its message is still being stored, so the first one or two
  // parts joined are accepted as well as all three. Any other text is damage.
  for (int parts = 1; parts <= kParts; ++parts) {
    if (content == sms_joined(w, s, parts)) return true;
  }
  return false;
}

// Everything expected is rebuilt from the index in the record, so this shows whether the fields
// belong together, not whether the entry should exist.
bool pbm_entry_intact(const PbmRecord& r) {
  PbmRecord want = pbm_record(r.sim_index);
  return r.mem_store == NUV_PBM_STORE_NV && r.type == want.type &&
         same_text(r.name, want.name, sizeof r.name) &&
         same_text(r.number, want.number, sizeof r.number) &&
         same_text(r.anr, want.anr, sizeof r.anr) && same_text(r.email, want.email, sizeof r.email) &&
         same_text(r.sne, want.sne, sizeof r.sne) && same_text(r.groups, want.groups, sizeof r.groups);
}

std::string integrity(const std::string& path) {
  Db db(path);
  if (db.db == nullptr) return "cannot open";
  sqlite3_stmt* st = nullptr;
  std::string answer = "cannot check";
  // The check answers with the single row ok or with rows that describe problems. Only the first
  // row is read, and the texts for a failed open or query differ from ok as well.
  if (sqlite3_prepare_v2(db.db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    answer = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  return answer;
}

// The monotonic clock does not jump when the system time is set, so differences between two calls
// are reliable; the value itself is not a time of day.
int64_t now_ms() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace nuvstress
