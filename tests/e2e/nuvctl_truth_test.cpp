// nuvctl says what it could not find out instead of guessing: a busy database, a flag
// it could not clear, files it may not reach, parts that are missing, text that would
// break the rows of a table, the size of a message on the network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/simulator_fixture.h"
#include "tests/support/sql.h"

namespace {

using nlohmann::json;

size_t lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A received message (status unread) as another writer stores it, its text already in
// hexadecimal UTF-16; `parts` the part columns (empty: NULL).
void insert_message(const std::string& db, const std::string& number, const std::string& hex,
                    int cc_total = 1, const std::vector<std::string>& parts = {}, int dcs = 8) {
  std::string cols = "Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref, "
                     "Year, Month, Day, Hour, Minute, Second, TimeZone, Content";
  std::string values = "3, 1, 0, '" + number + "', 7, " + std::to_string(cc_total) + ", 1, " +
                       std::to_string(dcs) + ", 0, '2026', '01', '02', '03', '04', '05', '+00', '" + hex + "'";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].empty()) continue;
    cols += ", Content" + std::to_string(k + 1);
    values += ", '" + parts[k] + "'";
  }
  nuvtest::sql_exec(db, "INSERT INTO sms (" + cols + ") VALUES (" + values + ")");
}

class NuvctlTruth : public e2e::SimulatorTest {
 protected:
  NuvctlTruth() { latency_ms_ = "5"; }
};

