#include "tools/simd/params.h"

#include "nuv_pbm.h"
#include "nuv_wms_db.h"
#include "tools/simd/log.h"
#include "tools/simd/reserve.h"

namespace simd::params {

// A write that failed for lack of space runs once more after the reserve was given back.
bool sms_int(const char* name, int32_t value) {
  auto set = [&] { return nuv_wms_db_set_cfg_param_integer(name, value); };
  if (reserve::again_if_full(set) == 0) return true;
  say("sms.db: cannot store %s=%d", name, value);
  return false;
}

bool sms_text(const char* name, const std::string& value) {
  auto set = [&] { return nuv_wms_db_set_cfg_param_string(name, value.c_str()); };
  if (reserve::again_if_full(set) == 0) return true;
  say("sms.db: cannot store %s=\"%s\"", name, value.c_str());
  return false;
}

int32_t sms_get_int(const char* name, int32_t fallback) {
  int32_t value = fallback;
  if (nuv_wms_db_get_cfg_param_integer(name, &value) != 0) return fallback;
  return value;
}

std::string sms_get_text(const char* name, const std::string& fallback) {
  char buf[NUV_PARAM_TEXT_SIZE] = {};
  bool found = false;
  // A missing name leaves the buffer untouched: mark it to tell that from an empty text.
  buf[0] = '\x01';
  if (nuv_wms_db_get_cfg_param_string(name, buf) != 0) return fallback;
  found = buf[0] != '\x01' || buf[1] != '\0';
  return found ? std::string(buf) : fallback;
}

bool pbm_int(const char* name, int32_t value) {
  auto set = [&] { return nuv_wms_pbm_db_set_cfg_param_integer(name, value); };
  if (reserve::again_if_full(set) == 0) return true;
  say("pbm.db: cannot store %s=%d", name, value);
  return false;
}

bool pbm_text(const char* name, const std::string& value) {
  auto set = [&] { return nuv_wms_pbm_db_set_cfg_param_string(name, value.c_str()); };
  if (reserve::again_if_full(set) == 0) return true;
  say("pbm.db: cannot store %s=\"%s\"", name, value.c_str());
  return false;
}

}  // namespace simd::params
