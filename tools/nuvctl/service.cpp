#include "tools/nuvctl/service.h"

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include "nuv_pbm.h"
#include "nuv_sms.h"
#include "nuv_ussd.h"
#include "tools/common/root.h"
#include "tools/common/sim_model.h"
#include "tools/nuvctl/io.h"

namespace ctl {

const std::string& device_root() {
  static const std::string root = [] {
    std::string r = nuvsim::resolve_root(options().root);
    ::setenv("NUVWMS_ROOT", r.c_str(), 1);
    return r;
  }();
  return root;
}

std::string socket_path(Service s) {
  const char* p = s == Service::kWms   ? nuvsim::kWmsSocket
                  : s == Service::kPbm ? nuvsim::kPbmSocket
                                       : nuvsim::kUssdSocket;
  return device_root() + p;
}

const char* service_name(Service s) {
  return s == Service::kWms ? "SMS (WMS)" : s == Service::kPbm ? "phonebook (PBM)" : "USSD";
}

bool listening(Service s) {
  device_root();
  switch (s) {
    case Service::kWms: {
      uint8_t test_byte = 0;
      return nuv_libwms_send_test_cmd(&test_byte) == 0;
    }
    case Service::kPbm: {
      std::vector<uint8_t> probe(nuvsim::kPbmCmdSize, 0);
      return nuv_libwms_send_message_to_pbm(probe.data(), static_cast<int32_t>(probe.size())) == 0;
    }
    case Service::kUssd: {
      std::vector<uint8_t> probe(nuvsim::kUssdCmdSize, 0);
      return nuv_libwms_send_message_to_ussd(probe.data(), static_cast<int32_t>(probe.size())) == 0;
    }
  }
  return false;
}

void require_listening(Service s) {
  if (!listening(s)) {
    throw Failure(std::string("no ") + service_name(s) + " service is listening on " +
                  socket_path(s) + " (is nuv-simd running with this root?)");
  }
}

static bool ready_now(Service s) {
  return s == Service::kWms   ? nuv_sms_isSmsPrepared() == 1
         : s == Service::kPbm ? nuv_pbm_isPbmPrepared() == 1
                              : true;
}

void require_ready(Service s) {
  require_listening(s);
  // The readiness flag is read without waiting, so a read that meets the service's write
  // lock answers "not ready". Ask again for up to five seconds, as the library's own
  // settings readers do, before calling the service not ready.
  for (int attempt = 0; !ready_now(s); ++attempt) {
    if (attempt == 25) throw Failure(std::string("the ") + service_name(s) + " service is not ready");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

}  // namespace ctl
