// The kinds of received parts besides plain text, and how each is kept:
//
// - a WAP push (8-bit data to the WAP push port 2948, 8- or 16-bit port addressing,
//   single or in segments under an 8- or 16-bit reference) goes into the wappush table,
//   one row per segment, as `nuv-simd inject wap` stores one; once every segment of it
//   is there the WAP push indication goes out and the OMA DM client reads its joined
//   bytes by the reference (nuv_wms_db_get_wappush_content_send_to_omadm);
// - other 8-bit data is a message in sms like a text: `Dcs` 4 and each byte in
//   `Content` as one 16-bit unit 0x00XX (four hexadecimal digits), so that the bytes
//   read back exactly; its parts join as the parts of a text do;
// - a message with no text is a message with `Content` "";
// - a message class (0: flash) sets bit 4 of `Dcs` with the class in bits 0 and 1:
//   0x10 flash 7-bit text, 0x18 flash UCS-2, 0x14 flash 8-bit data.
#ifndef NUV_TOOLS_SIMD_SERVICES_RECEIVED_KINDS_H
#define NUV_TOOLS_SIMD_SERVICES_RECEIVED_KINDS_H

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tools/simd/radios/radio.h"

namespace simd {

class SmsStore;

// The WAP push application port of the user data header.
inline constexpr int kWapPushPort = 2948;

// The data coding scheme stored in `Dcs` for a received part (GSM 03.38: 0 7-bit text,
// 8 UCS-2, 4 8-bit data; with a message class 0x10 | coding | class).
int32_t dcs_of(const RadioPart& part);

// Whether the part is a segment of a WAP push: 8-bit data for port 2948 whose
// concatenation header makes sense (one that does not is kept as a data message).
bool is_wap_push(const RadioPart& part);

// The part as sms keeps it: 8-bit data as 16-bit units 0x00XX; a text as it is.
RadioPart as_stored(const RadioPart& part);

// What the log says of a stored part's size and kind: "12 character(s)", "6 byte(s) of
// 8-bit data for port 16", "2 character(s), flash" and the like.
std::string size_note(const RadioPart& part);

// The segments of WAP pushes from the network, stored under a reference of their own in
// wappush: the network's own reference while no other push holds it there, else a free
// one (the OMA DM client reads every row of a reference as one push).
class WapPushAssembly {
 public:
  struct Outcome {
    bool stored = false;     // stored now or before: the modem may delete it
    bool repeated = false;   // the segment was stored before
    bool complete = false;   // this segment completed its push
    uint16_t ref = 0;        // the reference it is stored under
    size_t bytes = 0;        // with complete: the push's length and segments
    size_t segments = 0;
    std::string why;         // not stored: why
  };
  // `root` is the device root whose sms.db holds the rows.
  Outcome receive(SmsStore& store, const std::string& root, const RadioPart& part);

 private:
  // (sender, network reference, 16-bit, total) -> the reference used in wappush, for
  // pushes stored under another reference than the network's, until they are complete.
  std::map<std::tuple<std::string, uint16_t, bool, int>, uint16_t> moved_;
};

}  // namespace simd

#endif
