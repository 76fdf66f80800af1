// Many processes on one device root: writer processes store parameters and phonebook
// entries while reader processes poll flags and read lists. Afterwards every write that
// reported success must be in the files exactly once and intact, every write that
// reported failure (the busy rule gave up) must have left the files as they were before
// it (no row of its own; a multi-part message holding exactly the parts stored before the
// one that failed, joined), no reader may have seen a torn or invalid record, and every
// file must pass integrity_check. Bounded in time and in writes; prints its figures, the
// failure rate of each kind of write among them, and exits 1 on any violation.
//   nuvwms_stress [--writers N] [--readers N] [--writes N] [--seconds S] [--poll-ms N]
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/paths.h"
#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_wms_db.h"
#include "tests/stress/stress_data.h"
#include "tests/support/temp_root.h"

namespace {

using namespace nuvstress;

struct Options {
  int writers = 4;
  int readers = 3;
  int writes = 200;     // per writer
  double seconds = 10;  // overall bound of the writers
  int poll_ms = 10;     // a reader's pause between two polls
};

struct WriterStats {
  long attempted[kKinds] = {};
  long succeeded[kKinds] = {};
  long flag_writes = 0;
  long flag_failures = 0;
  long entries_rewritten = 0;  // failed phonebook entries that their rewrite then stored
};

struct ReaderStats {
  long flag_polls = 0;
  long text_reads = 0;
  long list_reads = 0;
  long entries_seen = 0;
  long message_reads = 0;
  long messages_seen = 0;
  long invalid = 0;
  char first_invalid[160] = {};
};

void write_all(int fd, const void* p, size_t n) {
  const char* c = static_cast<const char*>(p);
  while (n > 0) {
    ssize_t w = ::write(fd, c, n);
    if (w <= 0) std::_Exit(3);
    c += w;
    n -= static_cast<size_t>(w);
  }
}

template <class T>
bool read_struct(const std::string& path, T& out) {
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  bool ok = ::read(fd, &out, sizeof out) == static_cast<ssize_t>(sizeof out);
  ::close(fd);
  return ok;
}

[[noreturn]] void writer(int w, const Options& o, const std::string& dir, int64_t deadline) {
  WriterStats st;
  int journal = ::open((dir + "/w" + std::to_string(w)).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  int failures = ::open((dir + "/w" + std::to_string(w) + ".failed").c_str(),
                        O_WRONLY | O_CREAT | O_APPEND, 0644);
  // The phonebook entry that the next write rewrites: whether its first write succeeded,
  // and that write's record while it failed. A rewrite that succeeds stores the entry
  // after all, so the first write's failure is journalled only when the rewrite fails
  // too (its success record then checks the entry).
  bool entry_written = false;
  bool entry_failed = false;
  Done failed_entry{};
  for (int32_t seq = 0; seq < o.writes && now_ms() < deadline; ++seq) {
    int kind = 1 + seq % (kKinds - 1);
    ++st.attempted[kind];
    Done d;
    const bool ok = write_one(kind, w, seq, &d, entry_written) == 0;
    if (ok) ++st.succeeded[kind];
    if (kind == kPbmEntry) {
      entry_written = ok;
      entry_failed = !ok;
      failed_entry = d;
      if (ok) write_all(journal, &d, sizeof d);
    } else {
      if (kind == kPbmRewrite && entry_failed) {
        if (ok) ++st.entries_rewritten;
        else write_all(failures, &failed_entry, sizeof failed_entry);
        entry_failed = false;
      }
      write_all(ok ? journal : failures, &d, sizeof d);
    }
    if (seq % 4 == 0) {  // the flags and the shared text the readers poll
      ++st.flag_writes;
      if (nuv_wms_db_set_cfg_param_integer("stress_flag", seq % 4 == 0 ? (seq / 4) % 4 : 0) != 0) {
        ++st.flag_failures;
      }
      ++st.flag_writes;
      if (nuv_wms_db_set_cfg_param_string("stress_text", shared_text(w, seq).c_str()) != 0) {
        ++st.flag_failures;
      }
    }
  }
  if (entry_failed) write_all(failures, &failed_entry, sizeof failed_entry);
  ::close(journal);
  ::close(failures);
  int fd = ::open((dir + "/w" + std::to_string(w) + ".stats").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  write_all(fd, &st, sizeof st);
  ::close(fd);
  std::_Exit(0);
}

[[noreturn]] void reader(int r, const Options& o, const std::string& dir) {
  ReaderStats st;
  std::string stop = dir + "/stop";
  std::vector<PbmRecord> list(NUV_PBM_NV_CAPACITY);
  std::vector<SmsDataRecord> messages(NUV_SMS_LIST_MAX);
  auto invalid = [&st](const char* what) {
    if (st.invalid++ == 0) std::snprintf(st.first_invalid, sizeof st.first_invalid, "%s", what);
  };
  for (long round = 0; ::access(stop.c_str(), F_OK) != 0; ++round) {
    int32_t flag = -1;
    ++st.flag_polls;
    if (nuv_wms_db_get_cfg_param_integer("stress_flag", &flag) != 0) invalid("flag read failed");
    if (flag < -1 || flag > 3) invalid("flag out of range");

    char text[NUV_PARAM_TEXT_SIZE + 8];
    std::memset(text, 0, sizeof text);
    ++st.text_reads;
    if (nuv_wms_db_get_cfg_param_string("stress_text", text) != 0) invalid("text read failed");
    if (text[0] != '\0' && !shared_text_intact(text)) invalid("shared text torn");
    for (size_t i = NUV_PARAM_TEXT_SIZE; i < sizeof text; ++i) {
      if (text[i] != 0) invalid("text read past 35 bytes");
    }

    if (round % 4 == 2) {
      std::memset(messages.data(), 0, messages.size() * sizeof(SmsDataRecord));
      ++st.message_reads;
      uint8_t n = NUV_SMS_GetSmsData(1, messages.data());
      for (uint8_t i = 0; i < n; ++i) {
        ++st.messages_seen;
        const SmsDataRecord& m = messages[i];
        if (std::memchr(m.content, 0, sizeof m.content) == nullptr ||
            std::memchr(m.number, 0, sizeof m.number) == nullptr ||
            !sms_intact(m.number, m.content, m.cc_total)) {
          invalid("message torn");
        }
      }
    }
    if (round % 4 == 0) {
      std::memset(list.data(), 0, list.size() * sizeof(PbmRecord));
      ++st.list_reads;
      uint16_t n = NUV_PBM_GetNvRecordList(list.data());
      if (n > NUV_PBM_NV_CAPACITY) invalid("list longer than its array");
      for (uint16_t i = 0; i < n && i < NUV_PBM_NV_CAPACITY; ++i) {
        ++st.entries_seen;
        if (!pbm_entry_intact(list[i])) invalid("phonebook entry torn");
      }
    }
    if (o.poll_ms > 0) ::usleep(static_cast<useconds_t>(o.poll_ms) * 1000);
  }
  int fd = ::open((dir + "/r" + std::to_string(r) + ".stats").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  write_all(fd, &st, sizeof st);
  ::close(fd);
  std::_Exit(0);
}

int wait_all(const std::vector<pid_t>& pids) {
  int bad = 0;
  for (pid_t p : pids) {
    int status = 0;
    ::waitpid(p, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++bad;
  }
  return bad;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; i += 2) {
    std::string a = argv[i];
    if (i + 1 >= argc) a = "--help";
    if (a == "--writers") o.writers = std::atoi(argv[i + 1]);
    else if (a == "--readers") o.readers = std::atoi(argv[i + 1]);
    else if (a == "--writes") o.writes = std::atoi(argv[i + 1]);
    else if (a == "--seconds") o.seconds = std::atof(argv[i + 1]);
    else if (a == "--poll-ms") o.poll_ms = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--writers N] [--readers N] [--writes N] [--seconds S] [--poll-ms N]\n", argv[0]);
      return 2;
    }
  }
  // The library's progress lines would drown the figures.
  nuvtest::TempRoot temp("stress");
  const std::string& root = temp.dir();
  int quiet = ::open("/dev/null", O_WRONLY);
  int saved_err = ::dup(2);
  ::dup2(quiet, 2);
  create_tables();
  ::dup2(saved_err, 2);
  std::string dir = root + "/stress";
  ::mkdir(dir.c_str(), 0755);

  int64_t start = now_ms();
  int64_t deadline = start + static_cast<int64_t>(o.seconds * 1000);
  std::fflush(stdout);
  ::dup2(quiet, 2);
  std::vector<pid_t> writers, readers;
  for (int r = 0; r < o.readers; ++r) {
    pid_t p = ::fork();
    if (p == 0) reader(r, o, dir);
    readers.push_back(p);
  }
  for (int w = 0; w < o.writers; ++w) {
    pid_t p = ::fork();
    if (p == 0) writer(w, o, dir, deadline);
    writers.push_back(p);
  }
  int crashed = wait_all(writers);
  int64_t writers_ms = now_ms() - start;
  ::close(::open((dir + "/stop").c_str(), O_WRONLY | O_CREAT, 0644));
  crashed += wait_all(readers);
  ::dup2(saved_err, 2);

  // Figures.
  WriterStats total;
  for (int w = 0; w < o.writers; ++w) {
    WriterStats s;
    if (!read_struct(dir + "/w" + std::to_string(w) + ".stats", s)) { ++crashed; continue; }
    for (int k = 1; k < kKinds; ++k) {
      total.attempted[k] += s.attempted[k];
      total.succeeded[k] += s.succeeded[k];
    }
    total.flag_writes += s.flag_writes;
    total.flag_failures += s.flag_failures;
    total.entries_rewritten += s.entries_rewritten;
  }
  ReaderStats seen;
  std::string first_invalid;
  for (int r = 0; r < o.readers; ++r) {
    ReaderStats s;
    if (!read_struct(dir + "/r" + std::to_string(r) + ".stats", s)) { ++crashed; continue; }
    seen.flag_polls += s.flag_polls;
    seen.text_reads += s.text_reads;
    seen.list_reads += s.list_reads;
    seen.entries_seen += s.entries_seen;
    seen.message_reads += s.message_reads;
    seen.messages_seen += s.messages_seen;
    seen.invalid += s.invalid;
    if (first_invalid.empty()) first_invalid = s.first_invalid;
  }

  // Every journalled success, exactly once and intact.
  long verified = 0, wrong = 0;
  std::string first_wrong;
  for (int w = 0; w < o.writers; ++w) {
    int fd = ::open((dir + "/w" + std::to_string(w)).c_str(), O_RDONLY);
    Done d;
    while (fd >= 0 && ::read(fd, &d, sizeof d) == static_cast<ssize_t>(sizeof d)) {
      std::string problem = verify_one(root, d);
      if (problem.empty()) {
        ++verified;
      } else if (wrong++ == 0) {
        first_wrong = problem;
      }
    }
    if (fd >= 0) ::close(fd);
  }
  // Every journalled failure, without a trace or a torn row.
  long failed_clean[kKinds] = {}, failed_wrong = 0;
  std::string first_failed_wrong;
  for (int w = 0; w < o.writers; ++w) {
    int fd = ::open((dir + "/w" + std::to_string(w) + ".failed").c_str(), O_RDONLY);
    Done d;
    while (fd >= 0 && ::read(fd, &d, sizeof d) == static_cast<ssize_t>(sizeof d)) {
      std::string problem = verify_failed(root, d);
      if (problem.empty()) {
        if (d.kind > 0 && d.kind < kKinds) ++failed_clean[d.kind];
      } else if (failed_wrong++ == 0) {
        first_failed_wrong = problem;
      }
    }
    if (fd >= 0) ::close(fd);
  }
  std::string sms_ok = integrity(root + nuv::paths::kSmsDb);
  std::string pbm_ok = integrity(root + nuv::paths::kPbmDb);

  long attempted = 0, succeeded = 0, failed_checked = 0;
  auto percent = [](long part, long whole) {
    return whole > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
  };
  std::printf("stress: %d writers, %d readers, at most %d writes each, writers ran %.1f s\n",
              o.writers, o.readers, o.writes, static_cast<double>(writers_ms) / 1000.0);
  std::printf("  %-18s %9s %9s %8s %7s %s\n", "kind of write", "attempted", "succeeded", "failed",
              "rate", "failed ones left as before");
  for (int k = 1; k < kKinds; ++k) {
    const long failed = total.attempted[k] - total.succeeded[k];
    attempted += total.attempted[k];
    succeeded += total.succeeded[k];
    // A failed entry that its rewrite stored after all is checked as that rewrite's entry.
    const long rewritten = k == kPbmEntry ? total.entries_rewritten : 0;
    failed_checked += failed - rewritten;
    std::printf("  %-18s %9ld %9ld %8ld %6.1f%% %ld%s\n", kind_name(k), total.attempted[k],
                total.succeeded[k], failed, percent(failed, total.attempted[k]), failed_clean[k],
                rewritten > 0 ? (" (+" + std::to_string(rewritten) + " stored by the rewrite)").c_str()
                              : "");
  }
  std::printf("  %-18s %9ld %9ld %8ld %6.1f%%\n", "shared flag/text", total.flag_writes,
              total.flag_writes - total.flag_failures, total.flag_failures,
              percent(total.flag_failures, total.flag_writes));
  std::printf("  writes per second: %.0f\n",
              static_cast<double>(attempted + total.flag_writes) * 1000.0 /
                  static_cast<double>(writers_ms > 0 ? writers_ms : 1));
  std::printf("readers: %ld flag polls, %ld text reads, %ld phonebook lists (%ld entries), %ld message"
              " lists (%ld messages), invalid: %ld%s%s\n",
              seen.flag_polls, seen.text_reads, seen.list_reads, seen.entries_seen, seen.message_reads,
              seen.messages_seen, seen.invalid,
              first_invalid.empty() ? "" : " first: ", first_invalid.c_str());
  std::printf("verified: %ld of %ld successful writes present once and intact; wrong: %ld%s%s\n",
              verified, succeeded, wrong, first_wrong.empty() ? "" : " first: ", first_wrong.c_str());
  long failed_ok = 0;
  for (int k = 1; k < kKinds; ++k) failed_ok += failed_clean[k];
  std::printf("failed writes: %ld of %ld left the files as before them; wrong: %ld%s%s\n", failed_ok,
              failed_checked, failed_wrong, first_failed_wrong.empty() ? "" : " first: ",
              first_failed_wrong.c_str());
  std::printf("integrity_check: sms.db %s, pbm.db %s; processes that did not end cleanly: %d\n",
              sms_ok.c_str(), pbm_ok.c_str(), crashed);
  bool pass = wrong == 0 && verified == succeeded && failed_wrong == 0 &&
              failed_ok == failed_checked && seen.invalid == 0 && sms_ok == "ok" &&
              pbm_ok == "ok" && crashed == 0;
  if (!pass) {
    temp.keep();
    std::printf("the files are kept in %s\n", root.c_str());
  }
  std::printf("%s\n", pass ? "stress: PASS" : "stress: FAIL");
  return pass ? 0 : 1;
}
