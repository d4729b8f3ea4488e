// SPDX-License-Identifier: Apache-2.0
// The dynamic loader, as both library tables use it: open with lazy binding,
// look a symbol up into a typed slot, and an owner that closes a handle.
#pragma once

#include <dlfcn.h>

#include <memory>

// dlopen(path, RTLD_LAZY); null when the library cannot be opened or the path
// is empty (an empty name would not name a library file).
inline void* OpenLibrary(const char* path) {
  if (path == nullptr || path[0] == '\0') return nullptr;
  return dlopen(path, RTLD_LAZY);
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
