#include "tools/simd/services/params.h"

#include <map>
#include <mutex>

#include "nuv_pbm.h"
#include "nuv_wms_db.h"
#include "tools/simd/plumbing/log.h"
#include "tools/simd/plumbing/reserve.h"

namespace simd::params {

// A write that failed for lack of space runs once more after the reserve was given back.
bool sms_int(const char* name, int32_t value) {
  auto set = [&] { return nuv_wms_db_set_cfg_param_integer(name, value); };
  if (reserve::again_if_full(set) == 0) return true;
  say_counted("sms.db: cannot store %s=%d", name, value);
  return false;
}

bool sms_text(const char* name, const std::string& value) {
  auto set = [&] { return nuv_wms_db_set_cfg_param_string(name, value.c_str()); };
  if (reserve::again_if_full(set) == 0) return true;
  say_counted("sms.db: cannot store %s=\"%s\"", name, value.c_str());
  return false;
}

namespace {

// The values last stored by the *_if_changed setters, by name ("i" or "t" in front).
std::mutex g_stored_mu;
std::map<std::string, std::string> g_stored;

template <typename Store>
bool store_if_changed(const char* name, const std::string& key, Store store) {
  {
    std::lock_guard<std::mutex> g(g_stored_mu);
    auto it = g_stored.find(name);
    if (it != g_stored.end() && it->second == key) return true;
  }
  bool ok = store();
  std::lock_guard<std::mutex> g(g_stored_mu);
  if (ok) {
    g_stored[name] = key;
  } else {
    g_stored.erase(name);
  }
  return ok;
}

}  // namespace

// The remembered forms are built with append: GCC 12 at -O3 takes `"i" + string` for an
// overlapping copy (a false -Wrestrict).
bool sms_int_if_changed(const char* name, int32_t value) {
  std::string seen = "i";
  seen.append(std::to_string(value));
  return store_if_changed(name, seen, [&] { return sms_int(name, value); });
}

bool sms_text_if_changed(const char* name, const std::string& value) {
  std::string seen = "t";
  seen.append(value);
  return store_if_changed(name, seen, [&] { return sms_text(name, value); });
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
  say_counted("pbm.db: cannot store %s=%d", name, value);
  return false;
}

bool pbm_text(const char* name, const std::string& value) {
  auto set = [&] { return nuv_wms_pbm_db_set_cfg_param_string(name, value.c_str()); };
  if (reserve::again_if_full(set) == 0) return true;
  say_counted("pbm.db: cannot store %s=\"%s\"", name, value.c_str());
  return false;
}

}  // namespace simd::params
