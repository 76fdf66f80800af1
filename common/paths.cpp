#include "common/paths.h"

#include "base/device_root.h"

namespace nuv::paths {

DevicePath::DevicePath(const char* fixed) noexcept : text_{} {
  (void)nuv::base::host_path(text_, sizeof text_, fixed);
}

}  // namespace nuv::paths
