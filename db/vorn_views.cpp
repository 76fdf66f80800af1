// The Vorn client's views of the message store: the whole store with UTF-8 text, one
// message by id, the new-message marks, the counts and the bulk delete.
#include <sqlite3.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "common/alloc.h"
#include "common/clock.h"
#include "common/log.h"
#include "common/paths.h"
#include "db/engine.h"
#include "db/sms_db.h"
#include "db/sms_rows.h"
#include "nuv_wms_db.h"
#include "text/text_codec.h"

namespace db = nuv::db;
using nuv::log_err;

namespace {

// sms.db as seen by the readers whose lines carry their own name as the tag.
constexpr const char kAllMsg[] = "nuv_wms_db_get_all_msg_for_vorn";
constexpr const char kById[] = "nuv_wms_db_get_sms_data_by_id";
constexpr const char kDeviceCount[] = "nuv_wms_db_get_device_sms_count";
constexpr const char kSmsCount[] = "nuv_wms_db_get_sms_count";
constexpr const char kDeleteAll[] = "nuv_wms_db_delete_all_sms_for_vorn";
const db::DbFile kAllMsgDb{db::kSqliteLayer, nuv::paths::kSmsDb, kAllMsg};
const db::DbFile kByIdDb{db::kSqliteLayer, nuv::paths::kSmsDb, kById};
const db::DbFile kDeviceCountDb{db::kSqliteLayer, nuv::paths::kSmsDb, kDeviceCount};

// The scratch buffer of the UTF-8 form: 1000 UCS-2 units (2000 bytes), room for the
// longest joined text; longer stored texts are converted up to that room.
constexpr size_t kScratchUnits = 1000;
constexpr uint32_t kScratchDigits = kScratchUnits * 4;

// Attempts of nuv_wms_db_get_sms_count() at its preparation and at its step while the
// database is locked, one second apart.
constexpr int kCountAttempts = 3;

// The value of each byte as a hexadecimal digit, -1 for any other character.
struct HexDigits {
  int8_t value[256];
  constexpr HexDigits() noexcept : value() {
    for (int c = 0; c < 256; ++c) {
      value[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                 : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                 : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                        : int8_t{-1};
    }
  }
};
constexpr HexDigits kHexDigits;

// How a unit went into the field.
enum class Put { kDone, kFull, kSurrogate };

// One unit that is no surrogate as its UTF-8 bytes at `o`, when they all fit before
// `stop`. On a little-endian machine the three bytes of a unit from U+0800 go in one
// 32-bit store whose fourth byte is zero (the cleared field's own), when the field has
// room for it.
inline Put put_unit(unsigned u, unsigned char*& o, unsigned char* stop) noexcept {
  if (u < 0x80) {
    if (stop - o < 1) return Put::kFull;
    *o++ = static_cast<unsigned char>(u);
  } else if (u < 0x800) {
    if (stop - o < 2) return Put::kFull;
    o[0] = static_cast<unsigned char>(0xC0 | (u >> 6));
    o[1] = static_cast<unsigned char>(0x80 | (u & 0x3F));
    o += 2;
  } else if (u - 0xD800 < 0x800) {
    return Put::kSurrogate;
  } else {
    if (stop - o < 3) return Put::kFull;
    const uint32_t b0 = 0xE0 | (u >> 12), b1 = 0x80 | ((u >> 6) & 0x3F), b2 = 0x80 | (u & 0x3F);
    if (std::endian::native == std::endian::little && stop - o >= 4) {
      const uint32_t word = b0 | b1 << 8 | b2 << 16;  // the bytes in memory order, then a zero
      std::memcpy(o, &word, 4);
    } else {
      o[0] = static_cast<unsigned char>(b0);
      o[1] = static_cast<unsigned char>(b1);
      o[2] = static_cast<unsigned char>(b2);
    }
    o += 3;
  }
  return Put::kDone;
}

// The two conversions below in one pass, for the texts the store holds: every group of
// four characters (the last one possibly shorter) made of hexadecimal digits only, and
// no surrogate among the units. Each unit is written at once as its UTF-8 bytes, which
// are those of the two conversions: a group of digits only is the value strtol gives it,
// and without surrogates every unit is a character of its own (one, two or three bytes,
// stopping at the first that does not fit). False, with the field partly written, for
// any other text: it then takes the two conversions.
bool utf8_content_direct(const char* hex, size_t digits,
                         char (&content)[NUV_SMS_CONTENT_SIZE]) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(hex);
  const unsigned char* const end = p + digits;
  auto* o = reinterpret_cast<unsigned char*>(content);
  unsigned char* const stop = o + sizeof content;
  const int8_t* const value = kHexDigits.value;
  while (end - p >= 4) {
    const int d0 = value[p[0]], d1 = value[p[1]], d2 = value[p[2]], d3 = value[p[3]];
    if ((d0 | d1 | d2 | d3) < 0) return false;
    p += 4;
    const Put put = put_unit(static_cast<unsigned>(d0 << 12 | d1 << 8 | d2 << 4 | d3), o, stop);
    if (put != Put::kDone) return put == Put::kFull;
  }
  if (p == end) return true;
  // A last group of fewer than four digits.
  unsigned u = 0;
  for (; p < end; ++p) {
    const int d = value[*p];
    if (d < 0) return false;
    u = u << 4 | static_cast<unsigned>(d);
  }
  return put_unit(u, o, stop) != Put::kSurrogate;
}

// The UTF-8 form of a stored hexadecimal UCS-2 text into the cleared content field (only
// the units converted for this row are read from the scratch buffer):
// whole characters, at most NUV_SMS_CONTENT_SIZE bytes, a surrogate pair joined into its
// one character. A NULL or empty text gives an empty field. False when the conversion
// had no memory for its work buffer (the field is then empty, not the message's text).
bool utf8_content(const char* hex, uint16_t* scratch, char (&content)[NUV_SMS_CONTENT_SIZE]) noexcept {
  std::memset(content, 0, sizeof content);
  if (hex == nullptr) return true;
  // At most the scratch buffer's units are converted (kMaxHexUnits of them, four digits
  // each), in both forms.
  static_assert(kScratchUnits == nuv::text::kMaxHexUnits);
  const uint32_t digits = static_cast<uint32_t>(::strnlen(hex, kScratchDigits));
  if (digits == 0) return true;
  if (utf8_content_direct(hex, digits, content)) return true;
  std::memset(content, 0, sizeof content);
  uint32_t units = 0;
  if (nuv::text::change_string_to_ucs2(hex, digits, scratch, &units) != 1) return false;
  if (units == 0) return true;
  (void)nuv::text::ucs2_to_utf8(scratch, static_cast<int32_t>(units), content,
                                static_cast<int32_t>(sizeof content));
  return true;
}

// The columns of NUV_SMS_MESSAGE_COLUMNS.
constexpr int kMessageColumns = 22;

// One row of NUV_SMS_MESSAGE_COLUMNS into a record as db::sms::read_message_columns()
// fills it (a NULL column leaves its field as it was), from the row's texts.
void fill_message(const char* const (&t)[kMessageColumns], SmsRecord& r) noexcept {
  auto num = [&](int col, auto& dst) {
    using T = std::remove_reference_t<decltype(dst)>;
    if (t[col] != nullptr) dst = static_cast<T>(static_cast<uint64_t>(db::parse_int64(t[col])));
  };
  auto text = [&](int col, char* dst, size_t capacity) {
    if (t[col] == nullptr) return;
    const size_t n = ::strnlen(t[col], capacity - 1);
    std::memcpy(dst, t[col], n);
    dst[n] = '\0';
  };
  num(0, r.id);
  num(1, r.mem_store);
  num(2, r.tag);
  text(3, r.number, sizeof r.number);
  num(4, r.cc_ref);
  num(5, r.cc_total);
  num(6, r.cc_seq);
  num(7, r.dcs);
  num(8, r.msg_ref);
  text(9, r.year, sizeof r.year);
  text(10, r.month, sizeof r.month);
  text(11, r.day, sizeof r.day);
  text(12, r.hour, sizeof r.hour);
  text(13, r.minute, sizeof r.minute);
  text(14, r.second, sizeof r.second);
  text(15, r.time_zone, sizeof r.time_zone);
  for (int k = 0; k < db::sms::kMaxParts; ++k) num(17 + k, r.index[k]);
}

// The whole store in ascending Id, each row's texts to `on_row` until it answers false:
// the read pattern of db::query() (its open, lines and close; a statement that does not
// prepare, a busy database or a failed step end the rows), with each column's text made
// once (db::query() asks each column's type first). A column whose text could not be
// made for want of memory ends the rows, as a row that db::query() cannot hand over
// whole does.
template <class F>
void read_store(F&& on_row) noexcept {
  static constexpr char kSql[] = NUV_SMS_MESSAGE_COLUMNS " ORDER BY Id";
  nuv::paths::DevicePath path(kAllMsgDb.device_path);
  sqlite3* conn = nullptr;
  if (db::open(kAllMsgDb.layer, &conn, path.c_str(), db::OpenMode::kExisting) != 0) {
    log_err("I:%s:open db failure \n", kAllMsgDb.tag);
    return;
  }
  log_err("I:%s:execl sql=%s \n", kAllMsgDb.tag, kSql);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(conn, kSql, -1, &stmt, nullptr) == SQLITE_OK && stmt != nullptr &&
      sqlite3_column_count(stmt) == kMessageColumns) {
    const char* texts[kMessageColumns];
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      bool some_null = false;
      for (int col = 0; col < kMessageColumns; ++col) {
        texts[col] = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
        some_null |= texts[col] == nullptr;
      }
      // A conversion to text that finds no memory leaves its column NULL, and the
      // connection's error code, which the step has just set to ROW, at NOMEM: such a
      // row is not handed over.
      if (some_null && sqlite3_errcode(conn) == SQLITE_NOMEM) break;
      if (!on_row(texts)) break;
    }
  }
  sqlite3_finalize(stmt);
  (void)db::close(kAllMsgDb.layer, conn);
}

}  // namespace

