// The parameter store: named 32-bit integer and text values in a table of a database
// file (param of sms.db, pbm_param of pbm.db). One implementation, parameterised by the
// file, the table and the tag of its log lines.
#ifndef NUVWMS_DB_PARAM_STORE_H
#define NUVWMS_DB_PARAM_STORE_H

#include <cstddef>
#include <cstdint>

#include "db/engine.h"

namespace nuv::db {

struct ParamTable {
  const DbFile& file;
  const char* table;  // a constant of the library, never caller input
};

extern const ParamTable kSmsParams;  // param of sms.db

// Longest text a getter writes, terminating zero included.
inline constexpr size_t kParamTextSize = 35;

// Results: 0 success, 1 failure, as the exported functions.
int param_get_int(const ParamTable& t, const char* name, int32_t* out) noexcept;
int param_get_text(const ParamTable& t, const char* name, char* out,
                   size_t capacity = kParamTextSize) noexcept;
int param_set_int(const ParamTable& t, const char* name, int32_t value) noexcept;
int param_set_text(const ParamTable& t, const char* name, const char* value) noexcept;
int param_insert_int(const ParamTable& t, const char* name, int32_t value) noexcept;
int param_insert_text(const ParamTable& t, const char* name, const char* value) noexcept;
int param_update_int(const ParamTable& t, const char* name, int32_t value) noexcept;
int param_update_text(const ParamTable& t, const char* name, const char* value) noexcept;

}  // namespace nuv::db

#endif
