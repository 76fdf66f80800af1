// What the host tools (nuv-simd's services) read of the library's databases that the
// library's functions do not give: counts that wait for a locked file, the ids and slots
// of a store, the text of one part of a multi-part row, whether a single message is
// stored. Every value is bound; the schema's names stay here, beside the library's.
// A connection of its own, read-only, per call. Not part of the shared library: the tools
// link it as a static library (nuvwms_tool_reader).
#ifndef NUVWMS_DB_TOOLS_READER_H
#define NUVWMS_DB_TOOLS_READER_H

#include <cstdint>
#include <string>
#include <vector>

namespace nuv::db::reader {

// The messages of sms.db in `store` with status `tag` (-1: any), waiting up to
// `wait_ms` for a locked file; -1 when they cannot be counted.
int64_t count_sms(int32_t store, int32_t tag, int wait_ms);

// The ids of the messages of `store` (-1: any) with status `tag` (-1: any); false when
// they cannot be read.
bool sms_ids(int32_t store, int32_t tag, std::vector<int32_t>& out);

// The text of part `seq` (1 to 5) of the row `id`: `found` false when there is no such
// row, `text` empty when the part is not stored. False when it cannot be read.
bool sms_part_text(int32_t id, int seq, std::string& text, bool& found);

// A message of one part as it is stored.
struct SingleSms {
  int32_t store = 0;
  std::string number, year, month, day, hour, minute, second;
  std::string content;  // four hexadecimal digits per UTF-16 unit
};
// Whether such a message is stored (`found`); false when it cannot be read.
bool single_sms_stored(const SingleSms& message, bool& found);

// The slots (simIndex) of the entries of pbm.db in `store`.
bool pbm_slots(int32_t store, std::vector<int32_t>& out);

}  // namespace nuv::db::reader

#endif
