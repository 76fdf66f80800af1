// Usage errors of nuv-simd and nuvctl, said the same way by both: one line on standard
// error that names what was wrong ("unknown command 'sned' (did you mean 'send'?)"), the
// help to look at, and exit status 2. --help, --help-all and --version end with 0.
#ifndef NUV_TOOLS_COMMON_USAGE_ERROR_H
#define NUV_TOOLS_COMMON_USAGE_ERROR_H

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace nuv::tools {

// What went wrong, in one line without the program's name: an unknown command or option
// (with the nearest known one), a missing command (with those there are), a missing or
// bad value.
std::string usage_error_text(const CLI::App& app, const CLI::ParseError& e);

// "try 'nuvctl sms --help'": the help of the deepest command that was recognised.
std::string help_hint(const CLI::App& app);

// The candidate nearest to `word` (a typing slip: one or two letters wrong, missing,
// added or swapped, or the start of only one candidate), or an empty text.
std::string nearest(const std::string& word, const std::vector<std::string>& candidates);

// Ends the parse: prints what --help, --help-all or --version asked for and returns 0
// (1 when it could not be written), or prints "<tool>: <text>; try '...'" on standard
// error and returns 2. `text` receives the line without the program's name.
int finish_parse_error(CLI::App& app, const CLI::ParseError& e, const char* tool, std::string& text);

}  // namespace nuv::tools

#endif