// Another process holds sms.db locked: the counts are unknown, not zero, and the
// listing says on standard output that it is not the whole store.
TEST_F(NuvctlTruth, BusyDatabaseIsUnknownNotEmpty) {
  for (int i = 0; i < 3; ++i) insert_message(root_.sms_db(), "+4917000001", "0041");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root_.sms_db().c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);  // the service may be writing just now
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

  e2e::Result status = ctl({"status"}, "5");
  e2e::Result list = ctl({"sms", "list"}, "5");
  e2e::Result status_json = ctl({"--json", "status"}, "5");
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);

  EXPECT_EQ(status.status, 1) << status.out;
  EXPECT_NE(status.out.find("  device store      unknown (busy)\n"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("readiness unknown (busy)"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("0 of 0 messages"), std::string::npos) << status.out;
  EXPECT_NE(status.err.find("busy"), std::string::npos) << status.err;
  json j = json::parse(status_json.out, nullptr, false);
  ASSERT_TRUE(j.is_object()) << status_json.out;
  EXPECT_TRUE(j["sms"]["ready"].is_null());
  EXPECT_EQ(j["sms"]["database"], "busy");
  EXPECT_TRUE(j["sms"]["device_store"]["stored"].is_null());

  EXPECT_EQ(list.status, 1);
  EXPECT_EQ(list.out.find("no messages"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("incomplete"), std::string::npos) << list.out;

  // Free again: the counts of the whole store.
  e2e::Result now = ctl({"status"});
  EXPECT_NE(now.out.find("3 of 1000 messages, 3 unread"), std::string::npos) << now.out;
}

// More unread messages than a list reader's page (255) are counted whole.
TEST_F(NuvctlTruth, UnreadCountedPastThePage) {
  std::string sql = "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < 301) "
                    "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, "
                    "Msg_Ref, Year, Month, Day, Hour, Minute, Second, TimeZone, Content) "
                    "SELECT 3, 1, 0, '+1', 0, 1, 1, 8, 0, '2026', '01', '02', '03', '04', '05', '+00', "
                    "'0041' FROM n";
  nuvtest::sql_exec(root_.sms_db(), sql);
  json j = ctl_json({"status"});
  EXPECT_EQ(j["sms"]["device_store"]["unread"], 301);
  EXPECT_EQ(j["sms"]["device_store"]["stored"], 301);
}

// A part in the middle that never came is marked where it belongs.
TEST_F(NuvctlTruth, MissingPartIsMarked) {
  insert_message(root_.sms_db(), "+4917000001", "00420031004200330030", 3,
                 {"004200310030", "", "00420033"});
  json list = ctl_json({"sms", "list"})["messages"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["parts_present"], json::parse("[1, 3]"));
  e2e::Result read = ctl({"sms", "read", "--keep-unread", "1"});
  EXPECT_NE(read.out.find("B10[part 2 missing]B3"), std::string::npos) << read.out;
  e2e::Result plain = ctl({"sms", "list"});
  EXPECT_NE(plain.out.find("B10[part 2 missing]B3"), std::string::npos) << plain.out;
}

// A sender with a line feed or a right-to-left override cannot fake a row or disguise
// itself: every field of the plain output is escaped.
TEST_F(NuvctlTruth, ControlCharactersInEveryField) {
  insert_message(root_.sms_db(), "+49\n2 FAKE\xE2\x80\xAE" "1", "0041000A0042202E");
  e2e::Result list = ctl({"sms", "list"});
  EXPECT_EQ(lines(list.out), 2u) << list.out;  // the header and one row
  EXPECT_NE(list.out.find("+49\\n2 FAKE\\u202e1"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("A B\\u202e"), std::string::npos) << list.out;
  e2e::Result read = ctl({"sms", "read", "--keep-unread", "1"});
  EXPECT_NE(read.out.find("from/to  +49\\n2 FAKE\\u202e1\n"), std::string::npos) << read.out;
  EXPECT_NE(read.out.find("\nA\nB\\u202e\n"), std::string::npos) << read.out;  // the body keeps its lines

  // A phonebook name and number: the zero-width space, the isolates, ESC and the line feed.
  ctl_json({"pbm", "add", "--name", "Ann\nSIM  9  Eve\xE2\x80\x8B\xE2\x81\xA6\x1b[2J", "--number", "+491"});
  e2e::Result pbm = ctl({"pbm", "list"});
  EXPECT_EQ(lines(pbm.out), 2u) << pbm.out;
  EXPECT_NE(pbm.out.find("Ann\\nSIM  9  Eve\\u200b\\u2066\\e[2J"), std::string::npos) << pbm.out;
}

// Data and flash messages: shown as data, marked as flash.
TEST_F(NuvctlTruth, DataAndFlashMessages) {
  insert_message(root_.sms_db(), "+4917000001", "000A00FF0000", 1, {}, 0x04);
  insert_message(root_.sms_db(), "+4917000002", "00480069", 1, {}, 0x10);
  json list = ctl_json({"sms", "list"})["messages"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["coding"], "data");
  EXPECT_EQ(list[0]["data_hex"], "0aff00");
  EXPECT_EQ(list[0]["flash"], false);
  EXPECT_EQ(list[1]["coding"], "gsm7");
  EXPECT_EQ(list[1]["flash"], true);
  e2e::Result plain = ctl({"sms", "list"});
  EXPECT_NE(plain.out.find("data: 0aff00"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("unread, flash"), std::string::npos) << plain.out;
}

// The length of a text to send is what it takes on the network, in septets or units, and
// the parts it goes out in.
TEST_F(NuvctlTruth, SendCountsSeptetsAndParts) {
  struct Case {
    std::string text;
    int status;
    const char* says;
  } cases[] = {
      {std::string(383, '{'), 2, "766 septets in 7-bit coding"},
      {std::string(380, '{') + "a", 0, "761 septets in 7-bit coding, 5 parts"},
      {std::string(382, '{') + "a", 2, "765 septets in 7-bit coding (383 characters; each of { } [ ] ^ ~ | "
                                       "\u20ac and the backslash takes two) would take 6 parts, at most 5"},
      {"\xC3\xBC" + std::string(99, 'a'), 0, "100 septets in 7-bit coding, 1 part"},
      {std::string(71, '`'), 0, "71 UCS-2 units in UCS-2 coding, 2 parts"},
      {std::string(336, '`'), 2, "336 UCS-2 units"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 8) + " " + std::to_string(c.text.size()));
    e2e::Result r = ctl({"sms", "send", "--to", "+4917011111", "--text", c.text});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.says), std::string::npos) << r.out << r.err;
  }
  // The simulated network cuts as a modem's encoder does: "ü" is in the GSM alphabet.
  ctl_json({"sms", "send", "--to", e2e::kOwnNumber, "--text", "\xC3\xBC" + std::string(99, 'a')});
  json fresh = ctl_json({"sms", "new", "--wait"});
  ASSERT_FALSE(fresh["messages"].empty()) << fresh.dump();
  EXPECT_EQ(fresh["messages"][0]["parts"], 1) << fresh.dump();
}

// A table with wide characters (emoji, CJK) keeps its columns.
TEST_F(NuvctlTruth, WideCharactersKeepTheColumns) {
  ctl_json({"pbm", "add", "--name", "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x99", "--number", "+4917000001"});
  ctl_json({"pbm", "add", "--name", "\xF0\x9F\x98\x80 Ann", "--number", "+4917000002"});
  ctl_json({"pbm", "add", "--name", "Bob", "--number", "+4917000003"});
  e2e::Result r = ctl({"pbm", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The number starts in the same terminal column on every row: count columns, two for
  // each wide character.
  auto column_of = [](const std::string& line, const std::string& what) {
    size_t at = line.find(what), col = 0;
    for (size_t i = 0; i < at;) {
      unsigned char c = static_cast<unsigned char>(line[i]);
      size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      col += len >= 3 ? 2 : 1;
      i += len;
    }
    return at == std::string::npos ? std::string::npos : col;
  };
  std::vector<size_t> columns;
  size_t from = 0;
  for (size_t to; (to = r.out.find('\n', from)) != std::string::npos; from = to + 1) {
    std::string line = r.out.substr(from, to - from);
    if (line.find("+49170000") != std::string::npos) columns.push_back(column_of(line, "+49170000"));
  }
  ASSERT_EQ(columns.size(), 3u) << r.out;
  EXPECT_EQ(columns[0], columns[1]) << r.out;
  EXPECT_EQ(columns[1], columns[2]) << r.out;
}

// Number types the SIM knows, or a refusal; the default follows the number.
TEST_F(NuvctlTruth, PhonebookNumberTypes) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {{"--number", "+4917000001", "--type", "-1"}, 2, "number type -1 is none the SIM knows: give 128, 129"},
      {{"--number", "+4917000001", "--type", "999"}, 2, "number type 999"},
      {{"--number", "+"}, 2, "\"+\" is no phone number: it needs digits after the +"},
      {{"--number", "12a4"}, 2, "\"12a4\" is no phone number"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"pbm", "add", "--name", "Ann"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    e2e::Result r = ctl(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(ctl_json({"pbm", "add", "--name", "Int", "--number", "+4917000001"})["entry"]["type"], 145);
  EXPECT_EQ(ctl_json({"pbm", "add", "--name", "Loc", "--number", "017000001"})["entry"]["type"], 129);
  EXPECT_EQ(ctl_json({"pbm", "add", "--name", "Nat", "--number", "017000001", "--type", "161"})["entry"]["type"], 161);
  EXPECT_EQ(ctl_json({"pbm", "list"})["entries"].size(), 3u);
}

// The service's reason for a refused entry reaches the user: here a SIM whose name limit
// the service keeps smaller than the one nuvctl was told.
TEST_F(NuvctlTruth, PhonebookRefusalSaysWhy) {
  nuvtest::sql_exec(root_.pbm_db(), "UPDATE pbm_param SET Param_Integer_Value = 40 WHERE Param_Name = 'sim_name_max_len'");
  e2e::Result r = ctl({"pbm", "add", "--store", "sim", "--name", std::string(20, 'n'), "--number", "+491"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the phonebook service refused the entry: name takes 20 bytes on the SIM"), std::string::npos)
      << r.err;
  // A later write that is taken leaves no old reason behind.
  e2e::Result ok = ctl({"pbm", "add", "--store", "sim", "--name", "n", "--number", "+491"});
  EXPECT_EQ(ok.status, 0) << ok.err;
}

// Empty phonebooks are listed at once, without waiting for entries that are not there.
TEST_F(NuvctlTruth, EmptyPhonebookListsAtOnce) {
  auto start = std::chrono::steady_clock::now();
  e2e::Result r = ctl({"pbm", "list"});
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "no entries\n");
  // Generous: only catches the old pauses for a store that is merely empty (1 s for both).
  EXPECT_LT(secs, 0.9);
}

// While the modem's SIM phonebook is still being read, its listing is marked a part.
TEST_F(NuvctlTruth, SimPhonebookStillBeingRead) {
  ::mkdir((root_.dir() + "/var").c_str(), 0755);
  ::mkdir((root_.dir() + "/var/lib").c_str(), 0755);
  ::mkdir((root_.dir() + "/var/lib/nuv-simd").c_str(), 0755);
  e2e::write_file(root_.dir() + "/var/lib/nuv-simd/modem.json",
                  R"({"network": "modem", "manufacturer": "Acme", "model": "M1", "firmware": null, "imei": null,
                      "operator": "Net", "registration": "home", "signal_percent": 60, "sim": "ready",
                      "own_number": "unknown", "sim_phonebook": {"state": "reading", "read": 40, "total": 120},
                      "updated": "2027-01-04T05:00:00Z"})");
  e2e::Result r = ctl({"pbm", "list", "--store", "sim"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("still being read from the modem (40 of 120 entries read)"), std::string::npos) << r.out;
  e2e::Result status = ctl({"status"});
  EXPECT_NE(status.out.find("Acme M1, firmware unknown, IMEI unknown"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Net, home, signal 60 %"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("reading (40 of 120 entries read)"), std::string::npos) << status.out;
  EXPECT_EQ(ctl({"pbm", "list", "--store", "device"}).status, 0);
}

// One rule each for the arguments of both tools: malformed values of inject are bad
// arguments (2); a root must be absolute (nuv-simd 1, as for any root it cannot use;
// nuvctl 2, a bad argument) and an empty --root is no default.
TEST_F(NuvctlTruth, ArgumentRules) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int status;
    const char* says;
  } cases[] = {
      {e2e::simd_path(), {"--root", root_.dir(), "inject", "sms", "--from", "abc", "--text", "x"}, 2, "--from \"abc\" is no phone number"},
      {e2e::simd_path(), {"--root", root_.dir(), "inject", "sms", "--text", ""}, 2, "--text must not be empty"},
      {e2e::simd_path(), {"--root", root_.dir(), "inject", "report", "--number", "x"}, 2, "--number \"x\" is no phone number"},
      {e2e::simd_path(), {"--root", root_.dir(), "inject", "wap", "--ref", "1", "--hex", "abc"}, 2, "--hex must be an even number"},
      {e2e::simd_path(), {"--root", "relative/root", "inject", "sms", "--text", "x"}, 1, "\"relative/root\" is not absolute"},
      {e2e::simd_path(), {"--root", "", "inject", "sms", "--text", "x"}, 1, "the root folder is empty"},
      {e2e::nuvctl_path(), {"--root", "relative/root", "status"}, 2, "\"relative/root\" is not absolute"},
      {e2e::nuvctl_path(), {"--root", "", "status"}, 2, "the root folder is empty"},
      {e2e::nuvctl_path(), {"--root", root_.dir(), "ussd", "dial", "*1\xFF#"}, 2, "the USSD text is not valid UTF-8"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace);
    e2e::Result r = e2e::run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
  }
}

// A watch outlives a restart of the service: it says that the connection was lost,
// registers again when the service is back, says so, and goes on printing indications.
TEST_F(NuvctlTruth, WatchRegistersAgainAfterARestart) {
  e2e::Child watch(e2e::nuvctl_path(), {"--root", root_.dir(), "watch", "--count", "1", "--timeout", "60"});
  ASSERT_TRUE(watch.wait_for_output("status: ", 60000)) << watch.result().err;
  ASSERT_EQ(simd_.stop(SIGTERM), 0);
  simd_.start({"--latency-ms", "5"});
  auto err_says = [&](const char* what) {
    return e2e::eventually([&] {
      watch.pump(20);
      return watch.result().err.find(what) != std::string::npos;
    }, 30000);
  };
  ASSERT_TRUE(err_says("lost the connection to the IPC server")) << watch.result().err;
  ASSERT_TRUE(err_says("registered again with the IPC server")) << watch.result().err;
  ASSERT_EQ(inject({"sms", "--from", "+4917000001", "--text", "after the restart"}).status, 0);
  const e2e::Result& r = watch.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("indication: "), std::string::npos) << r.out;
}

// A send whose outcome nuvctl did not see may still go out: it says so and how to see it.
class NuvctlSlowService : public NuvctlTruth {
 protected:
  NuvctlSlowService() { latency_ms_ = "3000"; }
};

TEST_F(NuvctlSlowService, UnseenOutcomeMayStillGoOut) {
  e2e::Result r = ctl({"sms", "send", "--to", "+4917011111", "--text", "slow"}, "0.3");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no outcome of the send within 0.3 s: the message was handed over and may still go out"),
            std::string::npos) << r.err;
  EXPECT_NE(r.err.find("nuvctl sms list --tag sent"), std::string::npos) << r.err;
  e2e::Result help = ctl({"sms", "settings", "--help"});
  EXPECT_NE(help.out.find("for good"), std::string::npos) << help.out;
}

// As a user who may not reach the device's files, nuvctl says so and names the place.
TEST_F(NuvctlTruth, PermissionDeniedNamesTheFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to run nuvctl as nobody";
  if (std::getenv("NUVWMS_EMULATOR") != nullptr) GTEST_SKIP() << "not under an emulator";
  const char* runuser = e2e::file_exists("/usr/sbin/runuser") ? "/usr/sbin/runuser"
                        : e2e::file_exists("/sbin/runuser")   ? "/sbin/runuser"
                                                              : nullptr;
  if (runuser == nullptr) GTEST_SKIP() << "no runuser to run nuvctl as nobody";
  if (e2e::run(runuser, {"-u", "nobody", "--", e2e::nuvctl_path(), "--help"}).status != 0) {
    GTEST_SKIP() << "nobody cannot run " << e2e::nuvctl_path();
  }
  ASSERT_EQ(::chmod(root_.dir().c_str(), 0700), 0);
  e2e::Result r = e2e::run(runuser, {"-u", "nobody", "--", e2e::nuvctl_path(), "--root", root_.dir(), "status"});
  ::chmod(root_.dir().c_str(), 0755);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("permission denied: " + root_.dir()), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("no device root"), std::string::npos) << r.err;
}

}  // namespace
