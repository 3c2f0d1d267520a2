/*
 * Wraps dlopen and dlsym around one handle, which stays null, and finds nothing, until an open
 * succeeds.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace veltro {

bool SharedLibrary::Open(const std::string& soname) {
  handle_ = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr;
}

void* SharedLibrary::Find(const char* name) const {
  return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

}  // namespace veltro
