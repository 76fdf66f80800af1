#include "tools/common/help.h"

#include <functional>
#include <sstream>
#include <vector>

#include "tools/common/version.h"

namespace nuv::tools {
namespace {

std::vector<const CLI::App*> commands_of(const CLI::App* app) {
  return app->get_subcommands(
      [](const CLI::App* s) { return !s->get_name().empty() && !s->get_disabled(); });
}

const CLI::App* program_of(const CLI::App* app) {
  while (app->get_parent() != nullptr) app = app->get_parent();
  return app;
}

// Whether `app` takes anything beyond the help flags.
bool takes_arguments(const CLI::App* app) {
  return !app->get_options([app](const CLI::Option* o) {
               return o != app->get_help_ptr() && o != app->get_help_all_ptr();
             }).empty();
}

}  // namespace

HelpFormatter::HelpFormatter() {
  label("Positionals", "Arguments");
  label("SUBCOMMAND", "COMMAND");
  label("SUBCOMMANDS", "COMMAND");
}

std::string HelpFormatter::make_option_name(const CLI::Option* opt, bool is_positional) const {
  std::string names = CLI::Formatter::make_option_name(opt, is_positional);
  std::string spaced;
  for (char c : names) {
    spaced += c;
    if (c == ',') spaced += ' ';
  }
  return spaced;
}

// "  --name TYPE   description", the description on a line of its own where at least two
// blanks would not separate it from the name (help2man tells them apart by those).
std::string HelpFormatter::make_option(const CLI::Option* opt, bool is_positional) const {
  std::string left = "  " + make_option_name(opt, is_positional) + make_option_opts(opt);
  std::string desc = make_option_desc(opt);
  std::string out = left;
  if (left.size() + 2 > column_width_) {
    out += "\n" + std::string(column_width_, ' ');
  } else {
    out += std::string(column_width_ - left.size(), ' ');
  }
  for (char c : desc) {
    out += c;
    if (c == '\n') out += std::string(column_width_, ' ');
  }
  return out + "\n";
}

std::string HelpFormatter::make_subcommands(const CLI::App* app, CLI::AppFormatMode) const {
  std::vector<const CLI::App*> subs = commands_of(app);
  if (subs.empty()) return {};
  std::stringstream out;
  out << "\nCommands:\n";
  for (const CLI::App* s : subs) CLI::detail::format_help(out, s->get_name(), s->get_description(), column_width_);
  return out.str();
}

std::string HelpFormatter::make_global_options(const CLI::App* app) const {
  if (app->get_parent() == nullptr) return {};
  const CLI::App* program = program_of(app);
  std::vector<const CLI::Option*> opts = program->get_options([program](const CLI::Option* o) {
    return o->nonpositional() && o != program->get_help_ptr() && o != program->get_help_all_ptr();
  });
  if (opts.empty()) return {};
  return make_group("Global options (before or after the command)", false, opts);
}

// The option groups; hidden options (group "") leave no blank line behind.
std::string HelpFormatter::visible_groups(const CLI::App* app, CLI::AppFormatMode mode) const {
  std::string groups = make_groups(app, mode);
  while (groups.size() >= 2 && groups.compare(groups.size() - 2, 2, "\n\n") == 0) groups.pop_back();
  return groups;
}

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
  if (mode == CLI::AppFormatMode::Sub) return CLI::Formatter::make_help(app, name, mode);
  if (mode == CLI::AppFormatMode::All) return make_tree(app, name);
  std::stringstream out;
  out << make_description(app) << make_usage(app, name) << make_positionals(app)
      << visible_groups(app, mode) << make_subcommands(app, mode) << make_global_options(app);
  std::string footer = make_footer(app);
  if (!footer.empty()) out << '\n' << footer;
  return out.str();
}

// Every command in one text, for the manual page: the program's description, usage,
// footer and options, the list of commands, then each command that takes arguments under
// a heading of its own ("nuvctl sms send [OPTIONS]:", its description indented below).
std::string HelpFormatter::make_tree(const CLI::App* app, const std::string& name) const {
  std::stringstream out;
  out << make_description(app) << make_usage(app, name);
  std::string footer = make_footer(app);
  if (!footer.empty()) out << '\n' << footer;
  out << make_positionals(app) << visible_groups(app, CLI::AppFormatMode::Normal);

  struct Entry {
    const CLI::App* app;
    std::string path;
  };
  std::vector<Entry> all;
  std::function<void(const CLI::App*, const std::string&)> walk =
      [&](const CLI::App* a, const std::string& path) {
        for (const CLI::App* s : commands_of(a)) {
          std::string p = path.empty() ? s->get_name() : path + " " + s->get_name();
          all.push_back({s, p});
          walk(s, p);
        }
      };
  walk(app, "");
  if (all.empty()) return out.str();

  out << "\nCommands:\n";
  for (const Entry& e : all) {
    CLI::detail::format_help(out, e.path, e.app->get_description(), column_width_);
  }
  for (const Entry& e : all) {
    if (!takes_arguments(e.app)) continue;
    std::string usage = make_usage(e.app, name + " " + e.path);
    usage = usage.substr(usage.find(':') + 2);
    while (!usage.empty() && usage.back() == '\n') usage.pop_back();
    out << '\n' << usage << ":\n      " << e.app->get_description() << "\n\n";
    std::string body = make_positionals(e.app) + visible_groups(e.app, CLI::AppFormatMode::Sub);
    // The group headings ("Options:") would start new sections of the page: leave them out.
    std::stringstream lines(body);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty() || line.back() == ':') continue;
      out << line << '\n';
    }
    std::string own = e.app->get_footer();
    if (!own.empty() && own != e.app->get_parent()->get_footer()) {
      out << '\n';
      std::stringstream footer_lines(own);
      while (std::getline(footer_lines, line)) out << "      " << line << '\n';
    }
  }
  return out.str();
}

void set_up_help(CLI::App& app, const char* tool, const std::string& features) {
  // An option given twice takes the last value (a script's default, then the user's).
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.formatter(std::make_shared<HelpFormatter>());
  app.set_help_flag("-h,--help", "print this help and exit");
  app.set_help_all_flag("--help-all", "print the help of every command and exit");
  std::string text = version_text(tool, features);
  app.set_version_flag("-V,--version", [text] { return text; },
                       features.empty()
                           ? "print the versions of the program, libnuvwms and SQLite and exit"
                           : "print the versions of the program, libnuvwms and SQLite, the "
                             "program's build features, and exit");
}

}  // namespace nuv::tools
