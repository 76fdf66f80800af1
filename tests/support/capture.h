// Captures what the library writes to standard error or standard output around a call.
#ifndef NUVWMS_TESTS_SUPPORT_CAPTURE_H
#define NUVWMS_TESTS_SUPPORT_CAPTURE_H

#include <string>

namespace nuvtest {

class Capture {
 public:
  enum Stream { kStderr = 2, kStdout = 1 };
  explicit Capture(Stream s = kStderr);
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  // Ends the capture and returns everything written meanwhile.
  std::string text();

 private:
  int fd_;
  int saved_ = -1;
  int file_ = -1;
  std::string captured_;
};

// Number of times `needle` occurs in `haystack`.
int count_of(const std::string& haystack, const std::string& needle);

}  // namespace nuvtest

#endif
