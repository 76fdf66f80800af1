// What the tools tell about themselves: --version, the help of every command (with the
// global options), the manual pages made from it, and the bash completion read from it.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/simulator_fixture.h"

namespace {

// A program of the host (bash), run through the shell with its output collected: never
// through the target's emulator, which runs only the programs of the build.
e2e::Result host_run(const std::string& command) {
  e2e::Result r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = ::pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Tool {
  const char* name;
  std::string path;
  const char* page;  // the manual page in the build folder
  std::vector<std::string> globals;
};

std::vector<Tool> tools() {
  return {{"nuvctl", e2e::nuvctl_path(), "tools/man/nuvctl.1",
           {"--root", "--json", "--timeout", "--library-log", "--verbose", "--version"}},
          {"nuv-simd", e2e::simd_path(), "tools/man/nuv-simd.8", {"--root", "--version"}}};
}

// The lines of one section ("Commands:") of a help text.
std::vector<std::string> section(const std::string& help, const std::string& heading) {
  std::vector<std::string> lines;
  bool in = false;
  size_t pos = 0;
  while (pos < help.size()) {
    size_t end = help.find('\n', pos);
    std::string line = help.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? help.size() : end + 1;
    if (!line.empty() && line[0] != ' ') {
      in = line.rfind(heading, 0) == 0;
      continue;
    }
    if (in && !line.empty()) lines.push_back(line);
  }
  return lines;
}

struct Command {
  std::vector<std::string> path;
  std::string help;
};

// Every command of a tool with its --help, the program itself first.
std::vector<Command> command_tree(const Tool& t) {
  std::vector<Command> all;
  std::function<void(const std::vector<std::string>&)> walk = [&](const std::vector<std::string>& path) {
    std::vector<std::string> args = path;
    args.push_back("--help");
    e2e::Result r = e2e::run(t.path, args);
    EXPECT_EQ(r.status, 0) << t.name << " " << testing::PrintToString(path) << ": " << r.err;
    all.push_back({path, r.out});
    for (const std::string& line : section(r.out, "Commands:")) {
      if (line.size() < 3 || line[2] == ' ') continue;
      std::string name = line.substr(2, line.find(' ', 2) - 2);
      std::vector<std::string> sub = path;
      sub.push_back(name);
      walk(sub);
    }
  };
  walk({});
  return all;
}

// The option names of a help text: "--name" and "-n" at the start of an option line.
std::set<std::string> options_of(const std::string& help) {
  std::set<std::string> names;
  size_t pos = 0;
  while (pos < help.size()) {
    size_t end = help.find('\n', pos);
    std::string l = help.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? help.size() : end + 1;
    if (l.rfind("  -", 0) != 0) continue;
    std::string left = l.substr(2, l.find("  ", 2) - 2);  // the names and the value
    size_t at = 0;
    while (at < left.size() && left[at] == '-') {
      size_t stop = left.find_first_of(", ", at);
      names.insert(left.substr(at, stop - at));
      if (stop == std::string::npos || left.compare(stop, 2, ", ") != 0) break;
      at = stop + 2;
    }
  }
  return names;
}

// A manual page as text: roff's escapes and font changes taken out.
std::string page_text(const std::string& roff) {
  std::string t;
  for (size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] != '\\' || i + 1 == roff.size()) {
      t += roff[i];
    } else if (roff[i + 1] == 'f') {
      i += i + 2 < roff.size() && roff[i + 2] == '(' ? 4 : 2;  // \fB, \f(CW
    } else if (roff[i + 1] == '-') {
      t += '-';
      ++i;
    } else if (std::string("%,/&").find(roff[i + 1]) != std::string::npos) {
      ++i;
    } else {
      t += roff[i];
    }
  }
  return t;
}

// Whether `word` stands in `text` as a word of its own (blanks, commas or '=' around it).
bool has_word(const std::string& text, const std::string& word) {
  auto apart = [](char c) { return c == ' ' || c == '\n' || c == '\t' || c == ',' || c == '='; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    size_t end = at + word.size();
    if ((at == 0 || apart(text[at - 1])) && (end == text.size() || apart(text[end]))) return true;
  }
  return false;
}

// "N.N.N"
bool is_version(const std::string& v) {
  int dots = 0;
  bool digit = false;
  for (char c : v) {
    if (c == '.') {
      if (!digit) return false;
      ++dots, digit = false;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return dots == 2 && digit;
}

class ToolsHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!e2e::tools_built()) GTEST_SKIP() << "the tools are not built";
  }
};

// Whether `line` is what nuv-simd --version says of its modem mode.
bool is_modem_support(const std::string& line) {
  const std::string with = "modem support: libgammu ";
  if (line.rfind(with, 0) == 0) return is_version(line.substr(with.size()));
  return line == "modem support: none (built without libgammu)";
}

