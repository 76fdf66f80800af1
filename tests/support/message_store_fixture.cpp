/*
 * Builds message records with fixed field values and reaches the sms table by direct SQL instead
 * of through the library. Parts are ordinary messages with the multi-part fields set on top, and
 * the fixture's helpers all work on the sms.db of its test root, whose tables SetUp creates first.
 */
#include "tests/support/message_store_fixture.h"

#include <cstdio>

#include "tests/support/sql.h"

namespace nuvtest {

namespace {
// N is deduced from the field, so longer text is cut to N - 1 characters and still terminated.
template <size_t N>
void put(char (&field)[N], const char* text) {
  std::snprintf(field, N, "%s", text);
}
}  // namespace

SmsRecord make_sms(const char* number, int32_t mem_store, int32_t tag, const char* content) {
  SmsRecord r;
  // Leaves cc_ref, cc_total and cc_seq at zero, which make_part then overwrites.
  std::memset(&r, 0, sizeof r);
  r.id = 999;  // ignored by the writers
  r.mem_store = mem_store;
  r.tag = tag;
  r.new_msg = 1;
  put(r.number, number);
  r.dcs = 8;
  r.msg_ref = 200;
  put(r.year, "2024");
  put(r.month, "05");
  put(r.day, "17");
  put(r.hour, "13");
  put(r.minute, "45");
  put(r.second, "09");
  put(r.time_zone, "+08");
  put(r.content, content);
  for (int k = 0; k < 5; ++k) r.index[k] = static_cast<uint8_t>(10 + k);
  return r;
}

SmsRecord make_part(uint16_t seq, uint16_t total, const char* content, int32_t tag,
                    int32_t mem_store, const char* number) {
  SmsRecord r = make_sms(number, mem_store, tag, content);
  r.cc_ref = 7;
  r.cc_total = total;
  r.cc_seq = seq;
  // Gives each part its own bytes: part 2 holds 20 to 24. From part 26 on the cast wraps, 260
  // becoming 4.
  for (int k = 0; k < 5; ++k) r.index[k] = static_cast<uint8_t>(seq * 10 + k);
  return r;
}

SmsStatusReport make_report(const char* number) {
  SmsStatusReport r;
  std::memset(&r, 0, sizeof r);
  r.id = 77;
  put(r.number, number);
  put(r.year, "2024");
  put(r.month, "01");
  put(r.day, "02");
  put(r.hour, "03");
  put(r.minute, "04");
  put(r.second, "05");
  put(r.time_zone, "-12");
  return r;
}

void MessageStoreTest::SetUp() { ASSERT_EQ(nuv_wms_db_create_all(), 0); }

void MessageStoreTest::sql(const std::string& text) { sql_exec(root_.sms_db(), text); }

long long MessageStoreTest::sql_int(const std::string& text) {
  // The qualification is needed, since the member hides the free function of the same name.
  return nuvtest::sql_int(root_.sms_db(), text);
}

std::string MessageStoreTest::column(int id, const char* name) {
  auto rows = sql_rows(root_.sms_db(),
                       std::string("SELECT ") + name + " FROM sms WHERE Id = " + std::to_string(id));
  // A missing row and a NULL column give the same result.
  if (rows.empty() || !rows[0][0]) return "<null>";
  return *rows[0][0];
}

void MessageStoreTest::fill_store(int mem_store, int n, int tag) {
  // One transaction spares a commit for each row.
  std::string text = "BEGIN;";
  for (int i = 0; i < n; ++i) {
    text += "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Content) VALUES (" +
            std::to_string(mem_store) + ", " + std::to_string(tag) + ", 0, '100', '0041');";
  }
  text += "COMMIT;";
  sql(text);
}

}  // namespace nuvtest
