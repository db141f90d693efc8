/*
 * Builds the monitor on a slim lock, taken exclusively, and a condition variable, and gives each
 * thread a handle that its destructor waits on and closes.
 */
#include <windows.h>

#include <process.h>
#include <stdexcept>

#include "tools/cli/monitor.h"

namespace vovidi::cli {

struct Monitor::State {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;

void Monitor::lock() { AcquireSRWLockExclusive(&state_->lock); }
void Monitor::unlock() { ReleaseSRWLockExclusive(&state_->lock); }

void Monitor::wait(std::chrono::microseconds longest) {
  // Rounded up: a wait cut short only has its waiter look again.
  const auto milliseconds =
      std::chrono::ceil<std::chrono::milliseconds>(longest).count();
  // INFINITE is the largest DWORD and would never time out, so a wait that long or longer is
  // capped one below it. A negative wait becomes 0, and 1500 microseconds have become 2
  // milliseconds above.
  const DWORD bounded =
      milliseconds >= static_cast<long long>(INFINITE)
          ? INFINITE - 1
          : static_cast<DWORD>(milliseconds < 0 ? 0 : milliseconds);
  (void)SleepConditionVariableSRW(&state_->changed, &state_->lock, bounded, 0);
}

void Monitor::notifyAll() { WakeAllConditionVariable(&state_->changed); }

struct Thread::State {
  std::function<void()> body;
  HANDLE thread = nullptr;
};

namespace {

unsigned __stdcall runBody(void *state) {
  static_cast<std::function<void()> *>(state)->operator()();
  return 0;
}

} // namespace

// _beginthreadex, not CreateThread: the body uses the C library.
Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->body = std::move(body);
  // The thread is given the address of the body inside the heap-allocated state, not of the
  // parameter, which goes when the constructor returns. The destructor's wait keeps that state
  // alive until the body has ended.
  state_->thread = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, runBody, &state_->body, 0, nullptr));
  if (state_->thread == nullptr) {
    throw std::runtime_error("cannot start a thread");
  }
}

Thread::~Thread() {
  if (state_->thread != nullptr) {
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
  }
}

} // namespace vovidi::cli
