#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "tools/cli/interrupt.h"
#include "tools/cli/interrupt_state.h"

namespace vovidi::cli {

namespace {

// The library's cancel takes locks, which a signal handler must not: the
// handler hands the interrupt to a thread of its own through a pipe.
int wakeUp[2] = {-1, -1};
std::thread canceller;
void (*previousHandler)(int) = SIG_DFL;

constexpr char kCancel = 'c';
constexpr char kStop = 's';

void wakeCanceller() {
  const char cancel = kCancel;
  (void)!write(wakeUp[1], &cancel, 1);
}

extern "C" void cancelOnInterrupt(int) {
  if (readingInput) {
    std::signal(SIGINT, SIG_DFL);
    std::raise(SIGINT);
    return;
  }
  interruptedWait = 1;
  wakeCanceller();
}

extern "C" void cancelEachInterrupt(int) {
  interruptCount = interruptCount + 1;
  wakeCanceller();
}

// Each Ctrl-C cancels the wait under way, and is given again every few
// milliseconds while it is still due, so that a call begun just after it
// is cancelled too; the session's end stops it.
void cancelWhileDue(decltype(&::VdiCancel) cancel, std::int32_t handle,
                    bool (*stillDue)()) {
  pollfd woken{wakeUp[0], POLLIN, 0};
  for (;;) {
    char what = 0;
    if (read(wakeUp[0], &what, 1) != 1 || what != kCancel) {
      return;
    }
    do {
      cancel(handle);
      if (poll(&woken, 1, kCancelAgainMilliseconds) > 0 &&
          (read(wakeUp[0], &what, 1) != 1 || what == kStop)) {
        return;
      }
    } while (stillDue());
  }
}

// The thread inherits a mask that keeps Ctrl-C for the others, whose calls
// it cuts short; its own reads are never cut short.
template <typename Run> void startCanceller(void (*handler)(int), Run run) {
  if (pipe(wakeUp) != 0) {
    return; // Ctrl-C then ends vovidi at once, as it always could.
  }
  sigset_t interrupt;
  sigemptyset(&interrupt);
  sigaddset(&interrupt, SIGINT);
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &interrupt, &before);
  canceller = std::thread(run);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  previousHandler = std::signal(SIGINT, handler);
}

void stopCanceller() {
  if (!canceller.joinable()) {
    return;
  }
  std::signal(SIGINT, previousHandler);
  const char stop = kStop;
  (void)!write(wakeUp[1], &stop, 1);
  canceller.join();
  close(wakeUp[0]);
  close(wakeUp[1]);
}

} // namespace

CancelOnInterrupt::CancelOnInterrupt(const InstrumentFunctions &library,
                                     std::int32_t handle) {
  interruptedWait = 0;
  // A further Ctrl-C changes nothing: the session ends.
  startCanceller(cancelOnInterrupt, [cancel = library.VdiCancel, handle] {
    cancelWhileDue(cancel, handle, [] { return true; });
  });
}

CancelOnInterrupt::~CancelOnInterrupt() { stopCanceller(); }

CancelEachInterrupt::CancelEachInterrupt(const InstrumentFunctions &library,
                                         std::int32_t handle)
    : seen_(interruptCount) {
  interruptsSeen = seen_;
  // Due until the terminal has seen it: the session goes on after it.
  startCanceller(cancelEachInterrupt, [cancel = library.VdiCancel, handle] {
    cancelWhileDue(cancel, handle,
                   [] { return interruptsSeen != interruptCount; });
  });
}

CancelEachInterrupt::~CancelEachInterrupt() { stopCanceller(); }

} // namespace vovidi::cli
