// The command tree of nuvctl: each family adds its subcommands. A subcommand's callback
// stores the work to do in `action`; main() runs it after parsing, once the library's
// output has been moved away from nuvctl's own.
#ifndef NUV_TOOLS_NUVCTL_COMMANDS_H
#define NUV_TOOLS_NUVCTL_COMMANDS_H

#include <CLI/CLI.hpp>

#include <functional>

namespace ctl {

using Action = std::function<void()>;

void add_status_command(CLI::App& app, Action& action);
void add_sms_commands(CLI::App& app, Action& action);
void add_pbm_commands(CLI::App& app, Action& action);
void add_vcard_commands(CLI::App& pbm, Action& action);  // pbm export, pbm import
void add_ussd_commands(CLI::App& app, Action& action);
void add_wap_commands(CLI::App& app, Action& action);
void add_watch_command(CLI::App& app, Action& action);

}  // namespace ctl

#endif
