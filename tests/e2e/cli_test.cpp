// The exit statuses and messages of nuvctl and nuv-simd, as a user meets them: one running
// simulator and a table of command lines, each with the status it must end with, what its
// one line on standard error must say and, with --json, the error code on standard
// output. Then the text read from standard input and Ctrl-C during a wait.
#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/e2e/simulator_fixture.h"

namespace {

using nlohmann::json;

size_t lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

class Cli : public e2e::SimulatorTest {
 protected:
  e2e::Result simd(std::vector<std::string> args) {
    args.insert(args.begin(), {"--root", root_.dir()});
    return e2e::run(e2e::simd_path(), args);
  }
};

enum Tool { kCtl, kSimd };

struct CommandCase {
  Tool tool;
  std::vector<std::string> args;
  int status;
  std::string says;       // in the one line on standard error (or on standard output for 0)
  const char* json_code;  // nuvctl --json: the "error"."code" printed; nullptr: run without --json
};

TEST_F(Cli, ExitStatusesAndMessages) {
  ASSERT_EQ(inject({"sms", "--from", "+4917099999", "--text", "kept"}).status, 0);
  const std::string typo = root_.dir() + "/typo";
  const CommandCase cases[] = {
      // Usage errors: status 2, one line naming what was wrong and the help to look at.
      {kCtl, {"sms", "sned"}, 2, "unknown command 'sned' (did you mean 'send'?); try 'nuvctl sms --help'", nullptr},
      {kCtl, {"sms", "sned"}, 2, "unknown command 'sned'", "bad_argument"},
      {kCtl, {"stauts"}, 2, "unknown command 'stauts' (did you mean 'status'?)", nullptr},
      {kCtl, {"sms", "frobnicate"}, 2, "unknown command 'frobnicate': nuvctl sms takes send, save, list", nullptr},
      {kCtl, {"sms"}, 2, "no command given: nuvctl sms takes send, save, list", nullptr},
      {kCtl, {}, 2, "no command given: nuvctl takes status, start, sms", nullptr},
      {kCtl, {"sms", "send", "--to", "1", "--txt", "x"}, 2, "unknown option '--txt' (did you mean '--text'?)", nullptr},
      {kCtl, {"sms", "send", "--to"}, 2, "--to needs a value", nullptr},
      {kCtl, {"sms", "list", "extra"}, 2, "unexpected argument 'extra': nuvctl sms list takes no arguments", nullptr},
      {kCtl, {"sms", "read", "0"}, 2, "a message id is a number from 1, not '0'; try 'nuvctl sms read --help'", nullptr},
      {kCtl, {"sms", "read", "abc"}, 2, "a message id is a number from 1, not 'abc'", "bad_argument"},
      {kCtl, {"sms", "tag", "0"}, 2, "a message id is a number from 1", nullptr},
      {kCtl, {"sms", "delete", "1", "x"}, 2, "a message id is a number from 1, not 'x'", nullptr},
      {kCtl, {"sms", "read", "1", "--last"}, 2, "not both", nullptr},
      {kCtl, {"pbm", "delete", "0"}, 2, "an index is a number from 1", nullptr},
      {kCtl, {"--timeout", "0", "status"}, 2, "--timeout: must be a number of seconds above 0", nullptr},
      // Names: one word for each thing; an unknown one is refused with the valid ones.
      {kCtl, {"sms", "list", "--tag", "9"}, 2, "unknown status '9': no stored message has it; give unread (1)", "bad_argument"},
      {kCtl, {"sms", "list", "--tag", "bogus"}, 2, "unknown status 'bogus': give unread (1), read (3)", nullptr},
      {kCtl, {"sms", "delete", "--tag", "9"}, 2, "unknown status '9'", nullptr},
      {kCtl, {"sms", "list", "--store", "nv"}, 2, "unknown store 'nv': give device", nullptr},
      {kCtl, {"pbm", "list", "--store", "phone"}, 2, "unknown store 'phone'", nullptr},
      {kCtl, {"sms", "settings", "--report", "maybe"}, 2, "--report", nullptr},
      {kCtl, {"sms", "settings", "--validity", "2x"}, 2, "'2x' is neither a validity code (0 to 255) nor a period", nullptr},
      {kCtl, {"sms", "settings", "--validity", "64w"}, 2, "longer than the longest validity, 63 weeks", nullptr},
      {kCtl, {"sms", "send", "--to", "1", "--text", "x", "--validity", "1d"}, 2, "nuvctl sms settings --validity", nullptr},
      {kCtl, {"sms", "list", "--tag", "unread"}, 0, "kept", nullptr},
      {kCtl, {"sms", "list", "--tag", "received", "--store", "device"}, 0, "kept", nullptr},
      {kCtl, {"sms", "list", "--tag", "1"}, 0, "kept", nullptr},
      {kCtl, {"sms", "list", "--tag", "sent"}, 0, "no messages", nullptr},
      {kCtl, {"status"}, 0, "167: 24 hours", nullptr},
      {kCtl, {"status"}, 0, "1 of 1000 messages, 1 unread", nullptr},
      {kCtl, {"status"}, 0, "0 of 250 entries", nullptr},
      {kCtl, {"sms", "settings", "--validity", "25h"}, 0, "168: 2 days (the shortest period not shorter than 25h)", nullptr},
      {kCtl, {"sms", "settings", "--validity", "12h"}, 0, "143: 12 hours", nullptr},
      // The old flags of the phonebook's store still work, unlisted.
      {kCtl, {"pbm", "add", "--sim", "--name", "Old", "--number", "1"}, 0, "stored sim entry 1", nullptr},
      {kCtl, {"pbm", "add", "--store", "sim", "--name", "New", "--number", "2"}, 0, "stored sim entry 2", nullptr},
      {kCtl, {"pbm", "list", "--nv"}, 0, "no entries", nullptr},
      {kCtl, {"status"}, 0, "2 of 250 entries", nullptr},
      // Failures of the command: status 1 and the cause.
      {kCtl, {"sms", "read", "999"}, 1, "no such message (id 999)", "not_found"},
      {kCtl, {"pbm", "delete", "--store", "sim", "7"}, 1, "no such entry (index 7 in the SIM phonebook)", "not_found"},
      {kCtl, {"wap", "show", "--ref", "3"}, 1, "no WAP push with reference 3", "not_found"},
      {kCtl, {"sms", "send", "--to", "0001", "--text", "x"}, 1, "every receiver refused it", "refused"},
      {kCtl, {"sms", "send", "--to", "+4917011111", "--to", "0002", "--text", "x"}, 1,
       "1 receiver could not be reached", "partly_failed"},
      {kCtl, {"ussd", "cancel"}, 1, "the USSD cancel failed", "refused"},
      {kCtl, {"--root", typo, "sms", "list"}, 1,
       "no device root at " + typo + ": start nuv-simd there or name another with --root", "no_device_root"},
      {kCtl, {"--root", typo, "status"}, 1, "no device root at " + typo, nullptr},
      // nuv-simd: the same rules.
      {kSimd, {"--version"}, 0, "nuv-simd (libnuvwms) ", nullptr},
      {kSimd, {"inject", "sms"}, 2, "--text is required; try 'nuv-simd inject sms --help'", nullptr},
      {kSimd, {"inject", "smss"}, 2, "unknown command 'smss' (did you mean 'sms'?)", nullptr},
      {kSimd, {"inject"}, 2, "no command given: nuv-simd inject takes sms, report, wap", nullptr},
      {kSimd, {"--bogus"}, 2, "unknown option '--bogus'; try 'nuv-simd --help'", nullptr},
      {kSimd, {"--latency-ms", "x"}, 2, "--latency-ms: 'x' is not in the range 0 to 60000", nullptr},
      {kSimd, {"inject", "sms", "--text", "x", "--store", "card"}, 2, "unknown store 'card'", nullptr},
      {kSimd, {"inject", "sms", "--text", "on the SIM", "--store", "sim"}, 0, "stored in 1 part(s)", nullptr},
      {kSimd, {"inject", "sms", "--text", "old name", "--store", "nv"}, 0, "stored in 1 part(s)", nullptr},
      {kSimd, {"--root", typo, "inject", "sms", "--text", "x"}, 1, "no simulator running at " + typo, nullptr},
  };
  for (const CommandCase& c : cases) {
    std::vector<std::string> args = c.args;
    if (c.json_code != nullptr) args.insert(args.begin(), "--json");
    SCOPED_TRACE(testing::PrintToString(args));
    e2e::Result r = c.tool == kCtl ? ctl(args) : simd(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status == 0) {
      EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
      continue;
    }
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    const std::string program = c.tool == kCtl ? "nuvctl: " : "nuv-simd: ";
    EXPECT_EQ(r.err.rfind(program, 0), 0u) << r.err;
    if (c.json_code == nullptr) continue;
    // One JSON object: the failure, or the result that carries it.
    json j = json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j["error"]["code"], c.json_code) << r.out;
    EXPECT_NE(r.err.find(j["error"]["message"].get<std::string>()), std::string::npos) << r.out;
  }
}

