// The root folder under which the simulator keeps the device's files, shared by nuv-simd
// and nuvctl so that both find the same device without options.
#ifndef NUV_TOOLS_COMMON_ROOT_H
#define NUV_TOOLS_COMMON_ROOT_H

#include <string>

namespace nuvsim {

// The root to use: `option` when it was given (`given`, or not empty), as it is (a
// relative or empty one is then refused by root_problem()); else $NUVWMS_ROOT when set
// and not empty, else the default folder "$XDG_STATE_HOME/nuv-simd"
// ("~/.local/state/nuv-simd" when XDG_STATE_HOME is unset), made absolute. The result
// has no trailing slash.
std::string resolve_root(const std::string& option, bool given = false);

// Why `root` cannot serve as a device root (empty, not absolute, too long for the socket
// paths), or an empty text when it can.
std::string root_problem(const std::string& root);

}  // namespace nuvsim

#endif
