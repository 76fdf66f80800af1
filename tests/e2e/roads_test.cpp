// End to end: nuv-simd in a fresh root, driven by nuvctl and by a small C client through
// the real sockets and database files. One whole road of each family, and the faults the
// tools must survive.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/e2e/simulator_fixture.h"
#include "tests/support/sql.h"
#include "tests/support/test_root.h"

namespace {

using e2e::client_path;
using e2e::kOwnNumber;
using e2e::nuvctl_path;
using e2e::tools_built;
using nlohmann::json;

// Sends raw bytes to a socket under the root, as a faulty client would.
bool send_raw(const std::string& path, const std::vector<uint8_t>& bytes) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  bool ok = ::sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&addr),
                     sizeof addr) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok;
}

class Roads : public e2e::SimulatorTest {
 protected:
  Roads() {
    latency_ms_ = "20";
    programs_.push_back(client_path());
  }

  void TearDown() override {
    bool running = simd_.running();
    SimulatorTest::TearDown();
    if (running) {
      EXPECT_NE(simd_.out().find("stopping on SIGTERM"), std::string::npos);
    }
  }

  json find(const json& messages, const std::string& key, const std::string& value) {
    for (const json& m : messages) {
      if (m.value(key, "") == value) return m;
    }
    return json();
  }
};

// The road of one sent message: flag 1, command 100, the service's counts and flag 2,
// the state read back; a sent copy per receiver with its status code.
TEST_F(Roads, SentMessageGivesCountsAndSentCopies) {
  json r = ctl_json({"sms", "send", "--to", "+4917011111", "--to", "0001234", "--text", "Hello"}, 1);
  EXPECT_EQ(r["success"], 1);
  EXPECT_EQ(r["failure"], 1);

  json list = ctl_json({"sms", "list"})["messages"];
  json sent = find(list, "number", "+4917011111");
  json refused = find(list, "number", "0001234");
  EXPECT_EQ(sent["status"], "sent");
  EXPECT_EQ(sent["text"], "Hello");
  EXPECT_EQ(refused["status"], "unsent");
  // The state was read and so reset.
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(),
                             "SELECT Param_Integer_Value FROM param WHERE Param_Name='sms_send_flag'"),
            0);

  e2e::Result c = e2e::run(client_path(), {"send", "+4917022222", "Hi from C"});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.out.find("state=2 success=1 failure=0"), std::string::npos) << c.out;
}

// A long message with a non-ASCII character to the own number comes back in parts,
// stored out of order through find, write and update, and reads back joined.
TEST_F(Roads, LongMessageToOwnNumberComesBackJoined) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "Grüße " + std::to_string(i) + " ";
  ASSERT_GT(text.size(), 140u);
  ctl_json({"sms", "send", "--to", kOwnNumber, "--text", text});

  json fresh = ctl_json({"sms", "new", "--wait"});
  EXPECT_EQ(fresh["new_message_flag"], true);
  json received;
  for (const json& m : fresh["messages"]) {
    if (m["status"] == "unread") received = m;
  }
  ASSERT_FALSE(received.is_null()) << fresh.dump();
  EXPECT_EQ(received["number"], kOwnNumber);
  // ü and ß are in the GSM alphabet: 170 septets in 7-bit coding, two parts.
  EXPECT_EQ(received["parts"], 2);
  EXPECT_EQ(received["text"], text);
  // The first part stored was not part 1: the row keeps its sequence number.
  EXPECT_NE(nuvtest::sql_int(root_.sms_db(), "SELECT Cc_Seq FROM sms WHERE Tag IN (1, 3)"), 1);

  int id = received["id"];
  json read = ctl_json({"sms", "read", std::to_string(id)});
  EXPECT_EQ(read["text"], text);
  EXPECT_EQ(read["marked_read"], true);
  json tagged = ctl_json({"sms", "tag", std::to_string(id)});
  EXPECT_EQ(tagged["status"], "read");
}

// Inbound traffic handed in from outside: a multi-part message and a status report.
TEST_F(Roads, InjectedMessageAndStatusReportReachTheReaders) {
  std::string text(400, 'x');
  e2e::Result in = inject({"sms", "--from", "+4917099999", "--text", text});
  ASSERT_EQ(in.status, 0) << in.err;
  json m = find(ctl_json({"sms", "list", "--tag", "1"})["messages"], "number", "+4917099999");
  EXPECT_EQ(m["text"], text);
  EXPECT_EQ(m["parts"], 3);

  ctl_json({"sms", "settings", "--report", "on"});
  ctl_json({"sms", "send", "--to", "+4917012345", "--text", "report me"});
  json reports = ctl_json({"sms", "reports", "--wait"});
  ASSERT_EQ(reports["reports"].size(), 1u) << reports.dump();
  EXPECT_EQ(reports["reports"][0]["number"], "+4917012345");
  // Fetching removed them.
  EXPECT_EQ(ctl_json({"sms", "reports"})["reports"].size(), 0u);
}

