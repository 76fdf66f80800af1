/*
 * Points a descriptor at an unlinked temporary file and later reads that file back, which catches
 * stdio output and direct writes alike.
 */
#include "tests/support/capture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace nuvtest {

Capture::Capture(Stream s) : fd_(s) {
  // Buffered text from before the capture must go to the old target.
  std::fflush(nullptr);
  char name[] = "/tmp/nuvwms-capture.XXXXXX";
  file_ = ::mkstemp(name);
  ::unlink(name);
  saved_ = ::dup(fd_);
  ::dup2(file_, fd_);
}

std::string Capture::text() {
  if (saved_ >= 0) {
    std::fflush(nullptr);
    ::dup2(saved_, fd_);
    ::close(saved_);
    // Marks the capture ended, so later calls and the destructor only return or keep captured_.
    saved_ = -1;
    ::lseek(file_, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(file_, buf, sizeof buf)) > 0) captured_.append(buf, static_cast<size_t>(n));
    ::close(file_);
    file_ = -1;
  }
  return captured_;
}

Capture::~Capture() { text(); }

int count_of(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace nuvtest
