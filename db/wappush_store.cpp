// sms.db: the wappush table, where the WMS service stores the segments of WAP pushes.
#include <cstring>

#include "common/alloc.h"
#include "common/log.h"
#include "db/engine.h"
#include "db/sms_db.h"
#include "db/wappush_log.h"
#include "nuv_wms_db.h"

namespace db = nuv::db;
using nuv::log_err;

namespace {

// Keeps WAP push segments in the wappush table, one row per segment, recognised by number,
// reference, total and sequence together. A caller first looks a segment up: an Id leads to the
// update, which picks its row by the record's id, and -1 leads to an insert. The exported
// functions check their pointer, build constant SQL in a StatementBuffer and pass it to the db
// helpers with bound values, so message text never becomes part of a statement. Nothing is held
// between calls except the database, and the NUV_WAPPUSH_LOG lines give a content's length rather
// than its text.
constexpr const char kInsertWithLength[] =
    "INSERT INTO wappush (Number, Cc_Ref, Cc_Total, Cc_Seq, Push_len, Content) "
    "VALUES (?, ?, ?, ?, ?, ?)";
// Push_len is not named here, so the row gets the column's default. The OMA DM hand-off counts a
// NULL length as 0 and takes no bytes from such a row, whatever its Content holds.
constexpr const char kInsertWithoutLength[] =
    "INSERT INTO wappush (Number, Cc_Ref, Cc_Total, Cc_Seq, Content) VALUES (?, ?, ?, ?, ?)";
constexpr const char kFindSql[] =
    "SELECT Id FROM wappush WHERE Number = ? AND Cc_Ref = ? AND Cc_Total = ? AND Cc_Seq = ?";
constexpr const char kContentSql[] = "SELECT Content FROM wappush WHERE Id = ?";
// The placeholders run text, length, Id, while the statement below starts with the length; the
// bound lists in the update must keep these orders.
constexpr const char kUpdateSql[] = "UPDATE wappush SET Content = ?, Push_len = ? WHERE Id = ?";
constexpr const char kUpdateLengthSql[] = "UPDATE wappush SET Push_len = ? WHERE Id = ?";
constexpr const char kDeleteAllSql[] = "DELETE FROM wappush";

// A text field of a caller's record, read no further than its width.
template <size_t N>
struct Field {
  // The source may fill its array to the last byte with no zero, so the scan stops at N - 1 and
  // the zero is added here. With N = 4 and the bytes A B C D, n is 3 and text becomes "ABC".
  explicit Field(const char (&src)[N]) noexcept {
    size_t n = ::strnlen(src, N - 1);
    std::memcpy(text, src, n);
    text[n] = '\0';
  }
  // Bytes after the terminating zero are left uninitialised, so use this as a C string and do not
  // copy or compare the whole array.
  char text[N];
};

// The fields of a segment as they are bound and logged.
struct Segment {
  // The bound lists carry pointers into these copies, so a Segment has to stay alive until the
  // statement has run.
  explicit Segment(const SmsRecord& r) noexcept : number(r.number), content(r.content) {}
  Field<NUV_SMS_NUMBER_SIZE> number;
  Field<NUV_SMS_CONTENT_SIZE> content;
};

enum class Writer { kConcat, kNotify };

// The common insert of write_concat and write_notify: same row, different lines.
int write_segment(Writer who, const SmsRecord* pRecord, int32_t push_len) noexcept {
  const bool notify = who == Writer::kNotify;
  if (notify) {
    log_err("I:nuv_wms_db:write notify wappush to database \n");
    NUV_WAPPUSH_LOG("nuv_wms_db:write notify wappush to database \n");
  } else {
    log_err("I:nuv_wms_db:write concat sms to database \n");
  }
  if (pRecord == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  db::StatementBuffer sql;
  // The order matters: compose runs only once the buffer is known to be allocated.
  if (!nuv::allocated(sql, "nuv_wms_db") || !sql.compose(kInsertWithLength)) {
    if (notify) NUV_WAPPUSH_LOG("nuv_wms_db:malloc failed \n");
    return 1;
  }
  // Both the %s log lines and the text binding need terminated strings, which the record's own
  // arrays do not guarantee.
  Segment seg(*pRecord);
  // The content is never logged, only its length (a push can carry credentials).
  const int digits = static_cast<int>(std::strlen(seg.content.text));
  if (notify) {
    NUV_WAPPUSH_LOG("nuv_wms_db:number =%s, cat1=%d, cat2=%d, cat3=%d,content=<%d digits>,msg_ref =%d \n",
                    seg.number.text, pRecord->cc_ref, pRecord->cc_total, pRecord->cc_seq, digits,
                    pRecord->msg_ref);
  } else {
    NUV_WAPPUSH_LOG("nuv_wms_db:number =%s, cat1=%d, cat2=%d, cat3=%d,content=<%d digits> ,msg_ref =%d\n",
                    seg.number.text, pRecord->cc_ref, pRecord->cc_total, pRecord->cc_seq, digits,
                    pRecord->msg_ref);
  }
  // The values must follow the column list of kInsertWithLength. push_len is stored as given and
  // not compared with the digits, yet the hand-off takes a segment's size from it: length 3 with
  // content "0A0B" gives the bytes 0A 0B 00.
  int rc = db::open_exec_bound(db::kSmsDb, sql.c_str(),
                               {seg.number.text, int32_t{pRecord->cc_ref}, int32_t{pRecord->cc_total},
                                int32_t{pRecord->cc_seq}, push_len, seg.content.text});
  if (rc != 0) {
    if (notify) {
      log_err("I:nuv_wms_db:write sms to db failed  result = %d\n", rc);
    } else {
      log_err("I:nuv_wms_db:write sms to db failed \n");
    }
    NUV_WAPPUSH_LOG("nuv_wms_db:write sms to db failed  result = %d\n", rc);
    return NUV_DB_ERROR;
  }
  log_err("I:nuv_wms_db:write sms to db success \n");
  return NUV_DB_OK;
}

// The body of make_concat: copies the row's Content into `out` (capacity bytes) and
// tells whether the row had a Content and whether it fitted whole. 0, or 1 on an open
// or allocation failure.
int read_content(char* out, size_t capacity, int32_t id, bool* had_text, bool* whole) noexcept {
  log_err("I:nuv_wms_db:make concat content id=%d \n", id);
  // This return comes before the two flags are written, so callers set them to false themselves.
  if (out == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db") || !sql.compose(kContentSql)) return 1;
  size_t copied = 0;
  *had_text = false;
  *whole = false;
  db::ReadStatus st = db::query(db::kSmsDb, sql.c_str(), {id}, [&](const db::Row& row) {
    const char* text = row.text(0);
    // A NULL Content leaves out and both flags as they were. A missing row has the same effect,
    // because the callback never runs.
    if (text == nullptr) return true;
    size_t len = std::strlen(text);
    // One place is kept for the zero. With capacity 5, a text of 4 is copied whole, while a text
    // of 5 is cut to 4 and whole becomes false.
    copied = len < capacity ? len : capacity - 1;
    std::memcpy(out, text, copied);
    out[copied] = '\0';
    *had_text = true;
    *whole = copied == len;
    log_err("I:nuv_wms_db:content len=%d \n", static_cast<int>(len));
    NUV_WAPPUSH_LOG("nuv_wms_db:content len=%d !\n", static_cast<int>(len));
    return true;
  });
  if (st != db::ReadStatus::kOk) return NUV_DB_ERROR;
  log_err("I:nuv_wms_db:make concat sms content len=%d \n", static_cast<int>(copied));
  return NUV_DB_OK;
}

}  // namespace

extern "C" {

int32_t nuv_wms_db_find_concat_wappush(const SmsRecord* pRecord) noexcept {
  if (pRecord == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_NOT_FOUND;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db") || !sql.compose(kFindSql)) return -1;
  // Only the number needs a terminated copy; the content plays no part in the match, so a segment
  // resent with other text still finds its row.
  Field<NUV_SMS_NUMBER_SIZE> number(pRecord->number);
  int32_t id = -1;
  // "No row" makes the caller write the segment as a new row: wait for a locked file.
  db::ReadStatus st = db::query(db::kSmsDb, sql.c_str(),
                                {number.text, int32_t{pRecord->cc_ref}, int32_t{pRecord->cc_total},
                                 int32_t{pRecord->cc_seq}},
                                [&](const db::Row& row) {
                                  // If several rows carry the same key, each row handed over
                                  // replaces the Id of the one before.
                                  row.get_int(0, id);
                                  return true;
                                },
                                db::lookup_options());
  // A failed query counts as not found, even if a row had already set id.
  if (st != db::ReadStatus::kOk) return NUV_DB_NOT_FOUND;
  log_err("I:nuv_wms_db:find concat msg id =%d \n", id);
  NUV_WAPPUSH_LOG("nuv_wms_db:find concat msg id =%d \n", id);
  return id;
}

int nuv_wms_db_write_concat_wappush(const SmsRecord* pRecord, int32_t nPushLen) noexcept {
  return write_segment(Writer::kConcat, pRecord, nPushLen);
}

int nuv_wms_db_write_notify_wappush(const SmsRecord* pRecord, int32_t nPushLen) noexcept {
  return write_segment(Writer::kNotify, pRecord, nPushLen);
}

// Takes no push length, which is why it uses the shorter insert and binds five values instead of
// six.
int nuv_wms_db_write_wappush_data(const SmsRecord* pRecord) noexcept {
  log_err("I:nuv_wms_db:write sms data to database \n");
  if (pRecord == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db") || !sql.compose(kInsertWithoutLength)) return 1;
  Segment seg(*pRecord);
  int rc = db::open_exec_bound(db::kSmsDb, sql.c_str(),
                               {seg.number.text, int32_t{pRecord->cc_ref}, int32_t{pRecord->cc_total},
                                int32_t{pRecord->cc_seq}, seg.content.text});
  if (rc != 0) {
    log_err("I:nuv_wms_db:write sms to db failed \n");
    return NUV_DB_ERROR;
  }
  log_err("I:nuv_wms_db:write sms to db success \n");
  return NUV_DB_OK;
}

// zContent must have room for NUV_WAPPUSH_TEXT_SIZE characters. Both flags are dropped here, so
// the result does not tell a shortened, NULL or absent text from a whole one; a caller that needs
// to notice the last two should pass an empty string in.
int nuv_wms_db_make_concat_sms_wappush(char* zContent, int32_t iId) noexcept {
  bool had_text = false;
  bool whole = false;
  return read_content(zContent, NUV_WAPPUSH_TEXT_SIZE, iId, &had_text, &whole);
}

int nuv_wms_db_update_concat_wappush(const SmsRecord* pRecord, int32_t nPushLen) noexcept {
  log_err("I:nuv_wms_db:write concat sms to database \n");
  NUV_WAPPUSH_LOG("nuv_wms_db:write concat sms to database enter!\n");
  if (pRecord == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_ERROR;
  }
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db")) return 1;
  nuv::Buffer<char> text(NUV_WAPPUSH_TEXT_SIZE);
  if (!nuv::allocated(text, "nuv_wms_db")) return 1;
  // The row is chosen by id alone. The record's number, counters and content are not used, so the
  // Id from the lookup has to be in the record already.
  const int32_t id = pRecord->id;
  bool had_text = false;
  bool whole = false;
  int rc = 0;
  if (read_content(text.get(), text.size(), id, &had_text, &whole) == 0) {
    // The row keeps the text stored first and takes the new length. A text that is not
    // read whole (NULL, or longer than the buffer) is left as stored.
    if (had_text && whole) {
      rc = sql.compose(kUpdateSql) ? db::open_exec_bound(db::kSmsDb, sql.c_str(),
                                                         {text.get(), nPushLen, id})
                                   : 1;
    } else {
      // SQLite treats an UPDATE that matches no row as a success, so an id that is not in the
      // table does not by itself lead to an error.
      rc = sql.compose(kUpdateLengthSql)
               ? db::open_exec_bound(db::kSmsDb, sql.c_str(), {nPushLen, id})
               : 1;
    }
  } else {
    rc = 1;  // the stored text could not be read: nothing was updated
  }
  if (rc != 0) {
    log_err("I:nuv_wms_db:update concat sms fail\n");
    NUV_WAPPUSH_LOG("nuv_wms_db:update concat sms fail!\n");
    return NUV_DB_ERROR;
  }
  log_err("I:nuv_wms_db:update concat sms success \n");
  NUV_WAPPUSH_LOG("nuv_wms_db:update concat sms success!\n");
  return NUV_DB_OK;
}

// Answers with NUV_DB_DONE or NUV_DB_NOT_DONE, not with the NUV_DB_OK and NUV_DB_ERROR of the
// writers, so its result must not be tested like theirs. Emptying an empty table counts as done.
int nuv_wms_db_delete_all_wappush(void) noexcept {
  log_err("I:nuv_wms_db:delete sms data from database \n");
  db::StatementBuffer sql;
  if (!nuv::allocated(sql, "nuv_wms_db") || !sql.compose(kDeleteAllSql)) return 0;
  if (db::open_exec_bound(db::kSmsDb, sql.c_str(), {}) != 0) {
    log_err("I:nuv_wms_db:delete sms from db failed \n");
    return NUV_DB_NOT_DONE;
  }
  log_err("I:nuv_wms_db:delete sms from db success \n");
  return NUV_DB_DONE;
}

}  // extern "C"
