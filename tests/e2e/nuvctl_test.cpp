// nuvctl as a user runs it: the simulator in a fresh root, nuvctl as a process, and rows
// that another writer put straight into sms.db. Text that cannot be shown, terminal
// escapes from the network, listings beyond the readers' pages, outcomes of commands
// run at once, refused time-outs, lost output, missing parts, a database that cannot be
// written and a service whose queue is full.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nuv_wms_db.h"
#include "tests/e2e/simulator_fixture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using e2e::nuvctl_path;
using e2e::tools_built;
using nlohmann::json;

// The number of lines of `text`.
size_t lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// A row of sms as another writer stores it: Content holds `content` as given, and the
// part columns the texts of `parts` (empty: NULL).
void insert_message(const std::string& db, int tag, const std::string& number,
                    const std::string& content, int cc_total = 1,
                    const std::vector<std::string>& parts = {}) {
  std::string cols = "Mem_Store, Tag, New_Msg, Number, Cc_Ref, Cc_Total, Cc_Seq, Dcs, Msg_Ref, "
                     "Year, Month, Day, Hour, Minute, Second, TimeZone, Content";
  std::string values = "3, " + std::to_string(tag) + ", 0, " + number + ", 7, " +
                       std::to_string(cc_total) + ", 1, 8, 0, '2026', '01', '02', '03', '04', '05', '+00', " +
                       content;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (parts[k].empty()) continue;
    cols += ", Content" + std::to_string(k + 1);
    values += ", '" + parts[k] + "'";
  }
  nuvtest::sql_exec(db, "INSERT INTO sms (" + cols + ") VALUES (" + values + ")");
}

class Nuvctl : public e2e::SimulatorTest {
 protected:
  Nuvctl() { latency_ms_ = "20"; }

  json messages() { return ctl_json({"sms", "list"})["messages"]; }
};

// A character beyond U+FFFF travels as a surrogate pair and lists as the character; a
// pair counts as two units against the limit of 400.
TEST_F(Nuvctl, CharactersBeyondTheBasicPlane) {
  const std::string text = "Hi \xF0\x9F\x98\x80 and \xF0\x9D\x84\x9E";  // U+1F600, U+1D11E
  json sent = ctl_json({"sms", "send", "--to", "+4917011111", "--text", text});
  EXPECT_EQ(sent["success"], 1);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0]["text"], text);

  std::string emoji;
  for (int i = 0; i < 200; ++i) emoji += "\xF0\x9F\x98\x80";
  struct Case {
    std::string text;
    int status;
    const char* says;
  } cases[] = {
      {emoji, 0, ""},                                         // 400 units
      {emoji + "\xF0\x9F\x98\x80", 2, "402 UCS-2 units"},     // 402
      {std::string(399, 'a') + "\xC3\xA9\xF0\x9F\x98\x80", 2, "402 UCS-2 units"},
      {emoji.substr(4) + "\xC3\xA9", 0, ""},                  // 399
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    e2e::Result r = ctl({"sms", "save", "--to", "+4917011111", "--text", c.text});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    if (c.status == 2) {
      EXPECT_NE(r.err.find("at most 400"), std::string::npos) << r.err;
    }
  }
}

