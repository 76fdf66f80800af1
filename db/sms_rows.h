// Pieces shared by the writers and readers of the sms table: the insert of a message
// row, the count of a store, the fixed column names of the parts of a multi-part
// message, and terminated copies of a record's texts.
#ifndef NUVWMS_DB_SMS_ROWS_H
#define NUVWMS_DB_SMS_ROWS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "db/engine.h"
#include "nuv_wms_db.h"

namespace nuv::db::sms {

// A multi-part message has at most five parts; part k lives in Content<k> and Index<k>.
inline constexpr int kMaxParts = 5;
inline constexpr const char* kContentColumns[kMaxParts] = {"Content1", "Content2", "Content3",
                                                          "Content4", "Content5"};
inline constexpr const char* kIndexColumns[kMaxParts] = {"Index1", "Index2", "Index3", "Index4",
                                                        "Index5"};

inline bool is_storable_part(uint32_t seq) { return seq >= 1 && seq <= kMaxParts; }

// The zero-terminated copy of a text field of `N` bytes: at most N - 1 characters, so a
// field the caller did not terminate is never read past its width.
template <size_t N>
struct FieldText {
  char text[N];
  explicit FieldText(const char (&field)[N]) noexcept {
    size_t n = ::strnlen(field, N - 1);
    std::memcpy(text, field, n);
    text[n] = '\0';
  }
  const char* c_str() const noexcept { return text; }
};

// Inserts `record` as a new sms row; with `part` 1 to 5 the content is stored in
// Content<part> as well, in a statement composed in `sql` (which only such a part needs:
// without one the statement is constant and `sql` may be null). Logs "write sms to db
// success/failed" and returns 0 or 1.
int insert_message(StatementBuffer* sql, const SmsRecord& record, int part) noexcept;

// The message columns every reader selects, in record order (New_Msg is not read); the
// text of the message is column kMessageContentColumn.
#define NUV_SMS_MESSAGE_COLUMNS                                                              \
  "SELECT Id, Mem_Store, Tag, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref, Year, Month, " \
  "Day, Hour, Minute, Second, TimeZone, Content, Index1, Index2, Index3, Index4, Index5 FROM sms"
inline constexpr int kMessageContentColumn = 16;

// Fills every field of a message record (SmsRecord or SmsDataRecord) from a row of
// NUV_SMS_MESSAGE_COLUMNS, except the content, whose width and form differ per reader.
template <class Record>
void read_message_columns(const Row& row, Record& r) noexcept {
  row.get_int(0, r.id);
  row.get_int(1, r.mem_store);
  row.get_int(2, r.tag);
  row.get_text(3, r.number);
  row.get_int(4, r.cc_ref);
  row.get_int(5, r.cc_total);
  row.get_int(6, r.cc_seq);
  row.get_int(7, r.dcs);
  row.get_int(8, r.msg_ref);
  row.get_text(9, r.year);
  row.get_text(10, r.month);
  row.get_text(11, r.day);
  row.get_text(12, r.hour);
  row.get_text(13, r.minute);
  row.get_text(14, r.second);
  row.get_text(15, r.time_zone);
  for (int k = 0; k < kMaxParts; ++k) row.get_int(17 + k, r.index[k]);
}

// Counts the sms rows of a store, with the lines "get sms count" and "get sms count=%d".
enum class Count { kOk, kOpenFailed, kNoMemory };
Count count_store(int32_t mem_store, int32_t* count, bool take_buffer = true) noexcept;

}  // namespace nuv::db::sms

#endif
