// A fresh device root in a temporary folder, for the tests, the fuzz targets, the
// benchmarks and the stress programs: every fixed path of the library and of the platform
// stand-ins lands under it. No GoogleTest here (test_root.h adds the test fixture).
#ifndef NUVWMS_TESTS_SUPPORT_TEMP_ROOT_H
#define NUVWMS_TESTS_SUPPORT_TEMP_ROOT_H

#include <string>

namespace nuvtest {

// Makes the folder "<tmp>/nuvwms-<kind>.XXXXXX" with the device's folder tree (database
// folders, socket folder, log folder), points NUVWMS_ROOT at it, and on destruction
// unsets NUVWMS_ROOT and removes the folder with everything in it.
class TempRoot {
 public:
  // Where the folder goes: $TMPDIR when set, else /tmp; kMemory prefers /dev/shm to
  // /tmp when it is writable (a memory file system, for the fuzz targets' speed).
  enum class Place { kTemp, kMemory };

  // Throws std::runtime_error when the folder or its tree cannot be made.
  explicit TempRoot(const char* kind = "test", Place place = Place::kTemp);
  ~TempRoot();
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // Leaves the folder in place when the root is destroyed (to look at after a failure).
  void keep() { keep_ = true; }

  const std::string& dir() const { return dir_; }
  // The host path of a device path ("/nuv/nuvconf/sms/sms_db/sms.db").
  std::string path(const char* device_path) const { return dir_ + device_path; }
  std::string sms_db() const;
  std::string pbm_db() const;
  std::string ussd_db() const;

 private:
  std::string dir_;
  bool keep_ = false;
};

}  // namespace nuvtest

#endif