// The text of a message from standard input: with --text -, or without --text when
// standard input is no terminal; one line feed at its end is left out.
TEST_F(Cli, TextFromStandardInput) {
  struct Case {
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string stored;  // the text, or what the error says
  } cases[] = {
      {{"sms", "send", "--to", "+4917011111", "--text", "-"}, "dash\n", 0, "dash"},
      {{"sms", "send", "--to", "+4917011111"}, "piped\ntwo lines\n", 0, "piped\ntwo lines"},
      {{"sms", "save", "--text", "-"}, "Grüße\r\n", 0, "Grüße"},
      {{"sms", "send", "--to", "+4917011111"}, "", 2, "standard input is empty; give --text TEXT"},
      {{"sms", "send", "--to", "+4917011111", "--text", "-"}, std::string(766, 'a'), 2, "at most 765"},
      {{"sms", "send", "--to", "+4917011111", "--text", "given"}, "not read\n", 0, "given"},
  };
  size_t stored = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--root", root_.dir(), "--timeout", "60"});
    e2e::Result r = e2e::run(e2e::nuvctl_path(), args, &c.input);
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
      EXPECT_NE(r.err.find(c.stored), std::string::npos) << r.err;
      continue;
    }
    json list = ctl_json({"sms", "list"})["messages"];
    ASSERT_EQ(list.size(), ++stored);
    EXPECT_EQ(list.back()["text"], c.stored);
  }
}

