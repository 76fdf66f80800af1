// Shared pieces of the WAP push tests: a root with sms.db's tables, segment records,
// rows written directly, and the log file "nuv_wms.log".
#ifndef NUVWMS_TESTS_SUPPORT_WAPPUSH_FIXTURE_H
#define NUVWMS_TESTS_SUPPORT_WAPPUSH_FIXTURE_H

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "nuv_wms_db.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace nuvtest {

inline SmsRecord wap_segment(const char* number, uint16_t ref, uint16_t total, uint16_t seq,
                             const char* content, uint8_t msg_ref = 9) {
  SmsRecord r;
  std::memset(&r, 0, sizeof r);
  std::snprintf(r.number, sizeof r.number, "%s", number);
  r.cc_ref = ref;
  r.cc_total = total;
  r.cc_seq = seq;
  r.msg_ref = msg_ref;
  std::snprintf(r.content, sizeof r.content, "%s", content);
  return r;
}

// An SQL text literal of n copies of c.
inline std::string quoted_run(size_t n, char c) {
  std::string s(n + 2, c);
  s.front() = '\'';
  s.back() = '\'';
  return s;
}

class WappushTest : public RootTest {
 protected:
  void SetUp() override { ASSERT_EQ(nuv_wms_db_create_all(), 0); }

  // A row written as another writer would; push_len and content are SQL literals.
  void insert_row(int ref, int seq, const std::string& push_len, const std::string& content,
                  const std::string& number = "'100'", int total = 2) {
    sql_exec(root_.sms_db(), "INSERT INTO wappush (Number, Cc_Ref, Cc_Total, Cc_Seq, Push_len, "
                             "Content) VALUES (" + number + ", " + std::to_string(ref) + ", " +
                                 std::to_string(total) + ", " + std::to_string(seq) + ", " +
                                 push_len + ", " + content + ")");
  }
  long long rows() { return sql_int(root_.sms_db(), "SELECT COUNT(*) FROM wappush"); }
  std::string log_file() const {
    std::ifstream in(root_.path("/var/log/nuv/nuv_wms.log"), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

}  // namespace nuvtest

#endif
