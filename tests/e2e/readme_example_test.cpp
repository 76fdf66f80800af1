// The README's C example: the README shows tests/e2e/readme_example.c (from its first
// include line on), and the program, built as strict C99, sends through the simulator
// and reports the outcome it polled for.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/simulator_fixture.h"
#include "tests/support/test_root.h"

namespace {

using e2e::read_file;

// The program's text from its first line that begins with "#include".
std::string from_first_include(const std::string& text) {
  size_t at = text.rfind("#include", 0) == 0 ? 0 : text.find("\n#include");
  if (at == std::string::npos) return std::string();
  return text.substr(at == 0 ? 0 : at + 1);
}

// The first C block after the heading "## Using it from C".
std::string readme_example(const std::string& readme) {
  size_t section = readme.find("\n## Using it from C\n");
  if (section == std::string::npos) return std::string();
  size_t open = readme.find("```c\n", section);
  if (open == std::string::npos) return std::string();
  open += 5;
  size_t close = readme.find("```\n", open);
  if (close == std::string::npos) return std::string();
  return readme.substr(open, close - open);
}

TEST(ReadmeExample, TheReadmeShowsTheTestedProgram) {
  const std::string dir = NUVWMS_SOURCE_DIR;
  const std::string program = from_first_include(read_file(dir + "/tests/e2e/readme_example.c"));
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(readme_example(read_file(dir + "/README.md")), program);
}

std::string example_path() { return e2e::build_path("tests/e2e/nuv_readme_example"); }

class ReadmeExampleRun : public e2e::SimulatorTest {
 protected:
  ReadmeExampleRun() {
    programs_ = {e2e::simd_path(), example_path()};
    latency_ms_ = "20";
  }
};

TEST_F(ReadmeExampleRun, SendsAndReportsTheOutcome) {
  // The program finds the root through NUVWMS_ROOT, which the test root has set.
  e2e::Result r = e2e::run(example_path(), {});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "sent to 2, failed for 0\n");
}

}  // namespace
