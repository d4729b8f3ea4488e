// SPDX-License-Identifier: Apache-2.0
// The dynamic loader, as both library tables use it: open with lazy binding,
// look a symbol up into a typed slot, and an owner that closes a handle.
#pragma once

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "host/console.h"
#include "host/file_checks.h"
#include "host/trusted_path.h"

// dlopen(path, RTLD_LAZY); null when the library cannot be opened or the path
// is empty (an empty name would not name a library file). Code loaded into a
// root process runs as root: a path that another user could have written (the
// file, a directory above it or a link on the way, see WalkTrusted) is not
// loaded, as a library that failed to load, and standard error says why, once
// per path. What is loaded is the path as walked, every link resolved, through
// directories only root may change; the file loaded must then be the very one
// judged, or it is closed again. (Loading /proc/self/fd/N would name the
// library by its descriptor, and libraries that find their own settings by
// their file name would lose them.) A bare name (no "/") is left to the
// loader's own system directories.
inline void* OpenLibrary(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  if (std::strchr(path, '/') == nullptr) return dlopen(path, RTLD_LAZY);
  static std::set<std::string> explained;
  const TrustedPath walked = WalkTrusted(path);
  std::string reason = walked.trust.reason;
  if (walked.trust.Trusted() && !S_ISREG(walked.status.st_mode)) {
    reason = walked.trust.resolved + " is " + FileKind(walked.status.st_mode) + ", not a regular file";
  }
  void* library = nullptr;
  if (reason.empty()) {
    library = dlopen(walked.trust.resolved.c_str(), RTLD_LAZY);
    struct stat loaded {};
    if (library != nullptr && (stat(walked.trust.resolved.c_str(), &loaded) != 0 ||
                               loaded.st_dev != walked.status.st_dev || loaded.st_ino != walked.status.st_ino)) {
      dlclose(library);
      library = nullptr;
      reason = walked.trust.resolved + " was replaced while it was loaded";
    }
  }
  // Nothing at the path itself is only a library that is not there.
  const bool missing = walked.trust.fault == TrustFault::kMissing && walked.trust.atPath;
  if (!reason.empty() && !missing && explained.insert(path).second) {
    ExplainOnStderr("the library " + std::string(path) + " is not loaded: " + reason);
  }
  return library;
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
