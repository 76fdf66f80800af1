/*
 * Descriptor 2 is saved before it is pointed at /dev/null, so the databases are created silently
 * and the destructor can restore it.
 */
#include "bench/support/bench_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "nuv_wms_db.h"

namespace nuvbench {

BenchRoot::BenchRoot() {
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
}

}  // namespace nuvbench
