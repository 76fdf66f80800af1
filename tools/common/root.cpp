/*
 * Chooses the simulator's root folder and judges whether it can serve, in two separate steps:
 * resolve_root() reports no error itself, so its result has to go through root_problem() before
 * use. An explicit option keeps its relative form so that it can be refused, while a path from the
 * environment is completed with the working directory.
 */
#include "tools/common/root.h"

#include <unistd.h>

#include <cstdlib>

#include "base/device_root.h"
#include "tools/common/sim_model.h"

namespace nuvsim {
namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

std::string absolute(std::string path) {
  if (!path.empty() && path[0] != '/') {
    char cwd[4096];
    // If getcwd() fails the path stays relative, and root_problem() then refuses it.
    if (::getcwd(cwd, sizeof cwd) != nullptr) path = std::string(cwd) + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string without_trailing_slash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string resolve_root(const std::string& option, bool given) {
  if (given || !option.empty()) return without_trailing_slash(option);
  std::string from_env = env(nuv::base::kRootVariable);
  if (!from_env.empty()) return absolute(from_env);
  std::string state = env("XDG_STATE_HOME");
  if (state.empty()) {
    std::string home = env("HOME");
    state = (home.empty() ? std::string("/tmp") : home) + "/.local/state";
  }
  return absolute(state + "/nuv-simd");
}

std::string root_problem(const std::string& root) {
  if (root.empty()) return "the root folder is empty: give an absolute path (or leave --root out)";
  if (root[0] != '/') return "the root folder \"" + root + "\" is not absolute: give an absolute path";
  // The control socket's path has 34 characters, so the limit comes to 107 - 34 - 16 = 57.
  if (root.size() > kMaxRootLength) {
    return "the root folder path is too long for the service sockets (at most " +
           std::to_string(kMaxRootLength) + " characters)";
  }
  return {};
}

}  // namespace nuvsim