TEST_F(ToolsHelp, VersionNamesToolLibraryAndSqlite) {
  for (const Tool& t : tools()) {
    const bool simd = std::string(t.name) == "nuv-simd";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--version"}, {"-V"}, {"--root", "/tmp", "--version"}, {"--root", "/tmp", "-V"}}) {
      e2e::Result r = e2e::run(t.path, args);
      EXPECT_EQ(r.status, 0) << t.name << ": " << r.err;
      std::string first = std::string(t.name) + " (libnuvwms) ";
      size_t nl = r.out.find('\n');
      ASSERT_NE(nl, std::string::npos) << r.out;
      EXPECT_EQ(r.out.substr(0, first.size()), first) << r.out;
      EXPECT_TRUE(is_version(r.out.substr(first.size(), nl - first.size()))) << r.out;
      std::string sqlite = std::string("SQLite ") + sqlite3_libversion() + "\n";
      std::string rest = r.out.substr(nl + 1);
      if (simd) {
        // nuv-simd adds its modem support, as a third line.
        ASSERT_EQ(rest.substr(0, sqlite.size()), sqlite) << r.out;
        std::string modem = rest.substr(sqlite.size());
        ASSERT_FALSE(modem.empty()) << "no modem support line:\n" << r.out;
        EXPECT_EQ(modem.back(), '\n');
        modem.pop_back();
        EXPECT_TRUE(is_modem_support(modem)) << r.out;
      } else {
        EXPECT_EQ(rest, sqlite);
      }
      EXPECT_EQ(r.err, "");
    }
  }
}

// -V after a command still prints the versions.
TEST_F(ToolsHelp, ShortVersionOptionAfterACommand) {
  const std::vector<std::string> deep[] = {{"sms", "send"}, {"inject", "wap"}};
  std::vector<Tool> all = tools();
  for (size_t i = 0; i < all.size(); ++i) {
    e2e::Result version = e2e::run(all[i].path, {"--version"});
    std::vector<std::string> args = deep[i];
    args.push_back("-V");
    e2e::Result r = e2e::run(all[i].path, args);
    EXPECT_EQ(r.status, 0) << all[i].name << ": " << r.err;
    EXPECT_EQ(r.out, version.out) << all[i].name;
  }
}

TEST_F(ToolsHelp, EveryCommandShowsTheGlobalOptions) {
  for (const Tool& t : tools()) {
    std::vector<Command> tree = command_tree(t);
    EXPECT_GT(tree.size(), 3u) << t.name;
    for (const Command& c : tree) {
      std::set<std::string> opts = options_of(c.help);
      for (const std::string& g : t.globals) {
        EXPECT_EQ(opts.count(g), 1u) << t.name << " " << testing::PrintToString(c.path) << " --help lacks " << g
                                     << ":\n" << c.help;
      }
      EXPECT_EQ(opts.count("--help"), 1u);
      // -V is --version's only: no command takes it for an option of its own.
      int short_v = 0;
      for (size_t at = c.help.find("\n  -V"); at != std::string::npos; at = c.help.find("\n  -V", at + 1)) {
        ++short_v;
        EXPECT_EQ(c.help.compare(at, 17, "\n  -V, --version "), 0) << t.name << " " << testing::PrintToString(c.path);
      }
      EXPECT_EQ(short_v, 1) << t.name << " " << testing::PrintToString(c.path) << ":\n" << c.help;
      // The usage line names the program, not the path it was started from.
      std::string usage = std::string("Usage: ") + t.name;
      for (const std::string& p : c.path) usage += " " + p;
      EXPECT_NE(c.help.find(usage + " "), std::string::npos) << c.help;
    }
  }
}

TEST_F(ToolsHelp, ManualPageListsEveryCommandAndOption) {
  for (const Tool& t : tools()) {
    std::string page_path = e2e::build_path(t.page);
    ASSERT_TRUE(e2e::file_exists(page_path))
        << page_path << " was not made: help2man is needed (scripts/install-deps.sh)";
    std::string page = page_text(e2e::read_file(page_path));
    for (const char* heading : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH OPTIONS",
                                ".SH MODEL", ".SH \"EXIT STATUS\"", ".SH ENVIRONMENT", ".SH FILES",
                                ".SH EXAMPLES", ".SH \"SEE ALSO\""}) {
      EXPECT_NE(page.find(heading), std::string::npos) << t.name << " has no " << heading;
    }
    EXPECT_NE(page.find("NUVWMS_ROOT"), std::string::npos);
    for (const Command& c : command_tree(t)) {
      std::string path;
      for (const std::string& p : c.path) path += (path.empty() ? "" : " ") + p;
      if (!path.empty()) {
        EXPECT_NE(page.find("\n" + path + "\n"), std::string::npos) << t.name << ": command " << path;
      }
      for (const std::string& o : options_of(c.help)) {
        EXPECT_TRUE(has_word(page, o))
            << t.name << " page lacks " << o << " of \"" << path << "\"";
      }
    }
  }
}

