// The simulation module, libVOVIDI01sim.so.1, from the library's own
// folder.
#include <string>

#include <dlfcn.h>

#include "platform/simulation_module.h"

namespace vovidi::platform {

namespace {

constexpr char kModuleName[] = "libVOVIDI01sim.so.1";

// Loaded once; the turn that every exported call holds keeps two threads
// from loading it at once.
SimulationModule loaded{};
bool isLoaded = false;

} // namespace

const SimulationModule *simulationModule(std::string &why) {
  if (isLoaded) {
    return &loaded;
  }
  Dl_info self{};
  if (dladdr(reinterpret_cast<void *>(&simulationModule), &self) == 0 ||
      self.dli_fname == nullptr) {
    why =
        "cannot tell the library's folder to load " + std::string(kModuleName);
    return nullptr;
  }
  std::string path = self.dli_fname;
  const auto slash = path.rfind('/');
  path =
      (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) +
      "/" + kModuleName;
  void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char *error = dlerror();
    why = "cannot load " + path + ": " + (error != nullptr ? error : "");
    return nullptr;
  }
  SimulationModule module{};
  if (!findFunctions([handle](const char *name) { return dlsym(handle, name); },
                     module)) {
    why = path + " is not this library's simulation module";
    (void)dlclose(handle);
    return nullptr;
  }
  loaded = module;
  isLoaded = true;
  return &loaded;
}

} // namespace vovidi::platform
