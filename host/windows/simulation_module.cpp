// The simulation module, VOVIDI01sim.dll, from the DLL's own folder by its
// full path: a DLL of that name elsewhere on the search path is never
// loaded.
#include <string>

#include "host/simulation_module.h"
#include "host/windows/system_message.h"

namespace vovidi::platform {

namespace {

constexpr wchar_t kModuleName[] = L"VOVIDI01sim.dll";

// Loaded once; the turn that every exported call holds keeps two threads
// from loading it at once.
SimulationModule loaded{};
bool isLoaded = false;

std::string narrow(const std::wstring &text) {
  const int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr,
                                         0, nullptr, nullptr);
  std::string out(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
  (void)WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], length,
                            nullptr, nullptr);
  out.resize(out.size() - 1);
  return out;
}

} // namespace

const SimulationModule *simulationModule(std::string &why) {
  if (isLoaded) {
    return &loaded;
  }
  HMODULE self = nullptr;
  std::wstring path(32768, L'\0');
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&simulationModule),
                          &self)) {
    why = "cannot tell the DLL's folder: " +
          windows::systemMessage(GetLastError());
    return nullptr;
  }
  const DWORD length =
      GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
  path.resize(length);
  const auto slash = path.find_last_of(L"\\/");
  path = (slash == std::wstring::npos ? std::wstring(L".")
                                      : path.substr(0, slash)) +
         L"\\" + kModuleName;
  HMODULE module =
      LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    why = "cannot load " + narrow(path) + ": " +
          windows::systemMessage(GetLastError());
    return nullptr;
  }
  SimulationModule functions{};
  const auto find = [module](const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(module, name));
  };
  if (!findFunctions(find, functions)) {
    why = narrow(path) + " is not this library's simulation module";
    (void)FreeLibrary(module);
    return nullptr;
  }
  loaded = functions;
  isLoaded = true;
  return &loaded;
}

} // namespace vovidi::platform
