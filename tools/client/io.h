// nuvctl's output and errors. The library writes progress lines to the standard streams;
// nuvctl moves those to /dev/null (or to --library-log FILE) and writes its own results
// to the original standard output, errors and progress to the original standard error.
#ifndef NUV_TOOLS_CLIENT_IO_H
#define NUV_TOOLS_CLIENT_IO_H

#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ctl {

// Global options of every command.
struct Options {
  std::string root;             // --root
  bool root_given = false;      // whether --root was on the command line (even empty)
  bool json = false;            // --json
  double timeout_s = 10.0;      // --timeout
  bool timeout_given = false;   // whether --timeout was on the command line
  std::string library_log;      // --library-log FILE
  bool library_stderr = false;  // --verbose: the library's lines stay on standard error
  bool json_lines = false;      // JSON objects one per line (watch), a failure as well
};
Options& options();

// What went wrong, as a stable code for scripts ("error"."code" of the JSON output). Each
// failure has one; the line on standard error says it in words.
namespace code {
inline constexpr const char kBadArgument[] = "bad_argument";      // exit status 2
inline constexpr const char kNoDeviceRoot[] = "no_device_root";   // the root holds no device
inline constexpr const char kNotRunning[] = "not_running";        // no service on the socket
inline constexpr const char kBusy[] = "busy";                     // a full queue, another nuvctl
inline constexpr const char kUnusable[] = "unusable";             // a socket that cannot be used
inline constexpr const char kNotReady[] = "not_ready";            // the service is not ready
inline constexpr const char kReadOnly[] = "read_only";            // a database nuvctl cannot write
inline constexpr const char kPermissionDenied[] = "permission_denied";  // files this user may not reach
inline constexpr const char kTimeout[] = "timeout";               // no outcome within --timeout
inline constexpr const char kRefused[] = "refused";               // the service refused or failed
inline constexpr const char kPartlyFailed[] = "partly_failed";    // some receivers not reached
inline constexpr const char kNotFound[] = "not_found";            // no such message, entry, push
inline constexpr const char kFull[] = "full";                     // no room left
inline constexpr const char kIncomplete[] = "incomplete";         // a listing not read whole
inline constexpr const char kUnreadable[] = "unreadable";         // a database that cannot be read
inline constexpr const char kNotHandedOver[] = "not_handed_over"; // the command did not go out
inline constexpr const char kWriteError[] = "write_error";        // output that was lost
inline constexpr const char kInterrupted[] = "interrupted";       // Ctrl-C (exit status 130)
inline constexpr const char kFailed[] = "failed";                 // anything else
}  // namespace code

// A command that did not succeed: one line for standard error, its code, and the exit
// status.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what, const char* code = code::kFailed, int status = 1)
      : std::runtime_error(what), code_(code), status_(status) {}
  int status() const { return status_; }
  const char* code() const { return code_; }

 private:
  const char* code_;
  int status_;
};

// A bad argument found after parsing (exit status 2, as for usage errors).
inline Failure bad_argument(const std::string& what) { return Failure(what, code::kBadArgument, 2); }
inline Failure timed_out(const std::string& what) { return Failure(what, code::kTimeout); }
inline Failure not_found(const std::string& what) { return Failure(what, code::kNotFound); }
inline Failure refused(const std::string& what) { return Failure(what, code::kRefused); }
inline Failure unreadable(const std::string& what) { return Failure(what, code::kUnreadable); }
inline Failure not_handed_over(const std::string& what) { return Failure(what, code::kNotHandedOver); }

// {"error": {"code": ..., "message": ...}}: what --json prints for a failure.
nlohmann::json error_json(const char* code, const std::string& message);

// Takes the standard streams away from the library (see above). Returns false with a
// reason when the library log file cannot be opened.
bool redirect_library_output(std::string& error);

// nuvctl's own streams.
FILE* out();
FILE* err();

// Prints a result: as JSON (--json) or through `human`, which writes the readable form
// (texts from the device passed through shown()). JSON output is always valid UTF-8:
// a byte that is not is written as U+FFFD. Throws a Failure ("write error: ...") when the
// output cannot be written.
void emit(const nlohmann::json& result, const std::function<void(FILE*)>& human);
// The same for a result that is also a failure (a listing cut short, a send that reached
// only some receivers): with --json the result carries the failure as its "error"; then
// throws `failure`.
[[noreturn]] void emit_failing(nlohmann::json result, const std::function<void(FILE*)>& human,
                               const Failure& failure);
// Whether a result was printed (a failure then prints no JSON object of its own).
bool result_printed();

// `j` as one JSON text (indented by `indent`, or on one line for -1), valid UTF-8.
std::string json_text(const nlohmann::json& j, int indent = 2);

// Flushes nuvctl's standard output; throws a Failure ("write error: <cause>") when
// something written to it was lost, as coreutils do.
void finish_output();

// The time-out as text ("10 s", "0.5 s").
std::string timeout_text();

// Sets the character type of the C library to UTF-8 (C.UTF-8, else the user's locale), so
// that the columns of a table are measured with wcwidth(): an emoji or a CJK character
// takes two.
void use_utf8_ctype();
// Columns `s` (valid UTF-8, controls escaped) takes on a terminal.
size_t display_width(const std::string& s);

// A table of left-aligned columns.
void print_table(FILE* f, const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows);
// "key    value" lines with the keys aligned.
void print_pairs(FILE* f, const std::vector<std::pair<std::string, std::string>>& pairs);

// What else than the next poll makes a wait look again: nothing, or any indication of
// the SMS service (see wakeup.h), for waits whose outcome the SMS service stores.
enum class Wake { kPolling, kIndications };
// The first pause of a wait, and the longest (each pause doubles the one before).
constexpr int kFirstPollMs = 2;
constexpr int kMaxPollMs = 100;

// Polls `done` until it returns true or the time-out (--timeout) passes: at once, then
// after pauses of 2, 4, 8 ... milliseconds up to `max_poll_ms`, each poll one small
// read. With Wake::kIndications an indication of the SMS service ends a pause at once
// (the outcome is still what `done` reads). Shows what it waits for on a terminal.
// Returns whether it was done. Ctrl-C (or SIGTERM) ends the wait: the line it showed is
// cleared and an "interrupted" Failure is thrown (exit status 130, or 143 for SIGTERM).
bool wait_for(const std::string& what, const std::function<bool()>& done,
              Wake wake = Wake::kPolling, int max_poll_ms = kMaxPollMs);

// SIGINT and SIGTERM only raise a flag, which every wait looks at.
void catch_interrupts();
// The signal that arrived (0: none yet).
int interrupt_signal();
// Throws the "interrupted" Failure when a signal arrived; `during` says what was going on.
void check_interrupt(const std::string& during);
// Sleeps `ms` milliseconds, less when a signal arrives; then check_interrupt(during).
void pause_ms(int ms, const std::string& during);

// The library reads a database that another process holds locked as empty, without
// waiting. A read whose answer came back empty is therefore tried again for a while:
// `attempt` returns whether it found something. Half a second where an empty answer is
// plausible (a list), longer where something must be there (a message the flag or an id
// announced). Returns the last answer.
constexpr int kBriefPatienceMs = 500;
constexpr int kExpectedPatienceMs = 5000;
bool read_again_if_empty(const std::function<bool()>& attempt,
                         int patience_ms = kBriefPatienceMs);

}  // namespace ctl

#endif