// A manual page as man shows it (UTF-8, 80 columns): the text, with the words that groff
// hyphenated at a line's end joined again and every run of blanks made one blank, and
// what groff warned of on standard error.
struct Rendered {
  std::string text;
  std::string warnings;
};

Rendered render(const std::string& page) {
  std::string warnings_file = page + ".warnings";
  std::string env = "LC_ALL=C.UTF-8 MANWIDTH=80 MAN_KEEP_FORMATTING= ";
  e2e::Result r = host_run(env + "man --warnings -l " + shell_quoted(page) + " 2>" +
                           shell_quoted(warnings_file));
  EXPECT_EQ(r.status, 0) << "man -l " << page << ": " << r.out;
  Rendered out;
  out.warnings = e2e::read_file(warnings_file);
  std::remove(warnings_file.c_str());
  const std::string hyphen = "\u2010";  // the hyphen of a word broken at a line's end
  std::string joined;
  for (size_t i = 0; i < r.out.size(); ++i) {
    if (r.out.compare(i, hyphen.size() + 1, hyphen + "\n") == 0) {
      i += hyphen.size() + 1;
      while (i < r.out.size() && r.out[i] == ' ') ++i;
      --i;
      continue;
    }
    char c = r.out[i];
    bool blank = c == ' ' || c == '\n' || c == '\t';
    if (blank && !joined.empty() && joined.back() == ' ') continue;
    joined += blank ? ' ' : c;
  }
  out.text = joined;
  return out;
}

