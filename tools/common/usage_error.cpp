#include "tools/common/usage_error.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

namespace nuv::tools {
namespace {

// The deepest command the parse recognised.
const CLI::App* deepest(const CLI::App& app) {
  const CLI::App* a = &app;
  for (;;) {
    std::vector<CLI::App*> subs = a->get_subcommands();
    if (subs.empty()) return a;
    a = subs.front();
  }
}

std::string path_of(const CLI::App* a) {
  std::string path;
  for (; a != nullptr; a = a->get_parent()) path = a->get_name() + (path.empty() ? "" : " " + path);
  return path;
}

std::vector<std::string> command_names(const CLI::App* a) {
  std::vector<std::string> names;
  for (const CLI::App* s : a->get_subcommands([](const CLI::App* s) {
         return !s->get_name().empty() && !s->get_disabled() && !s->get_group().empty();
       })) {
    names.push_back(s->get_name());
  }
  return names;
}

// The visible options of `a` and of the commands above it (whose options it takes too).
std::vector<std::string> option_names(const CLI::App* a) {
  std::vector<std::string> names;
  for (; a != nullptr; a = a->get_parent()) {
    for (const CLI::Option* o : a->get_options()) {
      if (!o->nonpositional() || o->get_group().empty()) continue;
      for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
      for (const std::string& n : o->get_snames()) names.push_back("-" + n);
    }
  }
  return names;
}

std::string listed(const std::vector<std::string>& names) {
  std::string t;
  for (size_t i = 0; i < names.size(); ++i) t += (i == 0 ? "" : ", ") + names[i];
  return t;
}

// Control characters of an argument as \xHH, so that the line stays one line.
std::string safe(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7F) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string in_quotes(const std::string& s) { return "'" + safe(s.size() > 60 ? s.substr(0, 60) + "..." : s) + "'"; }

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

bool is_number(const std::string& s) {
  if (s.size() < 2 || s[0] != '-') return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// Edits between a and b: letters replaced, added, removed or two neighbours swapped.
size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

std::string suggestion(const std::string& word, const std::vector<std::string>& candidates) {
  std::string near = nearest(word, candidates);
  return near.empty() ? std::string() : " (did you mean " + in_quotes(near) + "?)";
}

// The text of an argument that is none the command knows.
std::string unknown_argument(const CLI::App* at, const std::string& arg) {
  if (arg.size() > 1 && arg[0] == '-' && !is_number(arg)) {
    std::string name = arg.substr(0, arg.find('='));
    return "unknown option " + in_quotes(name) + suggestion(name, option_names(at));
  }
  std::vector<std::string> commands = command_names(at);
  if (!commands.empty()) {
    std::string near = nearest(arg, commands);
    if (!near.empty()) return "unknown command " + in_quotes(arg) + " (did you mean " + in_quotes(near) + "?)";
    return "unknown command " + in_quotes(arg) + ": " + path_of(at) + " takes " + listed(commands);
  }
  bool positionals = !at->get_options([](const CLI::Option* o) { return o->get_positional(); }).empty();
  return "unexpected argument " + in_quotes(arg) + ": " + path_of(at) + " takes no " +
         (positionals ? "more arguments" : "arguments");
}

// "1 required TEXT missing" and the like.
bool says_value_missing(const std::string& what) {
  size_t colon = what.find(": ");
  if (colon == std::string::npos) return false;
  std::string rest = what.substr(colon + 2);
  size_t digits = 0;
  while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  return digits > 0 && rest.compare(digits, 10, " required ") == 0 &&
         rest.size() >= 8 && rest.compare(rest.size() - 8, 8, " missing") == 0;
}

}  // namespace

std::string nearest(const std::string& word, const std::vector<std::string>& candidates) {
  std::string lower = word;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string best;
  size_t best_d = SIZE_MAX;
  std::vector<std::string> starting;
  for (const std::string& c : candidates) {
    size_t d = distance(lower, c);
    if (d < best_d) {
      best_d = d;
      best = c;
    }
    if (lower.size() >= 2 && starts_with(c, lower)) starting.push_back(c);
  }
  // One slip in a short word, two in a longer one (a swap of two letters counts one).
  size_t core = lower.size() - (starts_with(lower, "--") ? 2 : starts_with(lower, "-") ? 1 : 0);
  size_t allowed = core <= 3 ? 1 : 2;
  if (best_d > 0 && best_d <= allowed && best_d < lower.size()) return best;
  if (starting.size() == 1) return starting.front();
  return {};
}

std::string usage_error_text(const CLI::App& app, const CLI::ParseError& e) {
  const CLI::App* at = deepest(app);
  std::string what = e.what();
  std::replace(what.begin(), what.end(), '\n', ' ');
  // The kind of error (its name is not always the class's: an ExtrasError of a command
  // carries the command's name).
  const std::string name = dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr          ? "ExtrasError"
                           : dynamic_cast<const CLI::RequiredError*>(&e) != nullptr      ? "RequiredError"
                           : dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr   ? "ArgumentMismatch"
                           : dynamic_cast<const CLI::ConversionError*>(&e) != nullptr    ? "ConversionError"
                           : dynamic_cast<const CLI::ValidationError*>(&e) != nullptr    ? "ValidationError"
                           : dynamic_cast<const CLI::ExcludesError*>(&e) != nullptr      ? "ExcludesError"
                                                                                         : e.get_name();
  std::vector<std::string> rest = app.remaining(true);

  // An argument the command does not know is the cause of a missing command or option
  // that follows from it ("sms sned --text x").
  if ((name == "RequiredError" || name == "ExtrasError") && !rest.empty()) {
    return unknown_argument(at, rest.front());
  }
  if (name == "ExtrasError") {
    // "The following argument was not expected: x" (the arguments joined by blanks).
    size_t colon = what.find(": ");
    if (colon != std::string::npos) {
      std::string first = what.substr(colon + 2);
      return unknown_argument(at, first.substr(0, first.find(' ')));
    }
  }
  if (name == "RequiredError") {
    if (starts_with(what, "A subcommand is required") || starts_with(what, "Requires at least")) {
      return "no command given: " + path_of(at) + " takes " + listed(command_names(at));
    }
    return safe(what);
  }
  if (name == "ArgumentMismatch" && says_value_missing(what)) {
    return safe(what.substr(0, what.find(": "))) + " needs a value";
  }
  if (name == "ConversionError" && starts_with(what, "Could not convert: ")) {
    std::string body = what.substr(19);
    size_t eq = body.find(" = ");
    if (eq != std::string::npos) {
      return safe(body.substr(0, eq)) + ": " + in_quotes(body.substr(eq + 3)) + " is no valid value";
    }
  }
  if (name == "ValidationError") {
    size_t colon = what.find(": ");
    if (colon != std::string::npos) {
      std::string option = what.substr(0, colon), body = what.substr(colon + 2);
      // CLI11's range check: "Value x not in range 0 to 60000".
      if (starts_with(body, "Value ") && body.find(" not in range ") != std::string::npos) {
        size_t at_range = body.find(" not in range ");
        body = in_quotes(body.substr(6, at_range - 6)) + " is not in the range" + body.substr(at_range + 13);
      }
      // An argument's own check names it already ("a message id is a number from 1").
      if (!starts_with(option, "-")) return safe(body);
      return safe(option + ": " + body);
    }
  }
  if (name == "ExcludesError") {
    size_t ex = what.find(" excludes ");
    if (ex != std::string::npos) {
      return "give " + safe(what.substr(0, ex)) + " or " + safe(what.substr(ex + 10)) + ", not both";
    }
  }
  return safe(what);
}

std::string help_hint(const CLI::App& app) { return "try '" + path_of(deepest(app)) + " --help'"; }

int finish_parse_error(CLI::App& app, const CLI::ParseError& e, const char* tool, std::string& text) {
  if (e.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
    // --help, --help-all, --version: 0 when what they print could be written.
    errno = 0;
    app.exit(e);
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
      std::fprintf(stderr, "%s: write error%s%s\n", tool, errno != 0 ? ": " : "",
                   errno != 0 ? std::strerror(errno) : "");
      return 1;
    }
    return 0;
  }
  text = usage_error_text(app, e);
  std::fprintf(stderr, "%s: %s; %s\n", tool, text.c_str(), help_hint(app).c_str());
  return 2;
}

}  // namespace nuv::tools
