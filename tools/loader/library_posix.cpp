#include <dlfcn.h>

#include "tools/loader/library.h"

namespace {
void *library = nullptr;

void *lookup(const char *name) { return dlsym(library, name); }
} // namespace

bool loadLibrary(const char *name, LibraryFunctions &f, std::string &error) {
  library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    error = dlerror();
    return false;
  }
  return resolveFunctions(lookup, f, error);
}

void dismissBoxes(BoxListener) {}

std::string libraryVersion() { return ""; }