// The text of one section of a rendered page, from its heading to the next.
std::string rendered_section(const std::string& text, const std::string& heading,
                             const std::string& next) {
  size_t at = text.find(" " + heading + " ");
  if (at == std::string::npos) return {};
  size_t end = text.find(" " + next + " ", at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST_F(ToolsHelp, ManualPagesRenderCleanlyAndNameTheirFiles) {
  if (host_run("command -v man").status != 0) GTEST_SKIP() << "man-db is needed (scripts/install-deps.sh)";
  struct Page {
    const char* tool;
    const char* page;
    std::vector<std::string> in_description;
    std::vector<std::string> in_files;
  } pages[] = {
      {"nuvctl", "tools/man/nuvctl.1",
       {".nuvctl.lock", "{\"error\": {\"code\": ..., \"message\": ...}}"},
       {"/nuv/nuvconf/sms/sms_db/.nuvctl.lock", "/nuv/nuvconf/sms/pbm_db/.nuvctl.lock",
        "/nuv/nuvconf/sms/ussddb/.nuvctl.lock"}},
      {"nuv-simd", "tools/man/nuv-simd.8",
       {},
       {"/var/lib/nuv-simd/network.db", "/var/lib/nuv-simd/modem.db", "/var/lib/nuv-simd/reserve",
        "/var/log/nuv/library.log and its rotated copies (library.log.1, ...)",
        "/var/log/nuv/nuv_wms.log"}},
  };
  for (const Page& p : pages) {
    std::string path = e2e::build_path(p.page);
    ASSERT_TRUE(e2e::file_exists(path)) << path << " was not made: help2man is needed";
    Rendered r = render(path);
    EXPECT_EQ(r.warnings, "") << p.tool << ": groff warns of the page";
    std::string description = rendered_section(r.text, "DESCRIPTION", "OPTIONS");
    std::string files = rendered_section(r.text, "FILES", "EXAMPLES");
    for (const std::string& s : p.in_description) {
      EXPECT_NE(description.find(s), std::string::npos) << p.tool << " DESCRIPTION lacks " << s << ":\n"
                                                        << description;
    }
    for (const std::string& s : p.in_files) {
      EXPECT_NE(files.find(s), std::string::npos) << p.tool << " FILES lacks " << s << ":\n" << files;
    }
    // Made in UTF-8: no character of the section files or the help was turned into "?".
    EXPECT_EQ(e2e::read_file(path).find("??"), std::string::npos) << p.tool;
  }
  std::string nuvctl = render(e2e::build_path("tools/man/nuvctl.1")).text;
  EXPECT_NE(nuvctl.find("nuvctl sms send --to +15550100 --to +15550101 --text \"Grüße\""), std::string::npos);
}

// The completion script with bash-completion's helpers, as bash loads it for a TAB.
class Completion : public nuvtest::RootTest {
 protected:
  void SetUp() override {
    if (!e2e::tools_built()) GTEST_SKIP() << "the tools are not built";
    script_ = std::string(NUVWMS_SOURCE_DIR) + "/tools/completion/nuv-tools.bash";
    helpers_ = "/usr/share/bash-completion/bash_completion";
    ASSERT_TRUE(e2e::file_exists(helpers_)) << "bash-completion is needed (scripts/install-deps.sh)";
    // Under a cross build the programs run through the target's emulator: the completion
    // asks a wrapper of that name.
    for (const Tool& t : tools()) {
      std::string program = t.path;
      if (const char* emu = std::getenv("NUVWMS_EMULATOR")) {
        program = root_.dir() + "/" + t.name;
        e2e::write_file(program, std::string("#!/bin/sh\nexec ") + emu + " " + t.path + " \"$@\"\n");
        ::chmod(program.c_str(), 0755);
      }
      programs_.push_back(program);
    }
  }

  // COMPREPLY for the words, the last one being completed, in the folder `cwd`.
  std::set<std::string> complete(size_t tool, const std::vector<std::string>& words,
                                 const std::string& cwd = "/") {
    std::string array = shell_quoted(programs_[tool]);
    std::string line = programs_[tool];
    for (const std::string& w : words) {
      array += " " + shell_quoted(w);
      line += " " + w;
    }
    std::string script = "source " + shell_quoted(helpers_) + " && source " + shell_quoted(script_) +
                         " && cd " + shell_quoted(cwd) + " && COMP_WORDS=(" + array + ") && COMP_CWORD=" +
                         std::to_string(words.size()) + " && COMP_LINE=" + shell_quoted(line) +
                         " && COMP_POINT=${#COMP_LINE} && _nuv_tools; printf '%s\\n' \"${COMPREPLY[@]}\"";
    e2e::Result r = host_run("bash --norc --noprofile -c " + shell_quoted(script));
    EXPECT_EQ(r.status, 0) << r.out;
    std::set<std::string> reply;
    size_t pos = 0;
    while (pos < r.out.size()) {
      size_t end = r.out.find('\n', pos);
      std::string w = r.out.substr(pos, end - pos);
      if (!w.empty()) reply.insert(w);
      pos = end == std::string::npos ? r.out.size() : end + 1;
    }
    return reply;
  }

  std::string script_, helpers_;
  std::vector<std::string> programs_;
};

TEST_F(Completion, OffersCommandsOptionsAndValues) {
  using Set = std::set<std::string>;
  struct Case {
    size_t tool;
    std::vector<std::string> words;
    Set expected;
  } cases[] = {
      {0, {""}, {"status", "start", "sms", "pbm", "ussd", "wap", "watch"}},
      {0, {"s"}, {"status", "start", "sms"}},
      {0, {"sms", "re"}, {"read", "reports", "reset"}},
      {0, {"--root", "/tmp", "--json", "pbm", "ex"}, {"export"}},
      {0, {"pbm", "export", "--store", ""}, {"device", "sim"}},
      {0, {"pbm", "import", "--store=s"}, {"sim"}},
      {0, {"sms", "delete", "--store", "d"}, {"device"}},
      {0, {"pbm", "add", "--store", ""}, {"device", "sim"}},
      {0, {"sms", "list", "--tag", "un"}, {"unread", "unsent"}},
      {0, {"sms", "delete", "--tag", ""}, {"unread", "read", "received", "sent", "unsent", "failed", "draft"}},
      {0, {"pbm", "list", "--s"}, {"--store"}},  // the old --sim is no longer offered
      {1, {"inject", "sms", "--store", ""}, {"device", "sim"}},
      {0, {"sms", "settings", "--report", ""}, {"on", "off"}},
      {0, {"--timeout", "5", "ussd", ""}, {"dial", "answer", "cancel", "show"}},
      {0, {"sms", "send", "--te"}, {"--text"}},
      {0, {"sms", "send", "--to", "1", "--ti"}, {"--timeout"}},  // a global option after the command
      {0, {"sms", "send", "--text", "sms", ""}, {}},            // a value, not a command
      {1, {""}, {"inject"}},
      {1, {"inject", ""}, {"sms", "report", "wap"}},
      {1, {"inject", "wap", "--h"}, {"--help", "--help-all", "--hex"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete(c.tool, c.words), c.expected) << testing::PrintToString(c.words);
  }
  std::string dir = root_.dir();
  e2e::write_file(dir + "/book.vcf", "");
  e2e::write_file(dir + "/notes.txt", "");
  // Folders and vCard files for pbm import.
  EXPECT_EQ(complete(0, {"pbm", "import", ""}, dir), (Set{"book.vcf", "media", "nuv", "var"}));
}

}  // namespace