extern "C" {

uint16_t nuv_wms_db_get_all_msg_for_vorn(SmsRecord* aRecord) noexcept {
  if (aRecord == nullptr) {
    log_err("I:%s:input param invalid \n", kAllMsg);
    return 0;
  }
  nuv::Buffer<uint16_t> scratch(kScratchUnits);
  if (!scratch) {
    log_err("I:%s:malloc  psmsData failed \n", kAllMsg);
    return 0;
  }
  // The query is constant: no statement buffer.
  uint32_t count = 0;
  bool converted = true;
  read_store([&](const char* const (&texts)[kMessageColumns]) {
    SmsRecord& r = aRecord[count];
    fill_message(texts, r);
    converted = utf8_content(texts[db::sms::kMessageContentColumn], scratch.get(), r.content);
    return converted && ++count < NUV_VORN_MSG_MAX;
  });
  // A text that could not be converted is a failure of the list, not an empty message.
  if (!converted) return 0;
  return static_cast<uint16_t>(count);
}

int nuv_wms_db_get_sms_data_by_id(int32_t iId, SmsRecord* pRecord) noexcept {
  log_err("I:%s:get id=%d \n", kById, iId);
  if (pRecord == nullptr) {
    log_err("I:%s:input param invalid \n", kById);
    return NUV_DB_NOT_DONE;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 0;
  if (db::query(kByIdDb, NUV_SMS_MESSAGE_COLUMNS " WHERE Id = ?", {iId}, [&](const db::Row& row) {
        db::sms::read_message_columns(row, *pRecord);
        row.get_text(db::sms::kMessageContentColumn, pRecord->content);  // cut to 799 characters
        return true;
      }) != db::ReadStatus::kOk) {
    return NUV_DB_NOT_DONE;
  }
  return NUV_DB_DONE;
}

int nuv_wms_db_vorn_get_new_msg_id(int32_t* aId) noexcept {
  log_err("I:nuv_wms_db:nuv_wms_db_vorn_get_new_msg_id \n");
  if (aId == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 1;
  int entry = 0;
  if (db::query(db::kSmsDb, "SELECT Id FROM sms WHERE New_Msg = 1 ORDER BY Id", {},
                [&](const db::Row& row) {
                  row.get_int(0, aId[entry]);
                  ++entry;
                  if (entry == NUV_VORN_NEW_MSG_IDS) return false;  // the tenth ends the list
                  log_err("I:new msg id = %d\n", aId[entry - 1]);
                  return true;
                }) != db::ReadStatus::kOk) {
    return NUV_DB_ERROR;
  }
  return NUV_DB_OK;
}

int nuv_wms_db_vorn_update_new_msg_flag(void) noexcept {
  log_err("I:nuv_wms_db:nuv_wms_db_vorn_update_new_msg_flag \n");
  nuv::paths::DevicePath path(nuv::paths::kSmsDb);
  sqlite3* conn = nullptr;
  if (db::open(db::kSqliteLayer, &conn, path.c_str(), db::OpenMode::kExisting) != 0) {
    log_err("I:nuv_wms_db:open db failure \n");
    return NUV_DB_ERROR;
  }
  log_err("I:nuv_wms_db:nuv_wms_db_vorn_update_new_msg_flag1 \n");
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) {
    (void)db::close(db::kSqliteLayer, conn);
    return 1;
  }
  constexpr const char kClear[] = "UPDATE sms SET New_Msg = 0 WHERE New_Msg = 1";
  // Run once, like a query: a busy database is not waited for, and then the marks stay
  // set and the answer is a failure.
  const bool done =
      db::read_rows(conn, db::kSmsDb.tag, kClear, {}, [](const db::Row&) { return true; }).complete;
  (void)db::close(db::kSqliteLayer, conn);
  log_err("I:nuv_wms_db:nuv_wms_db_vorn_update_new_msg_flag end\n");
  return done ? 0 : 1;
}

uint16_t nuv_wms_db_get_device_sms_count(void) noexcept {
  log_err("I:%s:get sms count begin number \n", kDeviceCount);
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, kDeviceCount)) return 0;
  uint16_t count = 0;
  if (db::query(kDeviceCountDb, "SELECT COUNT(*) FROM sms WHERE Mem_Store = 3", {},
                [&](const db::Row& row) {
                  row.get_int(0, count);
                  return true;
                }) != db::ReadStatus::kOk) {
    return 0;
  }
  log_err("I:%s:get sms count=%d \n", kDeviceCount, count);
  return count;
}

