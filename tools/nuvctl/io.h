// nuvctl's output and errors. The library writes progress lines to the standard streams;
// nuvctl moves those to /dev/null (or to --library-log FILE) and writes its own results
// to the original standard output, errors and progress to the original standard error.
#ifndef NUV_TOOLS_NUVCTL_IO_H
#define NUV_TOOLS_NUVCTL_IO_H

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
  bool json = false;            // --json
  double timeout_s = 10.0;      // --timeout
  bool timeout_given = false;   // whether --timeout was on the command line
  std::string library_log;      // --library-log FILE
  bool library_stderr = false;  // --verbose: the library's lines stay on standard error
};
Options& options();

// A command that did not succeed: one line for standard error, and the exit status.
class Failure : public std::runtime_error {
 public:
  explicit Failure(const std::string& what, int status = 1)
      : std::runtime_error(what), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

// A bad argument found after parsing (exit status 2, as for usage errors).
inline Failure bad_argument(const std::string& what) { return Failure(what, 2); }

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

// `j` as one JSON text (indented by `indent`, or on one line for -1), valid UTF-8.
std::string json_text(const nlohmann::json& j, int indent = 2);

// Flushes nuvctl's standard output; throws a Failure ("write error: <cause>") when
// something written to it was lost, as coreutils do.
void finish_output();

// The time-out as text ("10 s", "0.5 s").
std::string timeout_text();

// A table of left-aligned columns.
void print_table(FILE* f, const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows);
// "key    value" lines with the keys aligned.
void print_pairs(FILE* f, const std::vector<std::pair<std::string, std::string>>& pairs);

// Polls `done` at a human pace (every `poll_ms`, 200 ms) until it returns true or the
// time-out (--timeout) passes; shows what it waits for on a terminal. Returns whether it
// was done.
bool wait_for(const std::string& what, const std::function<bool()>& done, int poll_ms = 200);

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
