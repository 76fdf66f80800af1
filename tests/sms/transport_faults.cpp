// The fault table's rows of the command transport to the three services.
#include <cstdint>

#include "common/paths.h"
#include "nuv_sms.h"
#include "tests/fault/harness/fault_table.h"
#include "tests/fault/harness/rows.h"

namespace nuvfault {

void add_transport_rows(std::vector<FaultCase>& t) {
  // Static, so the rows can still use it when they run after this function has returned. The array
  // is padded with zeros, and all 64 bytes are sent.
  static const char kPayload[64] = "payload";
  struct Send {
    const char* name;
    const char* socket;
    uint32_t (*fn)(const void*, int32_t) noexcept;
  };
  for (const Send& s : {Send{"nuv_libwms_send_message_to_wms", nuv::paths::kWmsSocket, nuv_libwms_send_message_to_wms},
                        Send{"nuv_libwms_send_message_to_pbm", nuv::paths::kPbmSocket, nuv_libwms_send_message_to_pbm},
                        Send{"nuv_libwms_send_message_to_ussd", nuv::paths::kUssdSocket, nuv_libwms_send_message_to_ussd}}) {
    // The closure captures this copy of the pointer, since s and the list behind it do not outlive
    // this function.
    auto fn = s.fn;
    add_row(t, s.name, nullptr,
            with_peer(s.socket, [fn] { return static_cast<int>(fn(kPayload, sizeof kPayload)); }), 0, {1},
            Trace::kReadOnly);
  }
}

}  // namespace nuvfault