uint16_t nuv_wms_db_get_sms_count(void) noexcept {
  log_err("I:%s:get sms count begin number \n", kSmsCount);
  nuv::paths::DevicePath path(nuv::paths::kSmsDb);
  sqlite3* conn = nullptr;
  if (db::open(db::kSqliteLayer, &conn, path.c_str(), db::OpenMode::kExisting) != 0) {
    log_err("I:%s:open db failure \n", kSmsCount);
    return 0;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, kSmsCount)) {
    (void)db::close(db::kSqliteLayer, conn);
    return 0;
  }
  constexpr const char kCount[] = "SELECT COUNT(*) FROM sms WHERE Mem_Store = 3 OR Mem_Store = 2";
  log_err("I:%s:execl sql=%s \n", kSmsCount, kCount);
  // Unlike the other readers this one waits for a locked database, a bounded number of
  // attempts one second apart.
  sqlite3_stmt* stmt = nullptr;
  int rc = SQLITE_ERROR;
  for (int attempt = 1; attempt <= kCountAttempts; ++attempt) {
    rc = sqlite3_prepare_v2(conn, kCount, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) break;
    log_err("I:%s:sqlite3_prepare=%d \n", kSmsCount, rc);
    if (attempt < kCountAttempts) nuv::clock().sleep_for(std::chrono::seconds(1));
  }
  uint16_t count = 0;
  if (rc == SQLITE_OK && stmt != nullptr) {
    for (int attempt = 1; attempt <= kCountAttempts; ++attempt) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) break;
      log_err("I:%s:sqlite3_step=%d \n", kSmsCount, rc);
      if (attempt < kCountAttempts) {
        nuv::clock().sleep_for(std::chrono::seconds(1));
        sqlite3_reset(stmt);
      }
    }
    if (rc == SQLITE_ROW) {
      // NULL, or a count whose text could not be made, leaves 0.
      db::Row row(stmt);
      if (row.readable()) row.get_int(0, count);
    }
  }
  sqlite3_finalize(stmt);
  (void)db::close(db::kSqliteLayer, conn);
  log_err("I:%s:get sms count=%d \n", kSmsCount, count);
  return count;
}

int nuv_wms_db_delete_all_sms_for_vorn(void) noexcept {
  log_err("I:nuv_wms_db_delete_all_sms_for_vorn:delete sms data from database \n");
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, kDeleteAll)) return 0;
  if (db::open_exec_bound(db::kSmsDb, "DELETE FROM sms", {}) != 0) {
    log_err("I:%s:delete sms from db failed \n", kDeleteAll);
    return NUV_DB_NOT_DONE;
  }
  log_err("I:%s:delete sms from db success \n", kDeleteAll);
  return NUV_DB_DONE;
}

}  // extern "C"
