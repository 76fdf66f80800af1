// Checks of the records the readers fill: every text field terminated within its width.
#ifndef NUVWMS_FUZZ_SUPPORT_RECORDS_H
#define NUVWMS_FUZZ_SUPPORT_RECORDS_H

#include "fuzz/support/fuzz_db.h"
#include "nuv_pbm.h"
#include "nuv_ussd.h"
#include "nuv_wms_db.h"

namespace nuvfuzz {

#define NUVFUZZ_TERMINATED(rec, field) ::nuvfuzz::check_terminated((rec).field, sizeof (rec).field, #field)

// The number and time-stamp fields that every message record and status report has.
template <class Rec>
void check_number_and_stamp(const Rec& r) {
  NUVFUZZ_TERMINATED(r, number);
  NUVFUZZ_TERMINATED(r, year);
  NUVFUZZ_TERMINATED(r, month);
  NUVFUZZ_TERMINATED(r, day);
  NUVFUZZ_TERMINATED(r, hour);
  NUVFUZZ_TERMINATED(r, minute);
  NUVFUZZ_TERMINATED(r, second);
  NUVFUZZ_TERMINATED(r, time_zone);
}

inline void check_record(const SmsDataRecord& r) {
  check_number_and_stamp(r);
  NUVFUZZ_TERMINATED(r, content);
}

// content of the Vorn views may fill its 800 bytes without a zero (UTF-8 form).
inline void check_record(const SmsRecord& r, bool content_terminated) {
  check_number_and_stamp(r);
  if (content_terminated) NUVFUZZ_TERMINATED(r, content);
}

inline void check_record(const SmsStatusReport& r) {
  check_number_and_stamp(r);
}

inline void check_record(const PbmRecord& r) {
  NUVFUZZ_TERMINATED(r, name);
  NUVFUZZ_TERMINATED(r, number);
  NUVFUZZ_TERMINATED(r, anr);
  NUVFUZZ_TERMINATED(r, anr1);
  NUVFUZZ_TERMINATED(r, anr2);
  NUVFUZZ_TERMINATED(r, email);
  NUVFUZZ_TERMINATED(r, sne);
  NUVFUZZ_TERMINATED(r, groups);
}

inline void check_record(const PbmSimRecord& r) {
  NUVFUZZ_TERMINATED(r, name);
  NUVFUZZ_TERMINATED(r, number);
}

// An array of n records between guard bytes, zeroed (the callers' convention).
template <class Rec>
class Records {
 public:
  explicit Records(size_t n) : n_(n), mem_(n * sizeof(Rec) > 0 ? n * sizeof(Rec) : 1, 0) {}
  Rec* data() const { return static_cast<Rec*>(mem_.data()); }
  Rec& operator[](size_t i) const { return data()[i]; }
  size_t size() const { return n_; }
  void check() const { mem_.check(); }

 private:
  size_t n_;
  Guarded mem_;
};

}  // namespace nuvfuzz

#endif
