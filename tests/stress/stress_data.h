// What the stress and crash programs write: every record is derived from (kind, writer,
// sequence number), so a checker can rebuild what a write that reported success must
// have left in the files, and a reader can tell an intact record from a torn one.
#ifndef NUVWMS_TESTS_STRESS_STRESS_DATA_H
#define NUVWMS_TESTS_STRESS_STRESS_DATA_H

#include <cstdint>
#include <string>

#include "nuv_pbm.h"
#include "nuv_wms_db.h"

namespace nuvstress {

enum Kind : uint8_t {
  kParamInt = 1,   // param of sms.db, an integer under a name of its own
  kParamText = 2,  // param of sms.db, a text under a name of its own
  kPbmEntry = 3,   // an NV phonebook entry under an index of its own
  kPbmRewrite = 4, // the entry of the write before, written again (an update in place)
  kSmsSingle = 5,  // a received message, one sms row
  kSmsMultipart = 6,  // a message of three parts, stored as the WMS service stores them
  kStatusReport = 7,  // a delivery status report
  kKinds
};
const char* kind_name(int kind);

// One write, as the writers journal it (fixed size, one write(2)): those that reported
// success, and those that reported failure.
struct Done {
  uint8_t kind;
  // What was there before the write, for a write that reported failure: for a 3-part
  // message the parts stored before the one that failed, for a phonebook rewrite 1 when
  // the entry's first write had succeeded. Unused after success.
  uint8_t before;
  uint8_t pad[2];
  int32_t writer;
  int32_t seq;
};

// Creates the tables in the current device root (a TempRoot of the program's); exits
// with 2 when it cannot.
void create_tables();

// Performs one write; returns the function's result (0 success). `done` is the record
// to journal: on success the write (a rewrite journals the entry it wrote again), on
// failure the write and what was there before it. `entry_written` tells a rewrite
// whether the entry's first write succeeded.
int write_one(int kind, int32_t writer, int32_t seq, Done* done = nullptr,
              bool entry_written = false);

// Checks that the write is in the files exactly once and intact. Empty when it is, else
// what is wrong.
std::string verify_one(const std::string& root, const Done& d);

// Checks that a write that reported failure left the files as they were before it: no
// row of its own, a rewritten entry as its first write left it, and a 3-part message
// whose part failed in one row that holds exactly the parts stored before that part,
// its text their join. Empty when it did, else what is wrong.
std::string verify_failed(const std::string& root, const Done& d);

// Checks a phonebook entry as a reader sees it: its text matches its index.
bool pbm_entry_intact(const PbmRecord& r);
// Checks a message as a reader sees it: its number names its writer and write, its text
// is that write's text (for a multi-part message, the parts stored so far, in order).
bool sms_intact(const char* number, const char* content, uint16_t cc_total);
// Checks the shared text parameter's value: well-formed, its check digit right.
bool shared_text_intact(const char* value);
std::string shared_text(int32_t writer, int32_t seq);

// PRAGMA integrity_check of a file ("ok").
std::string integrity(const std::string& path);

// Monotonic milliseconds.
int64_t now_ms();

}  // namespace nuvstress

#endif
