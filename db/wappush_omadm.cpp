// The OMA DM hand-off: the stored segments of one WAP push joined into its bytes.
#include <sqlite3.h>

#include <cstring>

#include "common/alloc.h"
#include "common/log.h"
#include "common/paths.h"
#include "db/engine.h"
#include "db/wappush_hex.h"
#include "db/wappush_log.h"
#include "nuv_wms_db.h"

namespace db = nuv::db;
using nuv::log_err;

namespace {

constexpr const char kSegmentsSql[] =
    "SELECT Cc_Seq, Push_len, Content FROM wappush WHERE Cc_Ref = ? ORDER BY Cc_Seq ASC";

// The connection of one call, closed on every path.
class Connection {
 public:
  Connection() noexcept {
    nuv::paths::DevicePath path(db::kSmsDb.device_path);
    if (db::open(db::kSmsDb.layer, &db_, path.c_str(), db::OpenMode::kExisting) != 0) db_ = nullptr;
  }
  ~Connection() {
    if (db_ != nullptr) (void)db::close(db::kSmsDb.layer, db_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  sqlite3* get() const noexcept { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement(sqlite3* conn, const char* sql) noexcept {
    if (sqlite3_prepare_v2(conn, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      sqlite3_finalize(stmt_);
      stmt_ = nullptr;
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const noexcept { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace

extern "C" int nuv_wms_db_get_wappush_content_send_to_omadm(int32_t iCcRef, uint16_t* pnLen,
                                                             uint8_t* pOut) noexcept {
  log_err("I:nuv_wms_db_get_wappush_content_send_to_omadm:begin++++++++++++++ \n");
  if (pnLen == nullptr || pOut == nullptr) {
    log_err("I:nuv_wms_db:input param invalid \n");
    return NUV_DB_NOT_DONE;
  }
  Connection conn;
  if (conn.get() == nullptr) {
    log_err("I:nuv_wms_db:open db failure \n");
    return NUV_DB_NOT_DONE;
  }
  // The query is constant: it needs no statement buffer. The assembly buffer is the
  // call's one allocation; each segment is decoded straight into it.
  log_err("I:nuv_wms_db_get_wappush_content_send_to_omadm:begin  end sql  \n");
  nuv::Buffer<uint8_t> push(NUV_WAPPUSH_MAX_BYTES);
  if (!push) {
    log_err("I:nuv_wms_db:malloc failed \n");
    return 0;
  }
  log_err("I:nuv_wms_db:malloc successful \n");
  log_err("I:nuv_wms_db:execl sql=%s \n", kSegmentsSql);

  // A statement that does not prepare, or a busy database, reads as no rows.
  Statement stmt(conn.get(), kSegmentsSql);
  size_t assembled = 0;
  // A segment that could not be read (no memory for a column's text, a read error after
  // the first row) fails the hand-off: a push with a hole is no push.
  bool failed = false;
  bool rows_seen = false;
  if (stmt.get() != nullptr && sqlite3_bind_int(stmt.get(), 1, iCcRef) == SQLITE_OK) {
    int rc;
    while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
      rows_seen = true;
      db::Row row(stmt.get());
      if (!row.readable()) {
        failed = true;
        break;
      }
      int64_t len = 0;  // a NULL Push_len counts as 0
      row.get_int(1, len);
      // The push ends at the last whole segment that fits: a negative length, or one
      // that would pass the buffer, stops the assembly and the rows after it are not read.
      if (len < 0 || len > static_cast<int64_t>(push.size() - assembled)) {
        log_err("I:nuv_wms_db:wappush segment len=%lld out of range, assembly ends \n",
                static_cast<long long>(len));
        NUV_WAPPUSH_LOG("nuv_wms_db:wappush segment len=%lld out of range, assembly ends\n",
                        static_cast<long long>(len));
        break;
      }
      const auto n = static_cast<size_t>(len);
      const char* content = row.text(2);
      // The conversion of nuv_sms_change_wchar_to_char, 2 n digits asked for, at most its
      // working buffer's bytes; the segment takes its n bytes whatever its text gives (the
      // rest of them stay zero).
      if (content != nullptr && n > 0) {
        (void)db::hex_to_bytes(content, static_cast<uint16_t>(2 * n), push.get() + assembled,
                               NUV_WAPPUSH_SEGMENT_MAX_BYTES);
      }
      assembled += n;
      // Only lengths are logged: a push can carry device-management credentials.
      NUV_WAPPUSH_LOG("nuv_sms_change_wchar_to_char:get data base string = <%d digits>\n",
                      content != nullptr ? static_cast<int>(std::strlen(content)) : 0);
      NUV_WAPPUSH_LOG("nuv_sms_change_wchar_to_char:write to oamdam = <%d bytes>\n",
                      static_cast<int>(assembled));
      log_err("I:nuv_wms_db:copy content \n");
    }
    // The loop ends with DONE, or at a length out of range (a ROW left unread); any
    // other end after the first row is a read that broke off.
    if (rows_seen && rc != SQLITE_DONE && rc != SQLITE_ROW) failed = true;
  }
  if (failed) return NUV_DB_NOT_DONE;  // pOut and *pnLen untouched
  std::memcpy(pOut, push.get(), assembled);
  *pnLen = static_cast<uint16_t>(*pnLen + assembled);
  NUV_WAPPUSH_LOG("test debug data wap_push_content  = <%d bytes>\n", static_cast<int>(assembled));
  return NUV_DB_DONE;
}
