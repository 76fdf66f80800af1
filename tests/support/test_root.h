// A fresh device root per test: every fixed path of the library lands under it.
#ifndef NUVWMS_TESTS_SUPPORT_TEST_ROOT_H
#define NUVWMS_TESTS_SUPPORT_TEST_ROOT_H

#include <gtest/gtest.h>

#include <string>

namespace nuvtest {

// Makes a temporary folder with the device's folder tree (database folders, socket
// folder, log folder), points NUVWMS_ROOT at it, and removes it again.
class TempRoot {
 public:
  TempRoot();
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  const std::string& dir() const { return dir_; }
  // The host path of a device path ("/nuv/nuvconf/sms/sms_db/sms.db").
  std::string path(const char* device_path) const { return dir_ + device_path; }
  std::string sms_db() const;
  std::string pbm_db() const;
  std::string ussd_db() const;

 private:
  std::string dir_;
};

// Fixture: each test in its own root.
class RootTest : public ::testing::Test {
 protected:
  TempRoot root_;
};

}  // namespace nuvtest

#endif
