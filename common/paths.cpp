#include "common/paths.h"

#include <cstdio>
#include <cstdlib>

namespace nuv::paths {

DevicePath::DevicePath(const char* fixed) noexcept : text_{} {
  const char* root = ::secure_getenv("NUVWMS_ROOT");
  if (root == nullptr) root = "";
  int n = std::snprintf(text_, sizeof text_, "%s%s", root, fixed);
  if (n < 0 || static_cast<size_t>(n) >= sizeof text_) text_[0] = '\0';
}

}  // namespace nuv::paths
