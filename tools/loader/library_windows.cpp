/*
 * Loads the library with LoadLibraryA, reads its version resource, and can dismiss the message
 * boxes shown on the calling thread. Box handling has two parts: a thread hook reports a box and
 * presses OK as it becomes active, and a changed entry in the library's import table tells of the
 * request before the box exists. The second part needs the library to be loaded already. The
 * library handle and the two listeners are shared by all of this.
 */
#include <cstdio>
#include <string>

#include <windows.h>

#include "platform/windows/system_message.h"
#include "tools/loader/library.h"

namespace {
HMODULE library = nullptr;
// Called by onWindowEvent without a test for null, so dismissBoxes has to be given a listener.
BoxListener boxListener = nullptr;
BoxAskedListener boxAskedListener = nullptr;

std::string windowText(HWND window) {
  // The length leaves out the terminating NUL, which GetWindowTextA also needs room for; the
  // resize then cuts the text to what was copied. "Done" has length 4, takes a buffer of 5 and
  // ends as 4 characters.
  std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1,
                   '\0');
  text.resize(static_cast<std::size_t>(
      GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

bool isOwnDialog(HWND window) {
  // "#32770" is the window class of the system's dialogs, message boxes among them. A class name
  // too long for the buffer is cut short and cannot match.
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return std::string(className) == "#32770" && process == GetCurrentProcessId();
}

// A message box becomes active once its text is in place: read caption and
// text, report them, and press OK.
LRESULT CALLBACK onWindowEvent(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_ACTIVATE) {
    const HWND box = reinterpret_cast<HWND>(wParam);
    if (isOwnDialog(box)) {
      constexpr int kMessageTextId = 0xFFFF;
      const std::string caption = windowText(box);
      const std::string text = windowText(GetDlgItem(box, kMessageTextId));
      boxListener(caption.c_str(), text.c_str());
      // Posted, not sent, so that the box handles the OK from its own message loop, after this
      // hook has returned and the activation is complete.
      PostMessageA(box, WM_COMMAND, IDOK, 0);
    }
  }
  // Other events, and the activation of other windows, pass through unchanged.
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

int WINAPI messageBoxAsked(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  if (boxAskedListener != nullptr) {
    boxAskedListener();
  }
  // This reaches the system's function and not messageBoxAsked again, because only the library's
  // import table is changed, not this module's.
  return MessageBoxA(owner, text, caption, type);
}

// The slot of the loaded library's import address table that holds target,
// or nullptr.
FARPROC *importSlot(FARPROC target) {
  // A module handle is the address the image is loaded at, and the offsets in its headers count
  // from there.
  auto *const base = reinterpret_cast<BYTE *>(library);
  const auto *const dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(base);
  const auto *const nt =
      reinterpret_cast<const IMAGE_NT_HEADERS *>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY &imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) {
    return nullptr;
  }
  // Walks the imported DLLs, then the functions of each; a zero Name and a zero Function end the
  // lists. The loader has filled FirstThunk's table with real addresses, which is why a slot can
  // be compared with target.
  for (auto *entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR *>(
           base + imports.VirtualAddress);
       entry->Name != 0; ++entry) {
    for (auto *thunk =
             reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->FirstThunk);
         thunk->u1.Function != 0; ++thunk) {
      auto *const slot = reinterpret_cast<FARPROC *>(&thunk->u1.Function);
      if (*slot == target) {
        return slot;
      }
    }
  }
  return nullptr;
}

// The library's MessageBoxA goes through messageBoxAsked from now on.
bool watchBoxesAsked() {
  const HMODULE user32 = GetModuleHandleA("user32.dll");
  FARPROC *const slot = library == nullptr || user32 == nullptr
                            ? nullptr
                            : importSlot(GetProcAddress(user32, "MessageBoxA"));
  DWORD protection = 0;
  // The page that holds the slot may be read-only, so it is made writable for the one write and
  // then given back the protection it had. With no library loaded, or no such import, nothing is
  // changed and the result is false.
  if (slot == nullptr ||
      !VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) {
    return false;
  }
  // Through void (*)(), which converts to and from any function pointer.
  *slot =
      reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(&messageBoxAsked));
  (void)VirtualProtect(slot, sizeof *slot, protection, &protection);
  return true;
}

