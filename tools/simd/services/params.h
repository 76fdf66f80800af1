// The named parameters the simulated services keep current, written through the
// library's parameter stores (param of sms.db, pbm_param of pbm.db). A write that fails
// is logged; the simulator goes on.
#ifndef NUV_TOOLS_SIMD_SERVICES_PARAMS_H
#define NUV_TOOLS_SIMD_SERVICES_PARAMS_H

#include <cstdint>
#include <string>

#include "common/names.h"

namespace simd {
// The parameter names, their values and the operation states (common/names.h).
namespace names = nuv::names;
}  // namespace simd

namespace simd::params {

bool sms_int(const char* name, int32_t value);
bool sms_text(const char* name, const std::string& value);
// The stored value, or `fallback` when the name is missing or cannot be read.
int32_t sms_get_int(const char* name, int32_t fallback);
std::string sms_get_text(const char* name, const std::string& fallback);

// The same for the values only the service writes (counts, capacities, full flags):
// a value equal to the one last stored under that name by this process is not written
// again, which spares the file two writes each time nothing changed.
bool sms_int_if_changed(const char* name, int32_t value);
bool sms_text_if_changed(const char* name, const std::string& value);

bool pbm_int(const char* name, int32_t value);
bool pbm_text(const char* name, const std::string& value);

}  // namespace simd::params

#endif
