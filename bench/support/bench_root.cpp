#include "bench/support/bench_root.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "common/paths.h"
#include "nuv_wms_db.h"

namespace nuvbench {

BenchRoot::BenchRoot() {
  char templ[] = "/tmp/nuvwms-bench.XXXXXX";
  dir_ = ::mkdtemp(templ);
  namespace p = nuv::paths;
  for (const char* dev : {p::kSmsDb, p::kPbmDb, p::kUssdDb, p::kWmsSocket}) {
    std::filesystem::create_directories(std::filesystem::path(dir_ + dev).parent_path());
  }
  ::setenv("NUVWMS_ROOT", dir_.c_str(), 1);
  std::fflush(stderr);
  saved_stderr_ = ::dup(2);
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 2);
  ::close(devnull);
  nuv_wms_db_create_all();
}

BenchRoot::~BenchRoot() {
  ::dup2(saved_stderr_, 2);
  ::close(saved_stderr_);
  std::filesystem::remove_all(dir_);
}

std::string BenchRoot::sms_db() const { return path(nuv::paths::kSmsDb); }

}  // namespace nuvbench
