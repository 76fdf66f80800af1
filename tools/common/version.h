// What `--version` (-V) of the tools prints: the tool's name, the version of libnuvwms it
// was built with, the version of the SQLite library it runs with and what the program
// was built with (nuv-simd: its modem support).
#ifndef NUV_TOOLS_COMMON_VERSION_H
#define NUV_TOOLS_COMMON_VERSION_H

#include <sqlite3.h>

#include <string>

#include "nuvwms_version.h"

namespace nuv::tools {

// The library's version, "1.0.0".
inline const char* version_string() { return NUVWMS_VERSION_STRING; }

// "nuvctl (libnuvwms) 1.0.0\nSQLite 3.40.1": the first line in the form help2man and
// people expect, the second the SQLite library loaded at run time (sqlite3_libversion),
// then the program's own `features` lines, if any ("modem support: ...").
inline std::string version_text(const char* tool, const std::string& features = {}) {
  std::string text = std::string(tool) + " (libnuvwms) " + version_string() + "\nSQLite " +
                     sqlite3_libversion();
  if (!features.empty()) text += "\n" + features;
  return text;
}

}  // namespace nuv::tools

#endif
