#include "common/paths.h"

#include "base/device_root.h"

namespace nuv::paths {

// host_path() writes the whole text and its zero, or the empty text.
DevicePath::DevicePath(const char* fixed) noexcept {
  (void)nuv::base::host_path(text_, sizeof text_, fixed);
}

}  // namespace nuv::paths