TEST_F(Roads, SettingsChangeAndReset) {
  json s = ctl_json({"sms", "settings", "--sca", "+4917000000", "--validity", "100"});
  EXPECT_EQ(s["sca"], "+4917000000");
  EXPECT_EQ(s["validity"], 100);
  json sca_only = ctl_json({"sms", "settings", "--sca", "+4917000001"});
  EXPECT_EQ(sca_only["sca"], "+4917000001");
  EXPECT_EQ(sca_only["validity"], 100);
  e2e::Result bad = ctl({"sms", "settings", "--sca", "not-a-number"});
  EXPECT_EQ(bad.status, 1);
  ctl_json({"sms", "reset"});
  EXPECT_EQ(ctl_json({"sms", "settings"})["validity"], 255);
}

TEST_F(Roads, DeleteByIdStoreAndTag) {
  for (const char* to : {"+4917011111", "+4917022222", "0009"}) {
    ctl({"sms", "send", "--to", to, "--text", "x"});
  }
  json list = ctl_json({"sms", "list"})["messages"];
  ASSERT_EQ(list.size(), 3u);
  ctl_json({"sms", "delete", std::to_string(list[0]["id"].get<int>())});
  EXPECT_EQ(ctl_json({"sms", "list"})["messages"].size(), 2u);
  ctl_json({"sms", "delete", "--tag", "4"});
  EXPECT_EQ(ctl_json({"sms", "list"})["messages"].size(), 1u);
  ctl_json({"sms", "delete", "--all", "--vorn"});
  EXPECT_EQ(ctl_json({"sms", "list"})["messages"].size(), 0u);
}

// A phonebook write and its state, the SIM's limits, a delete.
TEST_F(Roads, PhonebookWriteAndDelete) {
  json a = ctl_json({"pbm", "add", "--name", "Alice O'Brien", "--number", "+4917011111",
                     "--email", "alice@example.org"});
  EXPECT_EQ(a["entry"]["index"], 1);
  e2e::Result too_long = ctl({"pbm", "add", "--sim", "--name", "A name far too long", "--number", "1"});
  EXPECT_EQ(too_long.status, 2);
  EXPECT_NE(too_long.err.find("at most 14"), std::string::npos) << too_long.err;
  json b = ctl_json({"pbm", "add", "--sim", "--name", "Bob", "--number", "+4917022222"});
  EXPECT_EQ(b["entry"]["store"], "sim");

  json entries = ctl_json({"pbm", "list"})["entries"];
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(find(entries, "name", "Alice O'Brien")["email"], "alice@example.org");
  EXPECT_EQ(find(entries, "name", "Bob")["number"], "+4917022222");

  ctl_json({"pbm", "delete", "1"});
  EXPECT_EQ(ctl_json({"pbm", "list", "--device"})["entries"].size(), 0u);
  e2e::Result gone = ctl({"pbm", "delete", "1"});
  EXPECT_EQ(gone.status, 1);

  EXPECT_EQ(ctl_json({"pbm", "limits"})["sim"]["name_length"], 14);
  EXPECT_EQ(ctl_json({"pbm", "own-number"})["own_number"], kOwnNumber);
}

// A USSD dialogue through the scripted menu, and a balance answered at once.
TEST_F(Roads, UssdDialogue) {
  json menu = ctl_json({"ussd", "dial", "*123#"});
  EXPECT_EQ(menu["waits_for_answer"], true);
  json data = ctl_json({"ussd", "answer", "2"});
  EXPECT_NE(data["text"].get<std::string>().find("Data bundles"), std::string::npos);
  json done = ctl_json({"ussd", "answer", "1"});
  EXPECT_EQ(done["waits_for_answer"], false);
  EXPECT_NE(done["text"].get<std::string>().find("activated"), std::string::npos);
  EXPECT_EQ(ctl({"ussd", "cancel"}).status, 1);  // no dialogue left to cancel

  e2e::Result c = e2e::run(client_path(), {"ussd", "*#100#"});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_NE(c.out.find("result=1 data=Your number is +15550100"), std::string::npos) << c.out;
  EXPECT_EQ(ctl({"ussd", "dial", "*999#"}).status, 1);
}

