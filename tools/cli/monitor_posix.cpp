#include <condition_variable>
#include <mutex>
#include <thread>

#include "tools/cli/monitor.h"

namespace vovidi::cli {

struct Monitor::State {
  std::mutex mutex;
  std::condition_variable changed;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;

void Monitor::lock() { state_->mutex.lock(); }
void Monitor::unlock() { state_->mutex.unlock(); }

void Monitor::wait(std::chrono::microseconds longest) {
  // Adopted, not taken: the caller holds the lock and keeps it after.
  std::unique_lock<std::mutex> held(state_->mutex, std::adopt_lock);
  (void)state_->changed.wait_for(held, longest);
  held.release();
}

void Monitor::notifyAll() { state_->changed.notify_all(); }

struct Thread::State {
  std::thread thread;
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->thread = std::thread(std::move(body));
}

Thread::~Thread() { state_->thread.join(); }

} // namespace vovidi::cli
