// Crashes while storing: a writer process stores parameters and phonebook entries and
// reports each write that returned success through a pipe; it is killed with SIGKILL at
// a random moment. Afterwards every reported write must be in the files, intact, and
// every file must pass integrity_check. Repeated for a number of rounds on the same
// files; prints its figures and exits 1 on any violation.
//   nuvwms_crash [--rounds N] [--max-delay-ms N] [--seed N]
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "common/paths.h"
#include "tests/stress/stress_data.h"
#include "tests/support/temp_root.h"

namespace {

using namespace nuvstress;

[[noreturn]] void writer(int32_t round, int ack) {
  for (int32_t seq = 0; seq < 1000000; ++seq) {
    int kind = 1 + seq % (kKinds - 1);
    Done d;
    if (write_one(kind, round, seq, &d) == 0) {
      if (::write(ack, &d, sizeof d) != static_cast<ssize_t>(sizeof d)) std::_Exit(3);
    }
  }
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 25;
  int max_delay_ms = 120;
  unsigned seed = static_cast<unsigned>(now_ms());
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (i + 1 >= argc) a = "--help";
    if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    else if (a == "--max-delay-ms") max_delay_ms = std::atoi(argv[i + 1]);
    else if (a == "--seed") seed = static_cast<unsigned>(std::strtoul(argv[i + 1], nullptr, 10));
    else {
      std::fprintf(stderr, "usage: %s [--rounds N] [--max-delay-ms N] [--seed N]\n", argv[0]);
      return 2;
    }
  }
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> delay(1, max_delay_ms > 1 ? max_delay_ms : 1);
  nuvtest::TempRoot temp("stress");
  const std::string& root = temp.dir();
  int quiet = ::open("/dev/null", O_WRONLY);
  int saved_err = ::dup(2);
  ::dup2(quiet, 2);
  create_tables();
  ::dup2(saved_err, 2);
  std::string sms = root + nuv::paths::kSmsDb, pbm = root + nuv::paths::kPbmDb;

  std::vector<Done> acked;
  long lost = 0, bad_integrity = 0, killed = 0;
  std::string first_problem;
  int64_t start = now_ms();
  for (int32_t round = 0; round < rounds; ++round) {
    int pipefd[2];
    if (::pipe(pipefd) != 0) return 2;
    std::fflush(stdout);
    pid_t p = ::fork();
    if (p == 0) {
      ::close(pipefd[0]);
      ::dup2(quiet, 2);
      writer(round, pipefd[1]);
    }
    ::close(pipefd[1]);
    ::usleep(static_cast<useconds_t>(delay(rng)) * 1000);
    ::kill(p, SIGKILL);
    int status = 0;
    ::waitpid(p, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
    Done d;
    size_t before = acked.size();
    while (::read(pipefd[0], &d, sizeof d) == static_cast<ssize_t>(sizeof d)) acked.push_back(d);
    ::close(pipefd[0]);

    // The files as the next process finds them (a hot journal is rolled back on open).
    ::dup2(quiet, 2);
    for (size_t i = before; i < acked.size(); ++i) {
      std::string problem = verify_one(root, acked[i]);
      if (!problem.empty() && lost++ == 0) first_problem = problem;
    }
    for (const std::string& f : {sms, pbm}) {
      std::string answer = integrity(f);
      if (answer != "ok" && bad_integrity++ == 0) first_problem = f + ": " + answer;
    }
    ::dup2(saved_err, 2);
  }
  // Everything reported in all rounds is still there at the end.
  long verified = 0;
  for (const Done& d : acked) {
    if (verify_one(root, d).empty()) ++verified;
  }
  double secs = static_cast<double>(now_ms() - start) / 1000.0;
  std::printf("crash: %d rounds in %.1f s (seed %u), writer killed with SIGKILL after 1-%d ms: %ld kills\n",
              rounds, secs, seed, max_delay_ms, killed);
  std::printf("  writes reported successful before the kill: %zu; present and intact at the end: %ld\n",
              acked.size(), verified);
  std::printf("  missing or damaged after a kill: %ld; integrity_check failures: %ld%s%s\n", lost,
              bad_integrity, first_problem.empty() ? "" : "; first: ", first_problem.c_str());
  bool pass = lost == 0 && bad_integrity == 0 && verified == static_cast<long>(acked.size());
  if (!pass) {
    temp.keep();
    std::printf("the files are kept in %s\n", root.c_str());
  }
  std::printf("%s\n", pass ? "crash: PASS" : "crash: FAIL");
  return pass ? 0 : 1;
}
