// nuvctl --json against doc/nuvctl-output.schema.json: every command's output in one
// session with the simulator, checked with python3-jsonschema.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/simulator_fixture.h"

namespace {

// SetUp probes this same interpreter for jsonschema, so a module found there is also there when
// check() runs the script; the absolute path keeps PATH from choosing another one.
const char kPython[] = "/usr/bin/python3";

std::string schema_path() { return std::string(NUVWMS_SOURCE_DIR) + "/doc/nuvctl-output.schema.json"; }
std::string checker_path() { return std::string(NUVWMS_SOURCE_DIR) + "/tests/e2e/check_json_schema.py"; }

// Runs the checker on the host (never through a target's emulator); its output and status.
std::pair<int, std::string> check(const std::vector<std::pair<std::string, std::string>>& docs) {
  // The command goes through a shell: the single quotes keep a path with spaces in one piece, so
  // neither a name nor a path may contain a single quote.
  std::string cmd = std::string(kPython) + " '" + checker_path() + "' '" + schema_path() + "'";
  for (const auto& [name, path] : docs) cmd += " '" + name + "=" + path + "'";
  std::string out;
  // Merging stderr into the pipe brings a Python traceback into the returned text, which the tests
  // print when the status is not the expected one.
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return {-1, "popen failed"};
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // pclose gives a wait status, not an exit code: it has to be unpacked, and -1 stands for an end
  // without a normal exit, which neither test accepts.
  int st = ::pclose(p);
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

// Gathers outputs as files during a test; the test then hands them all to check() in a single run
// at its end.
class JsonSchema : public e2e::SimulatorTest {
 protected:
  void SetUp() override {
    // A fatal failure here ends SetUp before the simulator's own, and gtest then does not run the
    // test body.
    ASSERT_EQ(std::system((std::string(kPython) + " -c 'import jsonschema' 2>/dev/null").c_str()), 0)
        << "python3-jsonschema is needed (scripts/install-deps.sh)";
    e2e::SimulatorTest::SetUp();
  }

  // Runs nuvctl --json with `args`, keeps its output for the check under `name`.
  void keep(const std::string& name, std::vector<std::string> args, int status = 0) {
    // The option has to precede the command: {"sms", "list"} becomes --json sms list.
    args.insert(args.begin(), "--json");
    e2e::Result r = ctl(args);
    // Not fatal, so an output with the wrong status is still saved and checked against the schema.
    EXPECT_EQ(r.status, status) << testing::PrintToString(args) << ": " << r.err;
    save(name, r.out);
  }
  void save(const std::string& name, const std::string& text) {
    // The count taken before the append keeps repeated names apart and numbers files from 0: the
    // second document saved as sms_send becomes sms_send-1.json.
    std::string path = root_.dir() + "/" + name + "-" + std::to_string(docs_.size()) + ".json";
    e2e::write_file(path, text);
    docs_.emplace_back(name, path);
  }

  std::vector<std::pair<std::string, std::string>> docs_;
};

// The commands share one session, so their order matters: the USSD answer, for one, follows the
// dial that opens the dialogue.
TEST_F(JsonSchema, EveryCommandsOutputIsValid) {
  keep("status", {"status"});
  keep("start", {"start"});
  keep("sms_settings", {"sms", "settings", "--report", "on", "--validity", "1d"});
  keep("sms_send", {"sms", "send", "--to", "+15550100", "--text", "Grüße"});
  keep("sms_handed_over", {"sms", "send", "--to", "+15550100", "--text", "more", "--no-wait"});
  keep("sms_save", {"sms", "save", "--text", "a draft"});
  keep("sms_new", {"sms", "new", "--wait", "--clear"});
  keep("sms_reports", {"sms", "reports", "--wait"});
  keep("sms_list", {"sms", "list"});
  keep("sms_list", {"sms", "list", "--tag", "draft"});
  keep("sms_list", {"sms", "list", "--tag", "5", "--store", "device"});
  keep("sms_read", {"sms", "read", "--last"});
  keep("sms_tag", {"sms", "tag", "1"});
  keep("sms_delete", {"sms", "delete", "1"});
  keep("sms_reset", {"sms", "reset"});
  keep("sms_settings", {"sms", "settings"});
  keep("pbm_add", {"pbm", "add", "--name", "Änne", "--number", "+4917012345", "--email", "a@example.org"});
  keep("pbm_add", {"pbm", "add", "--store", "sim", "--name", "Bob", "--number", "123"});
  keep("pbm_list", {"pbm", "list"});
  keep("pbm_limits", {"pbm", "limits"});
  keep("pbm_own_number", {"pbm", "own-number"});
  keep("pbm_export", {"pbm", "export"});
  // Exported again without --json, because the import needs the bare vCards and not the JSON
  // result kept above.
  e2e::write_file(root_.dir() + "/book.vcf", ctl({"pbm", "export"}).out);
  keep("pbm_import", {"pbm", "import", "--replace", root_.dir() + "/book.vcf"});
  keep("pbm_delete", {"pbm", "delete", "--store", "sim", "1"});
  keep("ussd", {"ussd", "dial", "*123#"});
  keep("ussd", {"ussd", "answer", "1"});
  keep("ussd", {"ussd", "show"});
  keep("ussd", {"ussd", "cancel"}, 1);  // no dialogue left: the failed outcome, with its error
  // Failures before a result: one object with the error.
  keep("failure", {"sms", "read", "999"}, 1);
  // The misspelt command is deliberate: a command line that is refused exits with 2, a well-formed
  // command that fails with 1.
  keep("failure", {"sms", "sned"}, 2);
  keep("failure", {"sms", "list", "--tag", "9"}, 2);
  keep("failure", {"--root", root_.dir() + "/nowhere", "status"}, 1);
  ASSERT_EQ(inject({"wap", "--ref", "9", "--hex", "0a0b0c"}).status, 0);
  keep("wap_show", {"wap", "show", "--ref", "9"});

  e2e::Child watch(e2e::nuvctl_path(), {"--root", root_.dir(), "--json", "watch", "--count", "1", "--timeout", "60"});
  // The first status line shows that the watch is running; a message injected earlier could pass
  // unseen and leave it waiting for its timeout.
  ASSERT_TRUE(watch.wait_for_output("\"kind\":\"status\"", 60000)) << watch.result().err;
  ASSERT_EQ(inject({"sms", "--text", "hello"}).status, 0);
  const e2e::Result& w = watch.finish();
  EXPECT_EQ(w.status, 0) << w.err;
  save("watch", w.out);
  // A watch that saw fewer indications than asked: its failure as the last line.
  keep("watch", {"watch", "--count", "1", "--timeout", "0.3"}, 1);
  EXPECT_NE(e2e::read_file(docs_.back().second).find("{\"error\":{\"code\":\"timeout\""), std::string::npos);

  auto [status, problems] = check(docs_);
  EXPECT_EQ(status, 0) << problems;
}

// The schema is strict: a field it does not name, or a wrong type, is caught.
TEST_F(JsonSchema, RefusesWhatItDoesNotDescribe) {
  save("sms_delete", R"({"deleted": true, "extra": 1})");
  save("sms_send", R"({"sent": true, "success": "1", "failure": 0})");
  // One object per line: the first is a status line, the empty second one must make the whole
  // document fail.
  save("watch", "{\"kind\":\"status\",\"status\":[1,0,0],\"ready\":true,\"event\":\"none\",\"unread\":0}\n{}\n");
  save("failure", R"({"error": {"code": "no such code", "message": "x"}})");
  auto [status, problems] = check(docs_);
  // Python also exits with 1 on an uncaught exception, so the messages below are needed to prove
  // that the schema refused each document.
  EXPECT_EQ(status, 1);
  EXPECT_NE(problems.find("sms_delete-0.json (sms_delete): not valid against sms_delete"), std::string::npos)
      << problems;
  EXPECT_NE(problems.find("sms_send-1.json (sms_send): not valid against sms_send at /success"),
            std::string::npos)
      << problems;
  EXPECT_NE(problems.find("watch-2.json (watch): not valid against watch"), std::string::npos) << problems;
  EXPECT_NE(problems.find("failure-3.json (failure): not valid against failure at /error/code"), std::string::npos)
      << problems;
}

}  // namespace
