// The simulated WMS service under load: a burst of sends, five receivers each, handed to
// its socket at once (nuv-simd --latency-ms 0), timed until the service has finished
// every one of them, as its "send finished" indications tell. items_per_second is sends
// per second. Skipped when nuv-simd is not built (next to this program, ../tools/).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>

#include "bench/support/bench_root.h"
#include "nuv_sms.h"
#include "nuv_sms_interface.h"
#include "nuv_wms_db.h"

namespace {

std::atomic<int> g_sends_done{0};

void on_status(uint8_t* status) {
  if (status[1] == 3) g_sends_done.fetch_add(1);  // event 3: a send finished
}

std::string simulator_path() {
  char self[PATH_MAX] = {};
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  std::string dir(self, static_cast<size_t>(n));
  dir.erase(dir.rfind('/'));
  return dir + "/../tools/nuv-simd";
}

// nuv-simd in the bench root, its output dropped; stopped with SIGTERM.
class Simulator {
 public:
  Simulator(const std::string& program, const std::string& root) {
    pid_ = ::fork();
    if (pid_ == 0) {
      int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execl(program.c_str(), program.c_str(), "--root", root.c_str(), "--latency-ms", "0",
              "--quiet", "--library-log", "off", static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Simulator() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

 private:
  pid_t pid_ = -1;
};

template <typename Done>
bool wait_until(Done done, int seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void BM_SimdSendBurst(benchmark::State& state) {
  const int burst = static_cast<int>(state.range(0));
  std::string program = simulator_path();
  struct stat st {};
  if (program.empty() || ::stat(program.c_str(), &st) != 0) {
    state.SkipWithError("nuv-simd is not built");
    return;
  }
  nuvbench::BenchRoot root;
  Simulator simulator(program, root.path(""));
  if (!wait_until([] { return nuv_sms_isSmsPrepared() == 1 && nuv_sms_interface_client_create() == 0; }, 30)) {
    state.SkipWithError("nuv-simd did not start");
    return;
  }
  nuv_sms_interface_register_status_change_cb(on_status);

  SmsCmdBuf buf{};
  buf.cmd = NUV_SMS_CMD_SEND;
  NUV_SMS_FillMsgStruct("A burst of sends", "+4917000001;+4917000002;+4917000003;+4917000004;+4917000005",
                        1, 0, &buf.u.msg);
  for (auto _ : state) {
    state.PauseTiming();
    nuv_wms_db_delete_by_mem_store(3);  // the sent copies of the last round; the service is idle
    g_sends_done = 0;
    state.ResumeTiming();
    int handed = 0;
    for (int i = 0; i < burst; ++i) handed += nuv_libwms_send_message_to_wms(&buf, sizeof buf) == 0 ? 1 : 0;
    if (!wait_until([&] { return g_sends_done.load() >= handed; }, 120)) {
      state.SkipWithError("the service did not finish the burst");
      break;
    }
    if (handed != burst) {
      state.SkipWithError("the service's queue overflowed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * burst);
  nuv_sms_interface_register_status_change_cb(nullptr);
  nuv_sms_interface_client_clear();
}
BENCHMARK(BM_SimdSendBurst)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