// An indication reaches the status callback of a C program.
TEST_F(Roads, IndicationReachesTheCallback) {
  e2e::Child watcher(client_path(), {"watch", "1", "20"});
  ASSERT_TRUE(watcher.wait_for_output("watching", 60000));
  ASSERT_EQ(inject({"sms", "--text", "ping"}).status, 0);
  const e2e::Result& w = watcher.finish();
  EXPECT_EQ(w.status, 0) << w.err;
  // Ready, a new message, one unread.
  EXPECT_NE(w.out.find("indication 1 1 1"), std::string::npos) << w.out;
}

// A WAP push in shuffled segments reaches the OMA DM hand-off joined.
TEST_F(Roads, WapPushBytesJoined) {
  std::string hex;
  for (int i = 0; i < 250; ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", i);
    hex += b;
  }
  ASSERT_EQ(inject({"wap", "--ref", "7", "--hex", hex, "--segment", "60"}).status, 0);
  json w = ctl_json({"wap", "show", "--ref", "7"});
  EXPECT_EQ(w["length"], 250);
  EXPECT_EQ(w["hex"], hex);
  EXPECT_EQ(ctl({"wap", "show", "--ref", "8"}).status, 1);
}

// Garbage, short and unknown buffers are logged and survived; a malformed command with a
// flag is answered with 3.
TEST_F(Roads, SimulatorSurvivesBadDatagrams) {
  std::string wms = root_.path("/media/nuv/nuv_socket/nuv_wms_sms");
  EXPECT_TRUE(send_raw(wms, {1, 2, 3}));
  EXPECT_TRUE(send_raw(wms, std::vector<uint8_t>(5000, 0xFF)));
  std::vector<uint8_t> short_send(100, 0);
  short_send[0] = 100;
  EXPECT_TRUE(send_raw(wms, short_send));
  std::vector<uint8_t> bad_count(4216, 0);
  bad_count[0] = 100;
  bad_count[8] = 9;  // nine receivers
  EXPECT_TRUE(send_raw(wms, bad_count));
  std::vector<uint8_t> unknown(4216, 0);
  unknown[0] = 77;
  EXPECT_TRUE(send_raw(wms, unknown));
  EXPECT_TRUE(send_raw(root_.path("/media/nuv/nuv_socket/nuv_pbm"), {9}));
  EXPECT_TRUE(send_raw(root_.path("/media/nuv/nuv_socket/nuv_ussd"), std::vector<uint8_t>(2220, 0xEE)));
  EXPECT_TRUE(send_raw(root_.path("/media/nuv/nuv_socket/nuv_simd_ctl"), {'{', 'x'}));

  EXPECT_TRUE(simd_.says("unknown command code 77")) << simd_.out();
  EXPECT_EQ(nuvtest::sql_int(root_.sms_db(),
                             "SELECT Param_Integer_Value FROM param WHERE Param_Name='sms_send_flag'"),
            3);
  EXPECT_EQ(ctl({"status"}).status, 0);
}

// A phonebook database that cannot be opened: the other services go on.
class RoadsWithBrokenPhonebook : public Roads {
 protected:
  void prepare() override {
    // A folder where pbm.db should be: SQLite cannot open it.
    ASSERT_EQ(::mkdir(root_.pbm_db().c_str(), 0755), 0);
  }
};

TEST_F(RoadsWithBrokenPhonebook, SmsStillWorks) {
  EXPECT_EQ(ctl({"pbm", "add", "--name", "A", "--number", "1"}).status, 1);
  ctl_json({"sms", "send", "--to", "+4917011111", "--text", "still here"});
}

// Without a simulator nuvctl says so, within its time-out; bad arguments get usage text.
class NoSimulator : public nuvtest::RootTest {};

TEST_F(NoSimulator, NuvctlSaysSoAndRejectsBadArguments) {
  if (!tools_built()) GTEST_SKIP() << "the tools are not built";
  e2e::Result r = e2e::run(nuvctl_path(), {"--root", root_.dir(), "--timeout", "1", "sms", "send",
                                           "--to", "1", "--text", "x"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no SMS (WMS) service is listening"), std::string::npos) << r.err;
  EXPECT_EQ(e2e::run(nuvctl_path(), {"--root", root_.dir(), "ussd", "dial", "*100#"}).status, 1);

  e2e::Result usage = e2e::run(nuvctl_path(), {"sms", "send", "--to", "1"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_NE(usage.err.find("--text"), std::string::npos) << usage.err;
  e2e::Result too_long = e2e::run(nuvctl_path(), {"--root", root_.dir(), "sms", "send", "--to", "1",
                                                  "--text", std::string(766, 'a')});
  EXPECT_EQ(too_long.status, 2);
  EXPECT_NE(too_long.err.find("at most 765"), std::string::npos) << too_long.err;
  EXPECT_EQ(e2e::run(nuvctl_path(), {"--help"}).status, 0);
}

}  // namespace
