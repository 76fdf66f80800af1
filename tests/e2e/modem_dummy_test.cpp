// End to end on a phone: nuv-simd --gammurc on libgammu's dummy phone, filled and read with
// the gammu command, driven by nuvctl. Received messages reach sms.db joined and read back
// as the phone had them, sends reach the phone in the parts the text needs, the SIM
// phonebook is the SIM's, a USSD dial gets the phone's answer, and a service killed in the
// middle of a batch stores no message twice.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/gammu_phone.h"
#include "tests/support/sql.h"

namespace {

using e2e::DummyPhoneTest;
using nlohmann::json;

std::string repeat(const std::string& piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// The stored messages whose number is `from`.
std::vector<json> from(const json& messages, const std::string& number) {
  std::vector<json> out;
  for (const json& m : messages) {
    if (m.value("number", "") == number) out.push_back(m);
  }
  return out;
}

// ---- Received messages ----------------------------------------------------------------

struct ReceiveCase {
  const char* name;
  std::string text;
  std::vector<std::string> options;  // of gammu savesms
  int parts;                         // as gammu cuts the text
  bool before_start;                 // on the phone before the service starts
};

void PrintTo(const ReceiveCase& c, std::ostream* os) { *os << c.name; }

class Received : public DummyPhoneTest, public ::testing::WithParamInterface<ReceiveCase> {};

TEST_P(Received, ArrivesJoinedInTheDeviceStoreAndReadsBackIdentical) {
  const ReceiveCase& c = GetParam();
  const std::string sender = "+4917012345";
  if (c.before_start) {
    ASSERT_EQ(phone_->receive(sender, c.text, c.options), c.parts);
  }
  start_service();
  if (!c.before_start) {
    ASSERT_EQ(phone_->receive(sender, c.text, c.options), c.parts);
  }

  json stored;
  ASSERT_TRUE(e2e::eventually([&] {
    std::vector<json> m = from(messages(), sender);
    if (m.size() != 1 || !m[0].value("complete", false)) return false;
    stored = m[0];
    return phone_->inbox_parts() == 0;  // deleted from the phone once stored
  })) << stored.dump() << "\n" << service_->output();
  EXPECT_EQ(stored.value("store", ""), "device");
  EXPECT_EQ(stored.value("status", ""), "unread");
  EXPECT_EQ(stored.value("parts", 0), c.parts);
  EXPECT_EQ(stored.value("parts_received", 0), c.parts);
  EXPECT_EQ(stored.value("text", ""), c.text);

  json read = ctl_json({"sms", "read", std::to_string(stored.value("id", 0))});
  EXPECT_EQ(read.value("text", ""), c.text);
  EXPECT_EQ(read.value("number", ""), sender);
  // Plain output too: the text as it is, a backslash shown as two.
  e2e::Result plain = ctl({"sms", "read", std::to_string(stored.value("id", 0))});
  EXPECT_EQ(plain.status, 0) << plain.err;
  std::string shown;
  for (char ch : c.text) shown += ch == '\\' ? std::string("\\\\") : std::string(1, ch);
  EXPECT_NE(plain.out.find(shown), std::string::npos) << plain.out;
}

const std::string kLong7 = repeat("The quick brown fox jumps over the lazy dog. ", 9);  // 405
const std::string kLongUcs2 = repeat("Привет из Львова, ", 11);  // 198, none of them 7-bit
const std::string kSevenBitLetters = "Grüße aus Köln, Æbleskiver på Ørsted, ¿Qué pasa? ¡Olé! Ñandù";
const std::string kAboveBmp = repeat("Mond \xF0\x9F\x8C\x99 und \xF0\x9F\x98\x80 ", 10);
const std::string kExtension = "{braces} [brackets] ~tilde| back\\slash ^caret \xE2\x82\xAC""5";
const std::string kLongExtension = repeat("{x}[y]\xE2\x82\xAC~|", 25);  // 16 septets each

INSTANTIATE_TEST_SUITE_P(
    DummyPhone, Received,
    ::testing::Values(
        ReceiveCase{"Single7Bit", "Hello from the phone", {}, 1, false},
        ReceiveCase{"Single7BitWaitingBeforeTheStart", "Waiting on the SIM", {}, 1, true},
        ReceiveCase{"MultiPart7Bit", kLong7, {"-len", "500"}, 3, false},
        ReceiveCase{"MultiPartUcs2", kLongUcs2, {"-len", "500", "-unicode"}, 3, false},
        ReceiveCase{"MultiPartUcs2WaitingBeforeTheStart", kLongUcs2, {"-len", "500", "-unicode"}, 3, true},
        ReceiveCase{"BeyondBmp", kAboveBmp, {"-len", "500", "-unicode"}, 3, false},
        ReceiveCase{"ExtensionTable", kExtension, {}, 1, false},
        ReceiveCase{"LettersOfTheGsmAlphabet", kSevenBitLetters, {}, 1, false},
        ReceiveCase{"ExtensionTableMultiPart", kLongExtension, {"-len", "500"}, 3, false}),
    [](const ::testing::TestParamInfo<ReceiveCase>& i) { return std::string(i.param.name); });

// ---- Sends -----------------------------------------------------------------------------

struct SendCase {
  const char* name;
  std::string text;
  std::vector<std::string> to;
  int parts;     // per receiver
  bool unicode;  // UCS-2, else 7-bit
};

void PrintTo(const SendCase& c, std::ostream* os) { *os << c.name; }

class Sent : public DummyPhoneTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(Sent, ReachesThePhoneInTheRightPartsForEveryReceiver) {
  const SendCase& c = GetParam();
  start_service();
  std::vector<std::string> args{"sms", "send", "--text", c.text};
  for (const std::string& to : c.to) args.insert(args.end(), {"--to", to});
  json outcome = ctl_json(args);
  EXPECT_EQ(outcome.value("success", -1), static_cast<int>(c.to.size())) << outcome.dump();
  EXPECT_EQ(outcome.value("failure", -1), 0) << outcome.dump();

  if (!phone_->debug_log_written()) {
    GTEST_SKIP() << "nuv-simd wrote no libgammu debug log (the gammurc's logfile), the only "
                    "trace of a send on the dummy phone";
  }
  std::map<std::string, std::vector<e2e::SentPart>> by_receiver;
  for (const e2e::SentPart& p : phone_->sent()) by_receiver[p.number].push_back(p);
  ASSERT_EQ(by_receiver.size(), c.to.size()) << service_->output();
  for (const std::string& to : c.to) {
    SCOPED_TRACE(to);
    const std::vector<e2e::SentPart>& parts = by_receiver[to];
    ASSERT_EQ(static_cast<int>(parts.size()), c.parts);
    std::string joined, joined_ucs2;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].unicode, c.unicode);
      EXPECT_EQ(parts[i].total, c.parts);
      EXPECT_EQ(parts[i].seq, static_cast<int>(i) + 1);
      if (c.parts > 1) {
        EXPECT_EQ(parts[i].ref, parts[0].ref);
      }
      EXPECT_EQ(parts[i].validity, 167);  // the service's setting: one day
      joined += parts[i].text;
      joined_ucs2 += parts[i].ucs2_text;
    }
    // The log shows 7-bit texts with "?" for each character beyond ASCII, UCS-2 ones exactly.
    EXPECT_EQ(joined, e2e::console_text(c.text));
    if (c.unicode) {
      EXPECT_EQ(joined_ucs2, c.text);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    DummyPhone, Sent,
    ::testing::Values(
        SendCase{"Single7Bit", "Hello network", {"+4917099001"}, 1, false},
        SendCase{"MultiPart7BitToTwo", kLong7, {"+4917099001", "+4917099002"}, 3, false},
        SendCase{"MultiPartUcs2", kLongUcs2, {"+4917099003"}, 3, true},
        SendCase{"LettersOfTheGsmAlphabet", kSevenBitLetters, {"+4917099006"}, 1, false},
        SendCase{"BeyondBmp", kAboveBmp, {"+4917099004"}, 3, true},
        SendCase{"ExtensionTable", kExtension, {"+4917099005"}, 1, false}),
    [](const ::testing::TestParamInfo<SendCase>& i) { return std::string(i.param.name); });

// ---- The SIM phonebook ----------------------------------------------------------------

TEST_F(DummyPhoneTest, SimEntriesWrittenWithNuvctlAreOnTheSim) {
  start_service();
  json added = ctl_json({"pbm", "add", "--store", "sim", "--name", "Jörg", "--number", "+4917011"});
  ASSERT_TRUE(added.value("written", false)) << added.dump();
  int index = added["entry"].value("index", 0);
  std::vector<e2e::DummyPhone::Contact> sim = phone_->sim_contacts();
  ASSERT_EQ(sim.size(), 1u);
  EXPECT_EQ(sim[0].location, index);
  EXPECT_EQ(sim[0].name, "Jörg");
  EXPECT_EQ(sim[0].number, "+4917011");

  e2e::Result gone = ctl({"pbm", "delete", "--store", "sim", std::to_string(index)});
  EXPECT_EQ(gone.status, 0) << gone.err;
  EXPECT_TRUE(phone_->sim_contacts().empty());
  EXPECT_TRUE(ctl_json({"pbm", "list", "--store", "sim"})["entries"].empty());
}

TEST_F(DummyPhoneTest, SimEntriesPutThereWithGammuAreListed) {
  phone_->add_sim_contact("Ölund", "+4917022");
  phone_->add_sim_contact("Anna", "004917033");
  start_service();
  std::set<std::pair<std::string, std::string>> listed;
  std::vector<int> indexes;
  json list = ctl_json({"pbm", "list", "--store", "sim"});
  for (const json& e : list["entries"]) {
    listed.emplace(e.value("name", ""), e.value("number", ""));
    indexes.push_back(e.value("index", 0));
  }
  EXPECT_EQ(listed, (std::set<std::pair<std::string, std::string>>{{"Ölund", "+4917022"},
                                                                   {"Anna", "004917033"}}))
      << service_->output();
  std::vector<int> locations;
  for (const auto& c : phone_->sim_contacts()) locations.push_back(c.location);
  std::sort(indexes.begin(), indexes.end());
  EXPECT_EQ(indexes, locations);
}

// ---- What the service tells of the phone ------------------------------------------------

TEST_F(DummyPhoneTest, StatusFileNamesThePhoneAndNeverTheSimulatorsNumber) {
  start_service();
  std::string path = root_.dir() + "/var/lib/nuv-simd/modem.json";
  nlohmann::json st;
  ASSERT_TRUE(e2e::eventually([&] {
    st = nlohmann::json::parse(e2e::read_file(path), nullptr, false);
    return st.is_object() && st.value("sim", "") == "ready";
  })) << service_->output();
  EXPECT_EQ(st.value("network", ""), "modem");
  EXPECT_TRUE(st["manufacturer"].is_string()) << st.dump();
  EXPECT_TRUE(st["imei"].is_string()) << st.dump();
  // The dummy phone tells no number of its own, none was given: unknown, not the simulated
  // network's default.
  EXPECT_EQ(st.value("own_number", ""), "unknown") << st.dump();
  EXPECT_EQ(service_->output().find("+15550100"), std::string::npos) << service_->output();
  // A stopped service leaves no status behind.
  EXPECT_EQ(service_->stop(SIGTERM), 0);
  EXPECT_FALSE(e2e::file_exists(path));
}

// ---- USSD ------------------------------------------------------------------------------

TEST_F(DummyPhoneTest, UssdDialGetsThePhonesAnswer) {
  // The dummy phone answers every code with "Reply for CODE", needing no action after it
  // (as `gammu getussd CODE` shows, which then waits ten seconds for more).
  start_service();
  json answer = ctl_json({"ussd", "dial", "*101#"});
  EXPECT_EQ(answer.value("text", ""), "Reply for *101#") << answer.dump();
  EXPECT_EQ(answer.value("state", ""), "ended") << answer.dump();
  EXPECT_FALSE(answer.value("waits_for_answer", true));
}

// ---- Parts read again, a kill in the middle of a batch ---------------------------------

TEST_F(DummyPhoneTest, PartsStillOnThePhoneAfterTheyWereStoredAreNotStoredAgain) {
  ASSERT_EQ(phone_->receive("+4917066", kLong7, {"-len", "500"}), 3);
  ASSERT_EQ(phone_->receive("+4917077", "a short one"), 1);
  const auto files = phone_->inbox_files();
  start_service();
  ASSERT_TRUE(e2e::eventually([&] { return phone_->inbox_parts() == 0 && messages().size() == 2; }))
      << service_->output();
  // Killed, and the parts are on the phone again when it comes back.
  EXPECT_EQ(service_->stop(SIGKILL), 128 + SIGKILL);
  phone_->put_back(files);
  start_service();
  ASSERT_TRUE(e2e::eventually([&] { return phone_->inbox_parts() == 0; })) << service_->output();
  json stored = messages();
  ASSERT_EQ(stored.size(), 2u) << stored.dump();
  std::map<std::string, std::string> texts;
  for (const json& m : stored) texts[m.value("number", "")] = m.value("text", "");
  EXPECT_EQ(texts["+4917066"], kLong7);
  EXPECT_EQ(texts["+4917077"], "a short one");
}

TEST_F(DummyPhoneTest, KilledWhileTakingABatchStoresNothingTwice) {
  const int kMessages = 60;
  for (int i = 0; i < kMessages; ++i) {
    phone_->receive("+4917055", "batch message " + std::to_string(i));
  }
  ASSERT_EQ(phone_->inbox_parts(), kMessages);
  service_->start();
  // Killed as soon as the first messages are in sms.db: the rest of the batch is still on
  // the phone, one of them perhaps stored and not yet deleted. (sms.db is read directly
  // here, which is quicker than nuvctl: the batch takes a fraction of a second.)
  const std::string count = "SELECT count(*) FROM sms";
  for (int i = 0; i < 30000 && nuvtest::sql_int(root_.sms_db(), count) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_GT(nuvtest::sql_int(root_.sms_db(), count), 0) << service_->output();
  EXPECT_EQ(service_->stop(SIGKILL), 128 + SIGKILL);
  int left = phone_->inbox_parts();
  int stored = static_cast<int>(messages().size());
  EXPECT_GE(left + stored, kMessages);  // nothing lost

  start_service();
  ASSERT_TRUE(e2e::eventually([&] { return phone_->inbox_parts() == 0; })) << service_->output();
  std::map<std::string, int> texts;
  for (const json& m : messages()) ++texts[m.value("text", "")];
  EXPECT_EQ(static_cast<int>(texts.size()), kMessages);
  for (const auto& [text, n] : texts) EXPECT_EQ(n, 1) << text;
  std::cout << "killed with " << stored << " stored and " << left << " on the phone\n";
}

}  // namespace
