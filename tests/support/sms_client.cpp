/*
 * Prepares an sms.db in the test's own root before each SMS client test and reads or changes
 * parameters through the library's database calls, not through SQL. SetUp has to succeed first, as
 * those calls work on the tables it creates. Commands are checked at the other end, as datagrams
 * the peer received.
 */
#include "tests/support/sms_client.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/alloc.h"
#include "nuv_wms_db.h"
#include "tests/support/capture.h"

namespace nuvtest {

int SmsClientTest::sleeps_ = 0;

void SmsClientTest::SetUp() {
  Capture quiet;
  ASSERT_EQ(nuv_wms_db_create_all(), 0);
  // The counter is static and outlives the fixture object, so without this reset a test would
  // start with the sleeps of the one before.
  sleeps_ = 0;
}

void SmsClientTest::TearDown() {
  // Runs even after a failed ASSERT, so an armed allocation failure cannot reach the next test.
  nuv::testing::fail_allocation(0);
}

void SmsClientTest::set_int(const char* name, int32_t value) {
  Capture quiet;
  ASSERT_EQ(nuv_wms_db_set_cfg_param_integer(name, value), 0);
}

void SmsClientTest::set_text(const char* name, const char* value) {
  Capture quiet;
  ASSERT_EQ(nuv_wms_db_set_cfg_param_string(name, value), 0);
}

int32_t SmsClientTest::get_int(const char* name, int32_t fallback) {
  Capture quiet;
  int32_t v = fallback;
  EXPECT_EQ(nuv_wms_db_get_cfg_param_integer(name, &v), 0);
  return v;
}

std::string SmsClientTest::get_text(const char* name) {
  Capture quiet;
  char v[NUV_PARAM_TEXT_SIZE] = {};
  EXPECT_EQ(nuv_wms_db_get_cfg_param_string(name, v), 0);
  return v;
}

void SmsClientTest::break_database() {
  std::filesystem::remove_all(root_.path("/nuv/nuvconf/sms/sms_db"));
}

std::vector<uint8_t> SmsClientTest::one_command() {
  auto got = wms_.receive();
  if (!got) return {};
  EXPECT_FALSE(wms_.pending()) << "more than one command sent";
  return *got;
}

unsigned long SmsClientTest::allocations_of_flag_write() {
  Capture quiet;
  nuv::testing::fail_allocation(0);
  (void)nuv_wms_db_set_cfg_param_integer("allocation_probe", 1);
  return nuv::testing::allocation_count();
}

}  // namespace nuvtest
