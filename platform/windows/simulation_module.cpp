// The simulation module, VOVIDI01sim.dll, from the DLL's own folder by its
// full path: a DLL of that name elsewhere on the search path is never
// loaded.
#include <string>
#include <vector>

#include "platform/simulation_module.h"
#include "platform/windows/system_message.h"

namespace vovidi::platform {

namespace {

constexpr wchar_t kModuleName[] = L"VOVIDI01sim.dll";

// Loaded once; the turn that every exported call holds keeps two threads
// from loading it at once.
SimulationModule loaded{};
bool isLoaded = false;

// Wide text as the host's code page, as the trace and the boxes are.
std::string narrow(const wchar_t *text) {
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(length > 0 ? static_cast<std::size_t>(length) : 1, '\0');
  (void)WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], length, nullptr,
                            nullptr);
  out.resize(out.size() - 1);
  return out;
}

// The module's full name beside the DLL's own, in `path`. A plain buffer:
// a wide string's code would add to every build of the DLL.
void besideSelf(HMODULE self, std::vector<wchar_t> &path) {
  constexpr DWORD kLongestPath = 32768;
  path.assign(kLongestPath + sizeof kModuleName / sizeof kModuleName[0] + 2,
              L'\0');
  const DWORD length = GetModuleFileNameW(self, path.data(), kLongestPath);
  std::size_t folderEnd = 0;
  for (DWORD i = 0; i < length && i < kLongestPath; ++i) {
    if (path[i] == L'\\' || path[i] == L'/') {
      folderEnd = i + 1;
    }
  }
  if (folderEnd == 0) {
    path[0] = L'.';
    path[1] = L'\\';
    folderEnd = 2;
  }
  for (const wchar_t c : kModuleName) {
    path[folderEnd++] = c;
  }
}

} // namespace

const SimulationModule *simulationModule(std::string &why) {
  if (isLoaded) {
    return &loaded;
  }
  HMODULE self = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&simulationModule),
                          &self)) {
    why = "cannot tell the DLL's folder: " +
          windows_platform::systemMessage(GetLastError());
    return nullptr;
  }
  std::vector<wchar_t> path;
  besideSelf(self, path);
  HMODULE module =
      LoadLibraryExW(path.data(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    why = "cannot load " + narrow(path.data()) + ": " +
          windows_platform::systemMessage(GetLastError());
    return nullptr;
  }
  SimulationModule functions{};
  const auto find = [module](const char *name) {
    return reinterpret_cast<void *>(GetProcAddress(module, name));
  };
  if (!findFunctions(find, functions)) {
    why = narrow(path.data()) + " is not this library's simulation module";
    (void)FreeLibrary(module);
    return nullptr;
  }
  loaded = functions;
  isLoaded = true;
  return &loaded;
}

} // namespace vovidi::platform
