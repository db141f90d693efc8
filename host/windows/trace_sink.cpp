// What the trace asks of Windows: the variable, a file opened for
// appending, the local time and the process.
#include <windows.h>

#include "host/trace_sink.h"
#include "host/windows/environment.h"
#include "host/windows/system_message.h"

namespace vovidi::platform {

struct TraceFile {
  HANDLE handle;
  bool ownsHandle;
};

std::optional<std::string> traceSetting() {
  return windows::environmentVariable("VOVIDI01_TRACE");
}

// Append access makes every write land at the end of the file, after the
// lines of every other process that has it open; they all share it. Read
// access is asked for too, as the lock below needs it, but not needed. No
// security record: the file gets the folder's permissions, as any file the
// user makes there.
TraceFile *openTraceFile(const char *name, std::string &reason) {
  constexpr DWORD kSharing =
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE handle =
      CreateFileA(name, FILE_APPEND_DATA | FILE_READ_DATA, kSharing, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
    handle = CreateFileA(name, FILE_APPEND_DATA, kSharing, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    reason = windows::systemMessage(GetLastError());
    return nullptr;
  }
  return new TraceFile{handle, true};
}

// A program without a console (Excel) has no standard error.
TraceFile *openStandardError(std::string &reason) {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    reason = "the program has no standard error";
    return nullptr;
  }
  return new TraceFile{handle, false};
}

// Windows appends each write whole, but Wine finds the end of the file and
// writes there in two steps, so that two processes can write at the same
// end, one line over the other. A lock on a byte far past the end of any
// trace takes every writer of the file in turn, Windows' own included.
// Where there is no lock to take (standard error), the line goes all the
// same.
bool appendTraceLine(TraceFile &file, const std::string &line,
                     std::string &reason) {
  OVERLAPPED farPastTheEnd{};
  farPastTheEnd.Offset = MAXDWORD;
  farPastTheEnd.OffsetHigh = 0x7FFFFFFF;
  const bool locked = LockFileEx(file.handle, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0,
                                 &farPastTheEnd) != 0;
  DWORD written = 0;
  const bool wrote =
      WriteFile(file.handle, line.data(), static_cast<DWORD>(line.size()),
                &written, nullptr) != 0;
  const DWORD error = GetLastError();
  if (locked) {
    (void)UnlockFileEx(file.handle, 0, 1, 0, &farPastTheEnd);
  }
  if (!wrote) {
    reason = windows::systemMessage(error);
    return false;
  }
  if (written != line.size()) {
    reason = "only part of the line was written";
    return false;
  }
  return true;
}

void closeTraceFile(TraceFile *file) {
  if (file->ownsHandle) {
    (void)CloseHandle(file->handle);
  }
  delete file;
}

// A host such as Excel has no console to write to; a debugger or DebugView
// shows the string.
void reportTraceProblem(const std::string &sentence) {
  OutputDebugStringA(sentence.c_str());
}

LocalTime localTime() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  return LocalTime{now.wYear,   now.wMonth,  now.wDay,         now.wHour,
                   now.wMinute, now.wSecond, now.wMilliseconds};
}

std::uint32_t processId() { return GetCurrentProcessId(); }

std::int64_t steadyMicroseconds() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<std::int64_t>(
      now.QuadPart / frequency.QuadPart * 1'000'000 +
      now.QuadPart % frequency.QuadPart * 1'000'000 / frequency.QuadPart);
}

} // namespace vovidi::platform
