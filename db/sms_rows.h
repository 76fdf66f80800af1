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

// Inserts `record` as a new sms row, composed in `sql`; with `part` 1 to 5 the content
// is stored in Content<part> as well. Logs "write sms to db success/failed" and returns
// 0 or 1.
int insert_message(StatementBuffer& sql, const SmsRecord& record, int part) noexcept;

// Counts the sms rows of a store, with the lines "get sms count" and "get sms count=%d".
enum class Count { kOk, kOpenFailed, kNoMemory };
Count count_store(int32_t mem_store, int32_t* count) noexcept;

}  // namespace nuv::db::sms

#endif
