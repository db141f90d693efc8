// The monitor on POSIX threads. Its wait is timed on the monotonic clock
// through pthread_cond_timedwait, which every glibc the tools run on has:
// the standard library's own timed wait asks for a newer one
// (pthread_cond_clockwait, glibc 2.30).
#include <pthread.h>
#include <time.h>

#include <thread>

#include "tools/cli/monitor.h"

namespace vovidi::cli {

struct Monitor::State {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed;

  State() {
    pthread_condattr_t attributes;
    (void)pthread_condattr_init(&attributes);
    (void)pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    (void)pthread_cond_init(&changed, &attributes);
    (void)pthread_condattr_destroy(&attributes);
  }
  ~State() {
    (void)pthread_cond_destroy(&changed);
    (void)pthread_mutex_destroy(&mutex);
  }
  State(const State &) = delete;
  State &operator=(const State &) = delete;
};

Monitor::Monitor() : state_(std::make_unique<State>()) {}
Monitor::~Monitor() = default;

void Monitor::lock() { (void)pthread_mutex_lock(&state_->mutex); }
void Monitor::unlock() { (void)pthread_mutex_unlock(&state_->mutex); }

void Monitor::wait(std::chrono::microseconds longest) {
  timespec until{};
  (void)clock_gettime(CLOCK_MONOTONIC, &until);
  const long long nanoseconds =
      until.tv_nsec + static_cast<long long>(longest.count()) * 1000;
  until.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000);
  until.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  (void)pthread_cond_timedwait(&state_->changed, &state_->mutex, &until);
}

void Monitor::notifyAll() { (void)pthread_cond_broadcast(&state_->changed); }

struct Thread::State {
  std::thread thread;
};

Thread::Thread(std::function<void()> body) : state_(std::make_unique<State>()) {
  state_->thread = std::thread(std::move(body));
}

Thread::~Thread() { state_->thread.join(); }

} // namespace vovidi::cli