std::string queryString(const void *block, const char *name) {
  char *value = nullptr;
  UINT length = 0;
  const std::string path = std::string("\\StringFileInfo\\040904E4\\") + name;
  if (!VerQueryValueA(block, path.c_str(), reinterpret_cast<void **>(&value),
                      &length) ||
      length == 0) {
    return "-";
  }
  return std::string(value);
}

// The loaded library's version block, or an empty string.
std::string versionBlock() {
  const std::string path = libraryPath();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  std::string block(size, '\0');
  // The string serves as a plain byte buffer here: the block is binary and holds NULs, so its size
  // counts and not a terminator.
  if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, block.data())) {
    return "";
  }
  return block;
}

// The result points into block, so the caller has to keep block alive and unchanged while it uses
// it.
const VS_FIXEDFILEINFO *fixedInfo(const std::string &block) {
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  if (block.empty() ||
      !VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed),
                      &length)) {
    return nullptr;
  }
  return fixed;
}

std::string dotted(DWORD high, DWORD low) {
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu",
                static_cast<unsigned long>(HIWORD(high)),
                static_cast<unsigned long>(LOWORD(high)),
                static_cast<unsigned long>(HIWORD(low)),
                static_cast<unsigned long>(LOWORD(low)));
  return text;
}
} // namespace

std::string systemMessage(DWORD code) {
  return vovidi::windows_platform::systemMessage(code);
}

const char kLibraryFileName[] = "VOVIDI01.dll";
const char kLibraryAlsoLookedIn[] = ", then in the system's DLL search path";

bool openLibraryFile(const char *name, std::string &error) {
  library = LoadLibraryA(name);
  if (library == nullptr) {
    // GetLastError is read at once, before another system call can replace the code.
    error = systemMessage(GetLastError());
  }
  return library != nullptr;
}

void *libraryExport(const char *name) {
  return reinterpret_cast<void *>(GetProcAddress(library, name));
}

bool setEnvironmentVariable(const char *name, const char *value) {
  return SetEnvironmentVariableA(name, value) != 0;
}

void unloadLibrary() {
  if (library != nullptr) {
    (void)FreeLibrary(library);
    // Cleared so that a second unload does nothing and libraryPath gives an empty string.
    library = nullptr;
  }
}

std::string programFolder() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string folder(path);
  // Cuts at the last separator of either kind: "C:\tools\run.exe" gives "C:\tools".
  return folder.substr(0, folder.find_last_of("\\/"));
}

std::string libraryPath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(library, path, MAX_PATH);
  // The test is needed because a null handle makes GetModuleFileNameA give the running program's
  // path, not the library's.
  return library == nullptr ? "" : path;
}

bool dismissBoxes(BoxListener listener, BoxAskedListener onAsked) {
  // Set before the hook goes in, since the hook may call it from then on. The hook covers the
  // calling thread alone, so call this on the thread that will show the boxes.
  boxListener = listener;
  SetWindowsHookExA(WH_CBT, onWindowEvent, nullptr, GetCurrentThreadId());
  if (onAsked == nullptr) {
    return true;
  }
  boxAskedListener = onAsked;
  // The hook stays in place even when this is false; only the notice ahead of each box is then
  // missing.
  return watchBoxesAsked();
}

std::string libraryVersion() {
  // Held in a local for the whole function because fixed points into it. The strings are asked for
  // only when the fixed part was found; without it the result is empty.
  const std::string block = versionBlock();
  const VS_FIXEDFILEINFO *fixed = fixedInfo(block);
  if (fixed == nullptr) {
    return "";
  }
  return dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS) + " " +
         dotted(fixed->dwProductVersionMS, fixed->dwProductVersionLS) + " " +
         queryString(block.data(), "FileDescription") + " " +
         queryString(block.data(), "FileVersion") + " " +
         queryString(block.data(), "ProductVersion") + " " +
         queryString(block.data(), "OriginalFilename");
}

std::string libraryVersionNumber() {
  const std::string block = versionBlock();
  const VS_FIXEDFILEINFO *fixed = fixedInfo(block);
  return fixed == nullptr
             ? ""
             : dotted(fixed->dwFileVersionMS, fixed->dwFileVersionLS);
}
