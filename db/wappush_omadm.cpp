// The OMA DM hand-off: the stored segments of one WAP push joined into its bytes.
#include <sqlite3.h>

#include <cstring>

#include "common/alloc.h"
#include "common/log.h"
#include "common/paths.h"
#include "db/engine.h"
#include "db/sms_db.h"
#include "db/wappush_log.h"
#include "nuv_wms_db.h"
#include "text/text_codec.h"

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
  if (!nuv::allocated(push, "nuv_wms_db")) return NUV_DB_NOT_DONE;
  log_err("I:nuv_wms_db:malloc successful \n");
  // A statement that does not prepare, or a busy database, reads as no rows.
  size_t assembled = 0;
  const db::RowsRead rows =
      db::read_rows(conn.get(), db::kSmsDb.tag, kSegmentsSql, {iCcRef}, [&](const db::Row& row) {
        int64_t len = 0;  // a NULL Push_len counts as 0
        row.get_int(1, len);
        // The push ends at the last whole segment that fits: a negative length, or one
        // that would pass the buffer, stops the assembly and the rows after it are not
        // read.
        if (len < 0 || len > static_cast<int64_t>(push.size() - assembled)) {
          log_err("I:nuv_wms_db:wappush segment len=%lld out of range, assembly ends \n",
                  static_cast<long long>(len));
          NUV_WAPPUSH_LOG("nuv_wms_db:wappush segment len=%lld out of range, assembly ends\n",
                          static_cast<long long>(len));
          return false;
        }
        const auto n = static_cast<size_t>(len);
        const char* content = row.text(2);
        // The conversion of nuv_sms_change_wchar_to_char, 2 n digits asked for, at most
        // its working buffer's bytes; the segment takes its n bytes whatever its text
        // gives (the rest of them stay zero).
        if (content != nullptr && n > 0) {
          (void)nuv::text::hex_to_bytes(content, static_cast<uint16_t>(2 * n),
                                        push.get() + assembled, NUV_WAPPUSH_SEGMENT_MAX_BYTES);
        }
        assembled += n;
        // Only lengths are logged: a push can carry device-management credentials.
        NUV_WAPPUSH_LOG("nuv_sms_change_wchar_to_char:get data base string = <%d digits>\n",
                        content != nullptr ? static_cast<int>(std::strlen(content)) : 0);
        NUV_WAPPUSH_LOG("nuv_sms_change_wchar_to_char:write to oamdam = <%d bytes>\n",
                        static_cast<int>(assembled));
        log_err("I:nuv_wms_db:copy content \n");
        return true;
      });
  // A segment that could not be read (no memory for a column's text, a read error after
  // the first row) fails the hand-off: a push with a hole is no push.
  const bool failed = rows.rows_came && !rows.complete;
  if (failed) return NUV_DB_NOT_DONE;  // pOut and *pnLen untouched
  std::memcpy(pOut, push.get(), assembled);
  *pnLen = static_cast<uint16_t>(*pnLen + assembled);
  NUV_WAPPUSH_LOG("test debug data wap_push_content  = <%d bytes>\n", static_cast<int>(assembled));
  return NUV_DB_DONE;
}
