// The help texts of nuv-simd and nuvctl. Both use CLI11's layout with these changes:
//   - the help of a command ends with the program's own options ("Global options"), which
//     are accepted before or after the command;
//   - --help-all prints every command with its options in one text, from which the
//     manual pages are made (help2man), so that the pages list what the programs take;
//   - -V/--version prints the program, the library's version, the SQLite it runs with and
//     the program's build features.
#ifndef NUV_TOOLS_COMMON_HELP_H
#define NUV_TOOLS_COMMON_HELP_H

#include <CLI/CLI.hpp>

#include <string>

namespace nuv::tools {

class HelpFormatter : public CLI::Formatter {
 public:
  HelpFormatter();
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
  std::string make_option_name(const CLI::Option* opt, bool is_positional) const override;
  std::string make_option(const CLI::Option* opt, bool is_positional) const override;
  std::string make_subcommands(const CLI::App* app, CLI::AppFormatMode mode) const override;

 private:
  std::string make_global_options(const CLI::App* app) const;
  std::string visible_groups(const CLI::App* app, CLI::AppFormatMode mode) const;
  std::string make_tree(const CLI::App* app, const std::string& name) const;
};

// Installs the formatter, -h/--help, --help-all and -V/--version on the program's App,
// and makes an option given twice take its last value; `features` are lines that
// --version adds after the versions (version_text). Call it before any option or
// subcommand is added: the subcommands take these over when they are made.
void set_up_help(CLI::App& app, const char* tool, const std::string& features = {});

}  // namespace nuv::tools

#endif
