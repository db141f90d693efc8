// What the logger's threads share: a lock with a signal its holders wait
// for, and a thread that is joined when it goes. The Windows build's
// compilers have no std::thread and no std::mutex (their win32 thread
// model), so each platform gives its own.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vovidi::cli {

class Monitor {
public:
  Monitor();
  ~Monitor();
  Monitor(const Monitor &) = delete;
  Monitor &operator=(const Monitor &) = delete;

  void lock();
  void unlock();
  // With the lock held: lets it go until notified or `longest` has passed
  // (or sooner: a waiter looks again at what it waits for), then takes it
  // again.
  void wait(std::chrono::microseconds longest);
  void notifyAll();

private:
  struct State;
  std::unique_ptr<State> state_;
};

// The monitor's lock, held for as long as it is in scope.
class Held {
public:
  explicit Held(Monitor &monitor) : monitor_(monitor) { monitor_.lock(); }
  ~Held() { monitor_.unlock(); }
  Held(const Held &) = delete;
  Held &operator=(const Held &) = delete;

private:
  Monitor &monitor_;
};

// Runs body on a thread of its own from construction; the destructor
// waits for it to end.
class Thread {
public:
  explicit Thread(std::function<void()> body);
  ~Thread();
  Thread(const Thread &) = delete;
  Thread &operator=(const Thread &) = delete;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace vovidi::cli
