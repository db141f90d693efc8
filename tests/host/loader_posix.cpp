/*
 * Loads the library with dlopen and fills the caller's table through dlsym, all lookups sharing
 * the one handle that loadLibrary stores first.
 */
#include <dlfcn.h>

#include "tests/host/loader.h"

namespace {
// Never passed to dlclose, so the resolved pointers stay valid until the process ends.
void *library = nullptr;

template <typename Function>
bool resolve(const char *name, Function &function, std::string &error) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) {
    error = std::string("missing export ") + name;
  }
  return function != nullptr;
}
} // namespace

bool loadLibrary(const char *name, LibraryFunctions &f, std::string &error) {
  // RTLD_NOW makes an undefined symbol fail here, with a message, instead of at a later call.
  library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    error = dlerror();
    return false;
  }
  // Stops at the first missing name: error holds that one, and later pointers keep the caller's
  // values.
  return resolve("SerOpen", f.SerOpen, error) &&
         resolve("SerClose", f.SerClose, error) &&
         resolve("SerPut", f.SerPut, error) &&
         resolve("SerGetChar", f.SerGetChar, error) &&
         resolve("SerGet", f.SerGet, error) &&
         resolve("SerGetNum", f.SerGetNum, error) &&
         resolve("SerOK", f.SerOK, error) &&
         resolve("SerMessage", f.SerMessage, error) &&
         resolve("SerCrash", f.SerCrash, error);
}

void captureBoxes() {}

std::string versionRecord() { return ""; }
