// The trace's file on Windows: opened only when it is a file on a disk, and
// shared with every other process that appends to it, across the renaming
// that keeps it within its bound; and the report of a trace given up.
//
// Every writer of a file takes a mutex named after the file's full path for
// each line, opens the file, writes and closes it. No writer keeps the file
// open between its lines, so none writes into a file after another renamed
// it to NAME.1, and the renaming never meets a writer's handle: Windows
// renames a file onto another only when nothing holds that one open. The
// mutex also takes the writers in turn where Wine appends in two steps,
// finding the end and writing there.
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/trace_sink.h"
#include "platform/windows/system_message.h"

namespace vovidi::platform {

struct TraceFile {
  HANDLE handle;
  bool ownsHandle; // false for standard error
  std::string name;
  HANDLE turn;
};

namespace {

const char *kindOf(DWORD type) {
  switch (type) {
  case FILE_TYPE_CHAR:
    return "a character device (a port, NUL or CON), not a regular file";
  case FILE_TYPE_PIPE:
    return "a pipe, not a regular file";
  default:
    return "not a regular file";
  }
}

// CreateFile never waits for a device or a pipe; what the handle is, is
// looked at before any byte goes to it. No security record: the file gets
// the folder's permissions, as any file the user makes there.
HANDLE openRegularFile(const std::string &name, std::string &reason) {
  constexpr DWORD kSharing =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  const HANDLE handle = CreateFileA(
      name.c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, kSharing, nullptr,
      OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    reason = windows_platform::systemMessage(GetLastError());
    return nullptr;
  }
  const DWORD type = GetFileType(handle);
  if (type != FILE_TYPE_DISK) {
    reason = kindOf(type);
    (void)CloseHandle(handle);
    return nullptr;
  }
  return handle;
}

// A mutex's name holds no backslash past its namespace and is bounded, so
// the full path, in capitals as the file system compares it, is hashed
// (FNV-1a): another path of the same hash only shares the turn.
std::string turnName(const std::string &name) {
  char full[MAX_PATH * 4];
  const DWORD length =
      GetFullPathNameA(name.c_str(), sizeof full, full, nullptr);
  std::string path = length > 0 && length < sizeof full ? full : name;
  (void)CharUpperBuffA(path.data(), static_cast<DWORD>(path.size()));
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (const char c : path) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3u;
  }
  static const char digits[] = "0123456789abcdef";
  std::string text = "Local\\VOVIDI01-trace-";
  for (int shift = 60; shift >= 0; shift -= 4) {
    text += digits[(hash >> shift) & 15];
  }
  return text;
}

bool sizeOf(HANDLE handle, std::uint64_t &size, std::string &reason) {
  LARGE_INTEGER bytes;
  if (GetFileSizeEx(handle, &bytes) == 0) {
    reason = windows_platform::systemMessage(GetLastError());
    return false;
  }
  size = static_cast<std::uint64_t>(bytes.QuadPart);
  return true;
}

void closeHandleOf(TraceFile &file) {
  if (file.handle != nullptr) {
    (void)CloseHandle(file.handle);
    file.handle = nullptr;
  }
}

} // namespace

// The file is opened and checked here, and again for every line.
TraceFile *openTraceFile(const char *name, std::string &reason) {
  const HANDLE handle = openRegularFile(name, reason);
  if (handle == nullptr) {
    return nullptr;
  }
  (void)CloseHandle(handle);
  const HANDLE turn = CreateMutexA(nullptr, FALSE, turnName(name).c_str());
  if (turn == nullptr) {
    reason = windows_platform::systemMessage(GetLastError());
    return nullptr;
  }
  return new TraceFile{nullptr, true, name, turn};
}

// A program without a console (Excel) has no standard error.
TraceFile *openStandardError(std::string &reason) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    reason = "the program has no standard error";
    return nullptr;
  }
  return new TraceFile{handle, false, "", nullptr};
}

// A writer that ended while it held the turn leaves it abandoned, and the
// next one takes it all the same: each line is one write.
bool beginTraceLine(TraceFile &file, std::uint64_t &size, std::string &reason) {
  size = 0;
  if (!file.ownsHandle) {
    return true;
  }
  const DWORD waited = WaitForSingleObject(file.turn, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    reason = windows_platform::systemMessage(GetLastError());
    return false;
  }
  file.handle = openRegularFile(file.name, reason);
  if (file.handle != nullptr && sizeOf(file.handle, size, reason)) {
    return true;
  }
  endTraceLine(file);
  return false;
}

bool beginNewTraceFile(TraceFile &file, std::uint64_t &size,
                       std::string &reason) {
  closeHandleOf(file);
  const std::string older = file.name + ".1";
  if (MoveFileExA(file.name.c_str(), older.c_str(),
                  MOVEFILE_REPLACE_EXISTING) == 0) {
    reason = windows_platform::systemMessage(GetLastError());
    return false;
  }
  file.handle = openRegularFile(file.name, reason);
  return file.handle != nullptr && sizeOf(file.handle, size, reason);
}

bool appendTraceLine(TraceFile &file, const std::string &line,
                     std::string &reason) {
  DWORD written = 0;
  if (WriteFile(file.handle, line.data(), static_cast<DWORD>(line.size()),
                &written, nullptr) == 0) {
    reason = windows_platform::systemMessage(GetLastError());
    return false;
  }
  if (written != line.size()) {
    reason = "only part of the line was written";
    return false;
  }
  return true;
}

void endTraceLine(TraceFile &file) {
  if (file.ownsHandle) {
    closeHandleOf(file);
    (void)ReleaseMutex(file.turn);
  }
}

void closeTraceFile(TraceFile *file) {
  if (file->ownsHandle) {
    closeHandleOf(*file);
    (void)CloseHandle(file->turn);
  }
  delete file;
}

// A host such as Excel has no console to write to; a debugger or DebugView
// shows the string.
void reportTraceProblem(const std::string &sentence) {
  OutputDebugStringA(sentence.c_str());
}

} // namespace vovidi::platform