// Rows whose text is no valid UTF-8 once converted: every reader shows them, with
// U+FFFD for what cannot be shown, and --json stays valid UTF-8.
TEST_F(Nuvctl, RowsOfAnotherWriterThatCannotBeShownWhole) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* content;  // SQL literal
    std::string text;
  } cases[] = {
      {"'D800'", fffd},                                   // a lone high surrogate
      {"'0041DC00'", "A" + fffd},                         // an unpaired low one
      {"'D83D0041'", fffd + "A"},                         // a high one before a letter
      {"'zz!!0042'", fffd + "B"},                         // no hexadecimal digits
      {"'00410'", "A" + fffd},                            // a short last group
      {"'D83DDE00'", "\xF0\x9F\x98\x80"},                 // a pair: the character
      {"X'303034314142FF43'", "A" + fffd},                // bytes, not text: a stray FF
  };
  for (const Case& c : cases) insert_message(root_.sms_db(), 1, "'+4917000001'", c.content);
  insert_message(root_.sms_db(), 1, "X'2B3439FF'", "'0041'");  // a number of bytes

  e2e::Result raw = ctl({"--json", "sms", "list"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  json list = json::parse(raw.out, nullptr, false);  // throws on invalid UTF-8 otherwise
  ASSERT_FALSE(list.is_discarded()) << raw.out;
  ASSERT_EQ(list["messages"].size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].content);
    EXPECT_EQ(list["messages"][i]["text"], cases[i].text);
    json one = ctl_json({"sms", "read", "--keep-unread", std::to_string(list["messages"][i]["id"].get<int>())});
    EXPECT_EQ(one["text"], cases[i].text);
  }
  EXPECT_EQ(list["messages"][std::size(cases)]["number"], "+49" + fffd);

  e2e::Result plain = ctl({"sms", "list"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(lines(plain.out), std::size(cases) + 2);
  EXPECT_EQ(ctl_json({"sms", "new"})["complete"], true);
}

// Names measured in the SIM's coding, against the SIM's limit (14), before anything is
// sent; the error names the limit and what the name takes.
TEST_F(Nuvctl, SimNamesInTheSimsCoding) {
  struct Case {
    const char* name;
    int status;
    const char* says;
  } cases[] = {
      {"Zo\xC3\xAB \xC3\x9Cn\xC3\xAF" "c\xC3\xB8" "d\xC3\xA9", 2, "takes 22 bytes, at most 14"},
      {"A name far too long", 2, "takes 19 bytes, at most 14"},
      {"Bob \xF0\x9F\x98\x80\xF0\x9F\x98\x80", 2, "takes 16 bytes, at most 14"},
      {"Abcdefghijklmn", 0, ""},               // 14 characters of ASCII
      {"\xC3\x85se \xC3\x98re", 0, ""},        // GSM letters: one byte each
      {"Bob \xF0\x9F\x98\x80", 0, ""},         // UCS-2: 12 bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::Result r = ctl({"pbm", "add", "--sim", "--name", c.name, "--number", "+4917012345"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_LE(lines(r.err), 1u) << r.err;
  }
  EXPECT_EQ(ctl_json({"pbm", "list", "--sim"})["entries"].size(), 3u);
}

class NuvctlSmallSim : public Nuvctl {
 protected:
  NuvctlSmallSim() { options_ = {"--pbm-sim-capacity", "1"}; }
};

TEST_F(NuvctlSmallSim, FullPhonebookSaysFull) {
  ctl_json({"pbm", "add", "--sim", "--name", "Ann", "--number", "1"});
  e2e::Result r = ctl({"pbm", "add", "--sim", "--name", "Ben", "--number", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the SIM phonebook is full (1 of 1 entries)"), std::string::npos) << r.err;
  // The entry there may still be written over.
  ctl_json({"pbm", "add", "--sim", "--index", "1", "--name", "Ben", "--number", "2"});
}

// More messages than the readers' pages (255 a status) list whole, in id order.
TEST_F(Nuvctl, ListingBeyondTheReadersPages) {
  nuvtest::sql_exec(root_.sms_db(),
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1007) "
                    "INSERT INTO sms (Mem_Store, Tag, New_Msg, Number, Cc_Total, Content) "
                    "SELECT 3, CASE i % 4 WHEN 0 THEN 1 WHEN 1 THEN 2 WHEN 2 THEN 3 ELSE 7 END, "
                    "0, '+49' || i, 1, '0041' FROM n");
  json all = ctl_json({"sms", "list"});
  EXPECT_EQ(all["complete"], true);
  ASSERT_EQ(all["messages"].size(), 1007u);
  for (size_t i = 0; i < 1007; ++i) {
    ASSERT_EQ(all["messages"][i]["number"], "+49" + std::to_string(i + 1));
    ASSERT_EQ(all["messages"][i]["text"], "A");
  }
  EXPECT_EQ(ctl_json({"sms", "list", "--tag", "received"})["messages"].size(), 503u);  // 1 and 3
  EXPECT_EQ(ctl_json({"sms", "list", "--tag", "unread"})["messages"].size(), 251u);
  EXPECT_EQ(ctl_json({"sms", "list", "--tag", "1"})["messages"].size(), 251u);
  EXPECT_EQ(ctl_json({"sms", "list", "--tag", "7"})["messages"].size(), 252u);
  e2e::Result plain = ctl({"sms", "list"});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(lines(plain.out), 1008u);
}

// A listing that cannot be read whole says so, on standard error and in JSON.
TEST_F(Nuvctl, CutListingSaysSo) {
  insert_message(root_.sms_db(), 2, "'+4917000001'", "'0041'");
  // Another writer holds sms.db for as long as nuvctl runs.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(root_.sms_db().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
  e2e::Result r = ctl({"--json", "sms", "list"});
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(r.status, 1);
  json j = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  EXPECT_EQ(j["complete"], false);
  EXPECT_EQ(lines(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("incomplete"), std::string::npos) << r.err;
}

// read --last says that the message was marked read only when it was (with a service
// that does not act, see below).
TEST_F(Nuvctl, MarkedReadOnlyWhenItWas) {
  ASSERT_EQ(inject({"sms", "--from", "+4917099999", "--text", "hello"}).status, 0);
  e2e::Result r = ctl({"sms", "read", "--last"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("read (marked read now)"), std::string::npos) << r.out;
  EXPECT_EQ(messages()[0]["status"], "read");
}

// One rule for every id that names nothing: "no such ...", exit 1, nothing sent.
TEST_F(Nuvctl, NoSuchMessageOrEntry) {
  ctl_json({"sms", "send", "--to", "+4917011111", "--text", "keep me"});
  int kept = messages()[0]["id"];
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"sms", "delete", "999"}, "no such message (id 999)"},
      {{"sms", "delete", "--vorn", "999"}, "no such message (id 999)"},
      {{"sms", "delete", std::to_string(kept), "999"}, "no such message (id 999)"},
      {{"sms", "tag", "999"}, "no such message (id 999)"},
      {{"sms", "read", "999"}, "no such message (id 999)"},
      {{"pbm", "delete", "9999"}, "no such entry (index 9999 in the device phonebook)"},
      {{"pbm", "delete", "--sim", "7"}, "no such entry (index 7 in the SIM phonebook)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    e2e::Result r = ctl(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("nuvctl: ") + c.says + "\n");
  }
  EXPECT_EQ(messages().size(), 1u);
}

// Terminal escapes from the network are shown escaped in plain output; --json keeps the
// text exact.
TEST_F(Nuvctl, TerminalEscapesShownEscaped) {
  const std::string text = "T \x1B]0;owned\x07\x1B[2J\xC2\x9B" "31m a\\e\tb\rc\nd";
  ASSERT_EQ(inject({"sms", "--from", "+4917099999", "--text", text}).status, 0);
  ctl_json({"pbm", "add", "--name", "N\x1B[31m", "--number", "+4917012345"});

  const std::string one_line = "T \\e]0;owned\\x07\\e[2J\\u009b31m a\\\\e\\tb\\rc d";
  const std::string full = "T \\e]0;owned\\x07\\e[2J\\u009b31m a\\\\e\tb\\rc\nd";
  struct Case {
    std::vector<std::string> args;
    std::string shows;
  } cases[] = {
      {{"sms", "list"}, one_line},
      {{"sms", "read", "--keep-unread", "1"}, full},
      {{"sms", "new"}, one_line},
      {{"pbm", "list"}, "N\\e[31m"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    e2e::Result r = ctl(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
    for (char raw : {'\x1B', '\x07', '\r'}) EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos) << r.out;
  }
  EXPECT_EQ(messages()[0]["text"], text);
}

// Four sends started at once: each gets the outcome of its own message.
TEST_F(Nuvctl, ConcurrentSendsGetTheirOwnOutcome) {
  struct Case {
    std::vector<std::string> to;
    int status, success, failure;
  } cases[] = {
      {{"+4917011111"}, 0, 1, 0},
      {{"0001"}, 1, -1, -1},  // every receiver refused it: no counts
      {{"+4917022222", "0002"}, 1, 1, 1},
      {{"+4917033333", "+4917044444"}, 0, 2, 0},
  };
  std::vector<std::unique_ptr<e2e::Child>> running;
  for (const Case& c : cases) {
    std::vector<std::string> args{"--root", root_.dir(), "--timeout", "60", "--json", "sms", "send",
                                  "--text", "at once"};
    for (const std::string& to : c.to) args.insert(args.end(), {"--to", to});
    running.push_back(std::make_unique<e2e::Child>(nuvctl_path(), args));
  }
  for (size_t i = 0; i < running.size(); ++i) {
    SCOPED_TRACE(cases[i].to[0]);
    const e2e::Result& r = running[i]->finish();
    EXPECT_EQ(r.status, cases[i].status) << r.err;
    if (cases[i].success < 0) {
      EXPECT_NE(r.err.find("every receiver refused it"), std::string::npos) << r.err;
      continue;
    }
    json j = json::parse(r.out, nullptr, false);
    EXPECT_EQ(j["success"], cases[i].success) << r.out;
    EXPECT_EQ(j["failure"], cases[i].failure) << r.out;
  }
  struct stat st{};
  ASSERT_EQ(::stat(root_.path("/nuv/nuvconf/sms/sms_db/.nuvctl.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);
}

// Time-outs that are no time: refused before anything is sent, in one line.
TEST_F(Nuvctl, AbsurdTimeoutsAreRefused) {
  for (const char* t : {"nan", "0", "-1", "inf", "86401", "1e400", "ten"}) {
    SCOPED_TRACE(t);
    e2e::Result r = ctl({"sms", "send", "--to", "+4917011111", "--text", "x"}, t);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find("--timeout"), std::string::npos) << r.err;
  }
  EXPECT_EQ(messages().size(), 0u);
  EXPECT_EQ(ctl({"sms", "list"}, "0.5").status, 0);
}

// Output that cannot be written is an error, as coreutils report it.
TEST_F(Nuvctl, LostOutputIsAnError) {
  if (!e2e::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ctl_json({"sms", "send", "--to", "+4917011111", "--text", "x"});
  // The shell is the host's: under a cross build the emulator goes in front of nuvctl
  // inside the command ($3, split into its words), not in front of the shell.
  const char* emu = std::getenv("NUVWMS_EMULATOR");
  const std::string emulator = emu != nullptr ? emu : "";
  ::unsetenv("NUVWMS_EMULATOR");
  for (const char* args : {"sms list", "--json sms list", "sms list --help"}) {
    SCOPED_TRACE(args);
    e2e::Result r = e2e::run("/bin/sh", {"-c", "exec $3 \"$0\" --root \"$1\" $2 > /dev/full",
                                         nuvctl_path(), root_.dir(), args, emulator});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "nuvctl: write error: No space left on device\n");
  }
  if (emu != nullptr) ::setenv("NUVWMS_EMULATOR", emulator.c_str(), 1);
}

// A multi-part message whose parts have not all arrived says how many are there.
TEST_F(Nuvctl, IncompleteMultiPartMessage) {
  insert_message(root_.sms_db(), 1, "'+4917000001'", "'00410043'", 3, {"0041", "", "0043"});
  insert_message(root_.sms_db(), 1, "'+4917000002'", "'004100420043'", 3, {"0041", "0042", "0043"});
  insert_message(root_.sms_db(), 1, "'+4917000003'", "'00410042'", 2);  // stored whole
  json list = messages();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["parts_received"], 2);
  EXPECT_EQ(list[0]["complete"], false);
  EXPECT_EQ(list[1]["parts_received"], 3);
  EXPECT_EQ(list[1]["complete"], true);
  EXPECT_EQ(list[2]["complete"], true);
  e2e::Result plain = ctl({"sms", "list"});
  EXPECT_NE(plain.out.find("2/3, incomplete"), std::string::npos) << plain.out;
  EXPECT_NE(ctl({"sms", "read", "--keep-unread", "1"}).out.find("parts    2/3, incomplete"),
            std::string::npos);
}

// A database that cannot be written: nuvctl says so instead of waiting for an outcome
// that cannot come, and sends nothing.
class NuvctlReadOnly : public Nuvctl {
 protected:
  // Makes sms.db unwritable for nuvctl: its mode for an ordinary user, the immutable
  // attribute for root.
  bool make_read_only() {
    if (::geteuid() != 0) return ::chmod(root_.sms_db().c_str(), 0444) == 0;
    int fd = ::open(root_.sms_db().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags |= FS_IMMUTABLE_FL;
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    immutable_ = ok;
    return ok;
  }
  void TearDown() override {
    if (immutable_) {
      int fd = ::open(root_.sms_db().c_str(), O_RDONLY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    }
    Nuvctl::TearDown();
  }
  bool immutable_ = false;
};

TEST_F(NuvctlReadOnly, SaysSoBeforeSending) {
  if (!make_read_only()) GTEST_SKIP() << "sms.db cannot be made read-only here";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sms", "send", "--to", "+4917011111", "--text", "x"},
        std::vector<std::string>{"sms", "settings", "--validity", "100"}}) {
    SCOPED_TRACE(args[1]);
    e2e::Result r = ctl(args, "30");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is read-only"), std::string::npos) << r.err;
    EXPECT_EQ(lines(r.err), 1u) << r.err;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // for a line that should not come
  EXPECT_EQ(simd_.out().find("wms: send "), std::string::npos) << simd_.out();
}

// A raised new-message flag that cannot be lowered (sms.db read-only) is no success.
TEST_F(NuvctlReadOnly, FlagThatCannotBeClearedFails) {
  ctl_json({"sms", "send", "--to", e2e::kOwnNumber, "--text", "back"});
  ASSERT_TRUE(e2e::eventually([&] {
    auto rows = nuvtest::sql_rows(root_.sms_db(),
                                  "SELECT Param_String_Value FROM param WHERE Param_Name = 'new_msg_flag'");
    return rows.size() == 1 && rows[0].size() == 1 && rows[0][0] == std::optional<std::string>("TRUE");
  }));
  // The service must not be amid a write when the file becomes read-only; nuvctl reads
  // the flag without it.
  ASSERT_EQ(simd_.stop(SIGTERM), 0);
  if (!make_read_only()) GTEST_SKIP() << "sms.db cannot be made read-only here";
  for (int round = 0; round < 2; ++round) {
    e2e::Result r = ctl({"sms", "new"}, "5");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("new-message flag: raised (it could not be cleared"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("now cleared"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("could not be cleared"), std::string::npos) << r.err;
  }
}

// A WMS service that takes datagrams but does nothing: a socket of the test's own.
class NuvctlIdleService : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    if (!tools_built()) GTEST_SKIP() << "the tools are not built";
    ASSERT_EQ(nuv_wms_db_create_all(), 0);
    nuvtest::sql_exec(root_.sms_db(), "INSERT INTO param (Param_Name, Param_String_Value) VALUES ('sms_ready_flag', 'TRUE')");
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    addr_.sun_family = AF_UNIX;
    std::strncpy(addr_.sun_path, root_.path("/media/nuv/nuv_socket/nuv_wms_sms").c_str(),
                 sizeof addr_.sun_path - 1);
    ASSERT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0);
  }
  void TearDown() override {
    if (fd_ >= 0) ::close(fd_);
  }

  e2e::Result ctl(std::vector<std::string> args, const char* timeout = "0.5") {
    return e2e::nuvctl(root_.dir(), std::move(args), timeout);
  }

  // Reads every waiting datagram; returns how many there were.
  int drain() {
    std::vector<uint8_t> buf(16384);
    int n = 0;
    while (::recv(fd_, buf.data(), buf.size(), MSG_DONTWAIT) >= 0) ++n;
    return n;
  }

  int fd_ = -1;
  sockaddr_un addr_{};
};

// Marking as read that the service does not carry out is reported as requested.
TEST_F(NuvctlIdleService, MarkingNotCarriedOutIsRequested) {
  insert_message(root_.sms_db(), 1, "'+4917000001'", "'0041'");
  e2e::Result r = ctl({"sms", "read", "--last"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("unread (marking as read was requested"), std::string::npos) << r.out;
  json j = json::parse(ctl({"--json", "sms", "read", "--last"}).out, nullptr, false);
  EXPECT_EQ(j["marked_read"], false);
  EXPECT_EQ(j["mark_read_requested"], true);
  EXPECT_GT(drain(), 0);
}

// A service whose command queue is full is busy, not gone.
TEST_F(NuvctlIdleService, FullQueueIsBusyNotStopped) {
  std::vector<uint8_t> probe(4216, 0);  // command 0: no work
  // Fill the queue: senders until a fresh one finds no room.
  std::vector<int> senders;
  bool full = false;
  for (int s = 0; s < 64 && !full; ++s) {
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_), 0);
    senders.push_back(fd);
    for (int i = 0; i < 1000; ++i) {
      if (::send(fd, probe.data(), probe.size(), 0) >= 0) continue;
      full = i == 0 && errno == EAGAIN;
      break;
    }
  }
  ASSERT_TRUE(full);
  e2e::Result busy = ctl({"--json", "status"});
  e2e::Result send = ctl({"sms", "send", "--to", "+4917011111", "--text", "x"});
  drain();
  for (int fd : senders) ::close(fd);
  json j = json::parse(busy.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << busy.out;
  EXPECT_EQ(j["sms"]["state"], "busy");
  EXPECT_EQ(j["sms"]["listening"], true);
  EXPECT_EQ(j["phonebook"]["state"], "not_running");
  EXPECT_EQ(send.status, 1);
  EXPECT_NE(send.err.find("busy: its command queue stayed full"), std::string::npos) << send.err;

  json idle = json::parse(ctl({"--json", "status"}).out, nullptr, false);
  EXPECT_EQ(idle["sms"]["state"], "listening");
  ::close(fd_);
  fd_ = -1;
  json gone = json::parse(ctl({"--json", "status"}).out, nullptr, false);
  EXPECT_EQ(gone["sms"]["state"], "not_running");  // a socket nobody is bound to
}

TEST(NuvctlWithoutSimulator, ServicesAreNotRunning) {
  if (!tools_built()) GTEST_SKIP() << "the tools are not built";
  nuvtest::TempRoot root;
  e2e::Result r = e2e::run(nuvctl_path(), {"--root", root.dir(), "--json", "status"});
  EXPECT_EQ(r.status, 1);
  json j = json::parse(r.out, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << r.out;
  for (const char* s : {"sms", "phonebook", "ussd"}) EXPECT_EQ(j[s]["state"], "not_running") << s;
}

}  // namespace
