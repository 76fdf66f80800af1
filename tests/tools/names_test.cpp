// nuvctl's names on their own: the validity periods of the one-byte code, periods given
// on the command line, stored time stamps in ISO 8601, status words.
#include "tools/client/names.h"

#include <gtest/gtest.h>

namespace {

// Each range of the code at its ends, and the codes the help and README name.
TEST(Validity, CodesAndTheirPeriods) {
  // The rows sit on both sides of each change of step: after 143 the steps grow from 5 to 30
  // minutes (720, then 750), after 167 from half hours to days (1440, then 2880), after 196 from
  // days to weeks (30 days, then 5 weeks).
  struct Case {
    int code;
    long minutes;
    const char* text;
  } cases[] = {
      {0, 5, "5 minutes"},        {11, 60, "1 hour"},          {12, 65, "1 hour 5 minutes"},
      {143, 720, "12 hours"},     {144, 750, "12 hours 30 minutes"}, {167, 1440, "24 hours"},
      {168, 2880, "2 days"},      {196, 43200, "30 days"},     {197, 50400, "5 weeks"},
      {255, 635040, "63 weeks"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(ctl::validity_minutes(c.code), c.minutes);
    EXPECT_EQ(ctl::validity_text(c.code), c.text);
  }
  // The periods must rise strictly over the whole code range, the codes between the table's rows
  // included; only then does a period have a single shortest code that covers it.
  for (int code = 1; code <= 255; ++code) {
    EXPECT_GT(ctl::validity_minutes(code), ctl::validity_minutes(code - 1)) << code;
  }
}

// A period becomes the shortest code not shorter than it; a bare number is a code.
TEST(Validity, PeriodsBecomeTheNearestCodeNotShorter) {
  struct Case {
    const char* given;
    int code;  // -1: refused
    // False when the code stands for longer than was asked: "6m" gets code 1, which is 10 minutes.
    // Not compared in the refused rows.
    bool exact;
  } cases[] = {
      {"167", 167, true},  {"0", 0, true},     {"255", 255, true},   {"256", -1, false},
      {"5m", 0, true},     {"1m", 0, false},   {"6m", 1, false},     {"1h", 11, true},
      {"12h", 143, true},  {"1h30m", 17, true}, {"13h", 145, true},  {"24h", 167, true},
      {"1d", 167, true},   {"25h", 168, false}, {"2d", 168, true},   {"1w", 173, true},
      {"31d", 197, false}, {"63w", 255, true},  {"64w", -1, false},  {"90MIN", 17, true},
      {"2 days", -1, false}, {"0m", -1, false}, {"d", -1, false},    {"1x", -1, false},
      {"", -1, false},     {"-1", -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    std::string why;
    std::optional<ctl::Validity> v = ctl::parse_validity(c.given, why);
    // A refusal has to give a reason, whose wording is left open; the continue keeps the empty v
    // from being dereferenced below.
    if (c.code < 0) {
      EXPECT_FALSE(v.has_value());
      EXPECT_FALSE(why.empty());
      continue;
    }
    ASSERT_TRUE(v.has_value()) << why;
    EXPECT_EQ(v->code, c.code);
    EXPECT_EQ(v->exact, c.exact);
  }
}

// The zone counts quarter hours: "+22" is 22 * 15 = 330 minutes, so +05:30, and "-14" is -03:30.
// It only adds the offset; the clock fields are not shifted. An empty zone or "+99" drops the
// offset but keeps the time, while an impossible date such as 29 February 2026 gives no time at
// all.
TEST(IsoTime, FromTheStoredFields) {
  struct Case {
    std::vector<std::string> fields;  // year, month, day, hour, minute, second, zone
    const char* iso;                  // nullptr: no time
  } cases[] = {
      {{"2026", "12", "24", "09", "47", "32", "+00"}, "2026-12-24T09:47:32+00:00"},
      {{"2026", "12", "24", "09", "47", "32", "+04"}, "2026-12-24T09:47:32+01:00"},
      {{"2026", "06", "01", "00", "00", "00", "+22"}, "2026-06-01T00:00:00+05:30"},
      {{"2026", "06", "01", "00", "00", "00", "-14"}, "2026-06-01T00:00:00-03:30"},
      {{"2026", "06", "01", "00", "00", "00", "-00"}, "2026-06-01T00:00:00+00:00"},
      {{"2026", "06", "01", "00", "00", "00", "8"}, "2026-06-01T00:00:00+02:00"},
      {{"26", "1", "2", "3", "4", "5", "+00"}, "2026-01-02T03:04:05+00:00"},
      {{"2026", "01", "02", "03", "04", "05", ""}, "2026-01-02T03:04:05"},
      {{"2026", "01", "02", "03", "04", "05", "+99"}, "2026-01-02T03:04:05"},
      {{"2024", "02", "29", "12", "00", "00", "+00"}, "2024-02-29T12:00:00+00:00"},
      {{"2026", "02", "29", "12", "00", "00", "+00"}, nullptr},
      {{"2026", "13", "01", "00", "00", "00", "+00"}, nullptr},
      {{"2026", "01", "01", "24", "00", "00", "+00"}, nullptr},
      {{"", "", "", "", "", "", ""}, nullptr},
      {{"2026", "0a", "01", "00", "00", "00", "+00"}, nullptr},
      {{"202", "01", "01", "00", "00", "00", "+00"}, nullptr},
  };
  for (const Case& c : cases) {
    const auto& f = c.fields;
    SCOPED_TRACE(testing::PrintToString(f));
    std::optional<std::string> t = ctl::iso_time(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
    if (c.iso == nullptr) {
      // GoogleTest evaluates the streamed message only when the check fails, and then t holds a
      // value to dereference.
      EXPECT_FALSE(t.has_value()) << *t;
    } else {
      EXPECT_EQ(t.value_or("none"), c.iso);
    }
  }
}

// One word may stand for several codes ("received" is 1 and 3) and two words for the same one
// ("unsent" and "failed"). A plain number passes through even without a name, as 7 does; a number
// beyond int32_t gives an empty list.
TEST(StatusWords, NamesAndCodes) {
  struct Case {
    const char* word;
    std::vector<int32_t> codes;
  } cases[] = {
      {"unread", {1}}, {"read", {3}}, {"received", {1, 3}}, {"sent", {2}}, {"unsent", {4}},
      {"failed", {4}}, {"draft", {5}}, {"Draft", {5}},       {"7", {7}},    {"1", {1}},
      {"not sent", {}}, {"-1", {}},    {"", {}},              {"1.5", {}},   {"99999999999", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(ctl::status_codes_of(c.word), c.codes);
  }
  // front() has to be the tag itself, so 3 cannot be written as "received", whose first code is 1.
  for (int32_t tag : {1, 2, 3, 4, 5}) EXPECT_EQ(ctl::status_codes_of(ctl::status_code(tag)).front(), tag);
  EXPECT_EQ(ctl::status_code(7), "unknown");
  EXPECT_EQ(ctl::status_name(7), "status 7");
}

}  // namespace
