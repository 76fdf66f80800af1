// The service's own lines: nothing a peer sends makes a line of its own, personal data
// shows only with --debug, and a fault that repeats is written once with a count.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/capture.h"
#include "tools/simd/plumbing/log.h"

namespace {

using nuvtest::Capture;

// The text of each line, without the "nuv-simd HH:MM:SS.mmm " in front.
std::string bodies(const std::string& out) {
  std::string text;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    text += (line.size() > 22 ? line.substr(22) : line) + "|";
    at = end + 1;
  }
  return text;
}

TEST(Say, ControlCharactersAreEscaped) {
  Capture out(Capture::kStdout);
  simd::say("wms: from %s", "+49\nnuv-simd 12:00:00.000 wms: faked\r\x1b[2J\x7f");
  simd::say("utf-8 stays: %s", "\xC3\xA9");
  EXPECT_EQ(bodies(out.text()),
            "wms: from +49\\nnuv-simd 12:00:00.000 wms: faked\\r\\x1b[2J\\x7f|utf-8 stays: \xC3\xA9|");
}

TEST(Say, PersonalDataOnlyWithDebug) {
  EXPECT_EQ(simd::personal("+4917012345"), "(hidden)");
  simd::set_debug(true);
  EXPECT_EQ(simd::personal("Al\nice"), "Al.ice");
  simd::set_debug(false);
  EXPECT_EQ(simd::personal("Alice"), "(hidden)");
}

TEST(Say, ARepeatedFaultIsWrittenOnceWithACount) {
  Capture out(Capture::kStdout);
  for (int i = 0; i < 1000; ++i) simd::say_counted("wms: datagram %d ignored", i);
  simd::say_counted("pbm: another fault %d", 1);
  EXPECT_EQ(bodies(out.text()), "wms: datagram 0 ignored|pbm: another fault 1|");
}

}  // namespace