// sms read --json reports the status after the marking it did, and --keep-unread the one
// before.
TEST_F(Cli, ReadReportsTheStatusAfterMarking) {
  ASSERT_EQ(inject({"sms", "--from", "+4917099999", "--text", "mark me"}).status, 0);
  json kept = ctl_json({"sms", "read", "--last", "--keep-unread"});
  EXPECT_EQ(kept["status"], "unread");
  EXPECT_EQ(kept["marked_read"], false);
  json marked = ctl_json({"sms", "read", "--last"});
  EXPECT_EQ(marked["status"], "read");
  EXPECT_EQ(marked["tag"], 3);
  EXPECT_EQ(marked["marked_read"], true);
  EXPECT_EQ(ctl_json({"sms", "read", std::to_string(marked["id"].get<int>())})["marked_read"], false);
}

// Ctrl-C (and SIGTERM) during a wait: the wait ends at once with 130 (143), one line that
// says what was interrupted, and with --json the error object.
TEST_F(Cli, InterruptedWaitEndsWith130) {
  struct Case {
    std::vector<std::string> args;
    int sig;
    int status;
    const char* says;  // nullptr: nothing on standard error (a watch ends so)
  } cases[] = {
      {{"sms", "new", "--wait"}, SIGINT, 130, "nuvctl: interrupted while waiting for a new message\n"},
      {{"--json", "sms", "reports", "--wait"}, SIGTERM, 143, "nuvctl: terminated while waiting for a status report\n"},
      {{"watch"}, SIGINT, 130, nullptr},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Signalled once it runs its command: the library has written its first log line (the
    // handler is in place before), or the watch has printed the status.
    const std::string log = root_.dir() + "/library-" + std::to_string(i) + ".log";
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"--root", root_.dir(), "--timeout", "60", "--library-log", log});
    e2e::Child child(e2e::nuvctl_path(), args);
    if (c.says == nullptr) {
      ASSERT_TRUE(child.wait_for_output("status:", 60000)) << child.result().err;
    } else {
      for (int waited = 0; e2e::read_file(log).empty(); waited += 20) {
        ASSERT_LT(waited, 60000) << "nuvctl did not start its command";
        child.pump(20);
      }
    }
    child.signal(c.sig);
    const e2e::Result& r = child.finish();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.says == nullptr ? "" : c.says);
    if (c.args[0] == "--json") {
      json j = json::parse(r.out, nullptr, false);
      EXPECT_EQ(j["error"]["code"], "interrupted") << r.out;
    }
  }
}

}  // namespace
