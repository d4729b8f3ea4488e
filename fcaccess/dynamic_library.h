// SPDX-License-Identifier: Apache-2.0
// The dynamic loader, as both library tables use it: open with lazy binding,
// look a symbol up into a typed slot, and an owner that closes a handle.
#pragma once

#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "host/console.h"
#include "host/file_checks.h"

// dlopen(path, RTLD_LAZY); null when the library cannot be opened or the path
// is empty (an empty name would not name a library file). Code loaded into a
// root process runs as root: a path that another user could have written (the
// file or a directory above it, see CheckPathTrust) is not loaded, as a
// library that failed to load, and standard error says why, once per path.
// What is loaded is the path as checked, every link resolved: a link on the
// way (another user's, in a sticky directory) could be re-pointed between the
// check and the load. A bare name (no "/") is left to the loader's own system
// directories.
inline void* OpenLibrary(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  if (std::strchr(path, '/') == nullptr) return dlopen(path, RTLD_LAZY);
  const PathTrust trust = CheckPathTrust(path);
  if (!trust.Trusted()) {
    static std::set<std::string> explained;
    if (trust.fault != TrustFault::kMissing && explained.insert(path).second) {
      ExplainOnStderr("the library " + std::string(path) + " is not loaded: " + trust.reason);
    }
    return nullptr;  // a missing file, too: one put there after the check would go unchecked
  }
  return dlopen(trust.resolved.c_str(), RTLD_LAZY);
}

// Sets `slot` to the symbol `name` of `lib` (null when absent); true when found.
template <class Fn>
bool LookUp(void* lib, const char* name, Fn& slot) {
  slot = lib != nullptr ? reinterpret_cast<Fn>(dlsym(lib, name)) : nullptr;
  return slot != nullptr;
}

struct LibraryCloser {
  void operator()(void* lib) const { dlclose(lib); }
};

// Closes the library when it goes out of scope.
using LibraryOwner = std::unique_ptr<void, LibraryCloser>;
