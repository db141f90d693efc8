// A thread of the test host, as a host program with several threads has
// them. The MinGW builds have no std::thread, so Windows gets its own.
#pragma once

#include <functional>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

class WorkerThread {
public:
  explicit WorkerThread(std::function<void()> work) : work_(std::move(work)) {
#ifdef _WIN32
    handle_ = CreateThread(nullptr, 0, run, this, 0, nullptr);
#else
    thread_ = std::thread(work_);
#endif
  }
  ~WorkerThread() { join(); }
  WorkerThread(const WorkerThread &) = delete;
  WorkerThread &operator=(const WorkerThread &) = delete;

  void join() {
#ifdef _WIN32
    if (handle_ != nullptr) {
      WaitForSingleObject(handle_, INFINITE);
      CloseHandle(handle_);
      handle_ = nullptr;
    }
#else
    if (thread_.joinable()) {
      thread_.join();
    }
#endif
  }

private:
  std::function<void()> work_;
#ifdef _WIN32
  static DWORD WINAPI run(void *self) {
    static_cast<WorkerThread *>(self)->work_();
    return 0;
  }
  HANDLE handle_ = nullptr;
#else
  std::thread thread_;
#endif
};

// Once open, lets every thread that waits at it on, for good.
class Gate {
public:
#ifdef _WIN32
  Gate() : event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~Gate() { CloseHandle(event_); }
  void open() { SetEvent(event_); }
  void wait() { WaitForSingleObject(event_, INFINITE); }
#else
  Gate() = default;
  void open() {
    const std::lock_guard<std::mutex> hold(mutex_);
    open_ = true;
    opened_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(mutex_);
    opened_.wait(hold, [this] { return open_; });
  }
#endif
  Gate(const Gate &) = delete;
  Gate &operator=(const Gate &) = delete;

private:
#ifdef _WIN32
  HANDLE event_;
#else
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
#endif
};
