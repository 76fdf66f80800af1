// modem.json: what the service tells of the modem, for nuvctl status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tools/simd/plumbing/modem_status_file.h"
#include "tests/support/temp_root.h"

namespace {

nlohmann::json read_json(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return nlohmann::json::parse(s.str(), nullptr, false);
}

TEST(ModemStatusFile, WhatTheModemDoesNotTellIsNullAndNoByteBreaksTheFile) {
  simd::ModemStatus st;
  st.manufacturer = "Quectel";
  st.operator_name = "Net\xFF\xFEwork";  // bytes from the modem that are no UTF-8
  st.own_number = "";
  nlohmann::json j = nlohmann::json::parse(simd::modem_status_json(st, "2027-01-04T05:00:00Z"), nullptr, false);
  ASSERT_TRUE(j.is_object());
  EXPECT_EQ(j["network"], "modem");
  EXPECT_EQ(j["manufacturer"], "Quectel");
  for (const char* key : {"model", "firmware", "imei", "signal_percent"}) EXPECT_TRUE(j[key].is_null()) << key;
  EXPECT_TRUE(j["operator"].is_string());
  EXPECT_EQ(j["own_number"], "unknown");
  EXPECT_EQ(j["sim"], "unknown");
  EXPECT_EQ(j["registration"], "unknown");
  EXPECT_EQ(j["sim_phonebook"], (nlohmann::json{{"state", "unknown"}, {"read", 0}, {"total", nullptr}}));
  EXPECT_EQ(j["updated"], "2027-01-04T05:00:00Z");
}

TEST(ModemStatusFile, WrittenWholeWithItsModeAndAgainOnlyWhenItChanged) {
  nuvtest::TempRoot root;
  std::string path = root.dir() + "/modem.json";
  simd::ModemStatusFile file(path);
  simd::ModemStatus st;
  st.phonebook_state = "reading";
  st.phonebook_read = 50;
  st.phonebook_total = 10000;
  std::string error;
  ASSERT_TRUE(file.write(st, error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0640u);
  EXPECT_EQ(read_json(path)["sim_phonebook"]["total"], 10000);
  // The same status again: the file is left as it is (a removed file stays removed).
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(file.write(st, error));
  EXPECT_NE(::stat(path.c_str(), &info), 0);
  st.phonebook_state = "read";
  ASSERT_TRUE(file.write(st, error));
  EXPECT_EQ(read_json(path)["sim_phonebook"]["state"], "read");
  EXPECT_NE(::stat((path + ".tmp").c_str(), &info), 0);
  // A folder that is not there: false and why, no exception.
  simd::ModemStatusFile nowhere(root.dir() + "/none/modem.json");
  EXPECT_FALSE(nowhere.write(st, error));
  EXPECT_NE(error.find("none"), std::string::npos) << error;
}

}  // namespace
