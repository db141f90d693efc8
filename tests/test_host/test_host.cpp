// The test host: a host program for the end-to-end and the real-driver
// tests. It loads the library by name and runs one call per line of
// standard input, in the protocol that tests/test_host/protocol.h writes
// down.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <poll.h>
#endif

#include "platform/box_line.h"
#include "tests/test_host/protocol.h"
#include "tests/test_host/worker_thread.h"
#include "tools/loader/library.h"

// After the protocol, whose byte strings the Windows header would shadow.
#include "tests/test_host/box_watch.h"

namespace {

// Seconds on a clock that a calendar clock set meanwhile does not move:
// MinGW's steady_clock follows the calendar clock, so Windows reads the
// performance counter.
double monotonicSeconds() {
#ifdef _WIN32
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) /
         static_cast<double>(frequency.QuadPart);
#else
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
#endif
}

// When the call under way asked the system for its first box (making the
// window, laying it out and showing it is the system's time; the Linux
// library writes its boxes itself), or 0.
std::atomic<double> firstBoxAt{0.0};

void noteBoxAsked() {
  double none = 0.0;
  firstBoxAt.compare_exchange_strong(none, monotonicSeconds());
}

// The listener gets the caption first while boxLine takes the text first, and both are plain char
// pointers, so a swap would compile unnoticed. The flush sends the line on at once instead of
// leaving it in a pipe's buffer.
void reportBox(const char *caption, const char *text) {
  std::printf("%s%s\n", protocol::kBox, vovidi::boxLine(text, caption).c_str());
  std::fflush(stdout);
}

// A plain sleep of seconds: one call of the system's own sleep for the
// whole of it, so that how late it ends is what the machine adds (a guest,
// an emulator, a loaded system) and nothing of how the library slices its
// waits. On Windows, Sleep takes whole milliseconds: the time is rounded up
// to one, so that it never ends early, and the lateness measured then holds
// up to a millisecond of that unit, which the library's own Sleep calls
// have too. Elsewhere a poll's time-out, to the microsecond.
void plainSleep(double seconds) {
#ifdef _WIN32
  Sleep(static_cast<DWORD>(std::ceil(seconds * 1000)));
#else
  const auto microseconds = static_cast<long long>(seconds * 1e6);
  const timespec timeout{static_cast<time_t>(microseconds / 1'000'000),
                         static_cast<long>(microseconds % 1'000'000 * 1000)};
  (void)ppoll(nullptr, 0, &timeout, nullptr);
#endif
}

// What the instrument of the threads test sends: "L", digits, "E". A line
// whose start arrived just before an open was discarded with the input of
// the port; its tail is still one of them.
bool isInstrumentLine(const std::string &line) {
  // Skips the leading L's, at most one, then wants digits up to the closing E. "L00012E" gives
  // digits 1 and the first other character at 6, its last index; the tail "12E" gives digits 0 and
  // passes, "LL1E" gives 2 and fails. An empty line does not count as foreign.
  const std::size_t digits = line.find_first_not_of("L");
  return line.empty() ||
         (line.size() >= 1 && line.back() == 'E' && digits <= 1 &&
          line.find_first_not_of("0123456789", digits) == line.size() - 1);
}

// Each thread shows its own boxes, which the host dismisses.
std::string callFromThreads(const LibraryFunctions &library, int seconds,
                            const std::string &port) {
  const std::time_t end = std::time(nullptr) + seconds;
  std::atomic<long> reads{0}, foreign{0}, puts{0}, opens{0}, polls{0},
      oddStatus{0};
  {
    // The end of this block destroys the four workers, and each destructor joins its thread, so
    // the counters are final when the results are put together.
    WorkerThread reader([&] {
      dismissBoxes(reportBox);
      std::vector<char> buffer(256);
      while (std::time(nullptr) < end) {
        library.SerGet(buffer.data(), static_cast<int32_t>(buffer.size()));
        ++reads;
        foreign += isInstrumentLine(buffer.data()) ? 0 : 1;
      }
    });
    WorkerThread writer([&] {
      dismissBoxes(reportBox);
      while (std::time(nullptr) < end) {
        library.SerPut("PING");
        ++puts;
      }
    });
    WorkerThread opener([&] {
      dismissBoxes(reportBox);
      for (long round = 0; std::time(nullptr) < end; ++round) {
        // Rounds 0, 5, 10 and so on close the port first; the others call SerOpen again with no
        // close from this thread between.
        if (round % 5 == 0) {
          library.SerClose();
        }
        library.SerOpen(port.c_str(), "x");
        ++opens;
      }
    });
    WorkerThread poller([&] {
      while (std::time(nullptr) < end) {
        const int32_t status = library.SerOK();
        oddStatus += status == 0 || status == 1 ? 0 : 1;
        ++polls;
      }
    });
  }
  return " " + std::to_string(reads) + " " + std::to_string(foreign) + " " +
         std::to_string(puts) + " " + std::to_string(opens) + " " +
         std::to_string(polls) + " " + std::to_string(oddStatus);
}

std::string pollWhileWaiting(const LibraryFunctions &library) {
  std::atomic<bool> waiting{false};
  WorkerThread waiter([&] {
    dismissBoxes(reportBox);
    char byte = 0;
    int32_t count = 0;
    waiting = true;
    library.SerGetChar(&byte, &count);
  });
  // The flag goes up just before SerGetChar is entered, so it proves only that the thread has
  // started; the wait of a second below covers the rest.
  while (!waiting) {
  }
  // Long enough for the waiter to be inside its wait.
  const auto settle =
      std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (std::chrono::steady_clock::now() < settle) {
  }
  const auto start = std::chrono::steady_clock::now();
  (void)library.SerOK();
  const auto took = std::chrono::steady_clock::now() - start;
  waiter.join();
  return " " + std::to_string(
                   std::chrono::duration_cast<std::chrono::microseconds>(took)
                       .count());
}

// Reads a line of any length: a command may carry megabytes of text.
bool readLine(std::string &line) {
  line.clear();
  int c = 0;
  while ((c = std::getchar()) != EOF && c != '\n') {
    line += static_cast<char>(c);
  }
  // A last line without its LF still counts; false comes only at the end of input with nothing
  // read. An empty line returns true.
  return c != EOF || !line.empty();
}

// SerGet's buffer sits between guard bytes that must survive the call.
std::string receiveLine(const LibraryFunctions &library, int32_t size) {
  constexpr std::size_t kGuard = 16;
  constexpr char kGuardByte = static_cast<char>(0xA5);
  const std::size_t usable = size > 0 ? static_cast<std::size_t>(size) : 0;
  // For size 4 this is 16 + 4 + 16 bytes. The usable part is filled with the guard byte too, so a
  // call that stores no terminator is found: strnlen then runs to the full size and the answer
  // says "open".
  std::vector<char> memory(kGuard + usable + kGuard, kGuardByte);
  char *buffer = memory.data() + kGuard;
  library.SerGet(buffer, size);
  bool guardsIntact = true;
  for (std::size_t i = 0; i < kGuard; ++i) {
    guardsIntact = guardsIntact && memory[i] == kGuardByte &&
                   memory[kGuard + usable + i] == kGuardByte;
  }
  const std::size_t length = usable > 0 ? strnlen(buffer, usable) : 0;
  const bool terminated = usable == 0 || length < usable;
  return hex(std::string_view(buffer, length)) +
         (terminated ? " terminated" : " open") +
         (guardsIntact ? " guards-intact" : " guards-broken");
}

// Line ends go into the hash but not into the stored count. The lines "AB" and "C" count 3 and are
// hashed as AB, LF, C, LF, so the same bytes split as "A" and "BC" feed the hash differently.
std::string drainLines(const LibraryFunctions &library, long lines,
                       int32_t size) {
  ByteHash hash;
  unsigned long long stored = 0;
  std::vector<char> buffer(static_cast<std::size_t>(size));
  for (long i = 0; i < lines; ++i) {
    library.SerGet(buffer.data(), size);
    const std::string_view line(buffer.data());
    hash.add(line);
    hash.add('\n');
    stored += line.size();
  }
  return " " + std::to_string(stored) + " " + hash.text();
}

// A string argument: hex bytes, or a null pointer.
class Argument {
public:
  // isNull_ is declared before bytes_ and so is set first, which the choice for bytes_ depends on.
  // A missing word gives an empty string, as "-" does; only "null" gives a null pointer.
  explicit Argument(const std::string &word)
      : isNull_(word == "null"), bytes_(isNull_ ? "" : unhex(word)) {}
  // The pointer lives as long as this object: in run, a temporary Argument lasts until the end of
  // the whole call statement.
  const char *get() const { return isNull_ ? nullptr : bytes_.c_str(); }

private:
  bool isNull_;
  std::string bytes_;
};

// The order matters: commands that work without a library come first and answer "-1" in SerOK's
// place, then an unloaded library ends the line with an error. The calls after that leave their
// results in one string, and SerOK is asked last for the status.
std::string run(LibraryFunctions &library, const char *libraryName,
                const std::string &line, bool watching) {
  std::istringstream words(line);
  std::string command, first, second;
  words >> command >> first >> second;
  std::string results;
  if (command == "unload") {
    unloadLibrary();
    library = LibraryFunctions{};
    return protocol::kDone + std::string("-1 unloaded");
  }
  if (command == "load") {
    std::string error;
    return loadLibrary(libraryName, library, error)
               ? protocol::kDone + std::string("-1 loaded")
               : "error " + error;
  }
  if (command == "setenv") {
    return setEnvironmentVariable(unhex(first).c_str(), unhex(second).c_str())
               ? protocol::kDone + std::string("-1 set")
               : "error setenv";
  }
  if (command == "holdboxes") {
    box_watch::holdEachBox(static_cast<unsigned>(std::stoul(first)),
                           static_cast<unsigned>(std::stoul(second)));
    return protocol::kDone + std::string("-1 held");
  }
  if (library.SerOK == nullptr) {
    return "error the library is not loaded";
  }
  if (command == "open") {
    library.SerOpen(Argument(first).get(), Argument(second).get());
  } else if (command == "close") {
    library.SerClose();
  } else if (command == "put") {
    library.SerPut(Argument(first).get());
  } else if (command == "message") {
    library.SerMessage(Argument(first).get(), Argument(second).get());
  } else if (command == "crash") {
    library.SerCrash(Argument(first).get(), Argument(second).get());
  } else if (command == "getchar") {
    const std::string initial = unhex(first);
    // Both variables start with known values, so a SerGetChar that stores nothing shows as count
    // -1 and the byte that was sent.
    char byte = initial.empty() ? '\0' : initial[0];
    int32_t count = -1;
    library.SerGetChar(&byte, &count);
    results =
        " " + std::to_string(count) + " " + hex(std::string_view(&byte, 1));
  } else if (command == "get") {
    results = " " + receiveLine(library, std::stoi(first));
  } else if (command == "getnum" && first == "null") {
    library.SerGetNum(nullptr);
  } else if (command == "getnum") {
    double value = -1.0;
    library.SerGetNum(&value);
    // The bit pattern shows the exact double, whatever decimal sign the current locale prints in
    // the text before it: 1.5 gives 3ff8000000000000.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char text[64];
    std::snprintf(text, sizeof text, " %.17g %016llx", value,
                  static_cast<unsigned long long>(bits));
    results = text;
  } else if (command == "version") {
    const std::string record = libraryVersion();
    results = " " + (record.empty() ? std::string("none") : record);
  } else if (command == "drain") {
    results = drainLines(library, std::stol(first), std::stoi(second));
  } else if (command == "threads") {
    results = callFromThreads(library, std::stoi(first), unhex(second));
  } else if (command == "okwhilewaiting") {
    results = pollWhileWaiting(library);
  } else if (command == "locale") {
    bool comma = false;
    for (const char *name :
         {"de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "German"}) {
      if (std::setlocale(LC_ALL, name) != nullptr) {
        comma = std::localeconv()->decimal_point[0] == ',';
        break;
      }
    }
    results = comma ? " comma" : " none";
  } else if (command != "ok") {
    return "error unknown command " + command;
  }
  if (watching) {
    results += box_watch::take();
  }
  return protocol::kDone + std::to_string(library.SerOK()) + results;
}

std::string runBeside(LibraryFunctions &library, const char *libraryName,
                      const std::string &line, bool watching) {
  const std::size_t space = line.find(' ');
  const double seconds = std::atof(line.substr(0, space).c_str());
  double sleptUntil = 0.0;
  std::string reply;
  double start = 0.0, end = 0.0;
  {
    // The sleep is timed from the call's start, as the call is: it starts
    // when that moment has been read, as the call does, and what delays
    // either on its way to its wait delays the other alike.
    Gate started;
    WorkerThread sleeper([&] {
      started.wait();
      plainSleep(seconds);
      sleptUntil = monotonicSeconds();
    });
    firstBoxAt = 0.0;
    start = monotonicSeconds();
    started.open();
    reply =
        run(library, libraryName,
            space == std::string::npos ? "" : line.substr(space + 1), watching);
    end = monotonicSeconds();
  }
  const double late = sleptUntil - start - seconds;
  if (firstBoxAt.load() != 0.0) {
    end = firstBoxAt.load();
  }
  char timed[64];
  std::snprintf(timed, sizeof timed, "%s%.6f %.6f\n", protocol::kTimed,
                end - start, late);
  return timed + reply;
}

} // namespace

int main(int argc, char **argv) {
  const bool watching = argc == 3 && std::strcmp(argv[2], "watch") == 0;
  if (argc != 2 && !watching) {
    std::fprintf(stderr, "usage: %s LIBRARY [watch]\n", argv[0]);
    return 2;
  }
  LibraryFunctions library{};
  std::string error;
  if (!loadLibrary(argv[1], library, error)) {
    std::printf("error %s\n", error.c_str());
    return 1;
  }
  if (watching) {
    box_watch::start(reportBox);
  } else if (!dismissBoxes(reportBox, noteBoxAsked)) {
    std::printf("error the library's requests for boxes cannot be seen\n");
    return 1;
  }
  std::printf("%s\n", protocol::kReady);
  std::fflush(stdout);
  std::string line;
  while (readLine(line) && line != protocol::kQuit) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    const std::string beside = protocol::kBeside;
    const std::string reply =
        line.compare(0, beside.size(), beside) == 0
            ? runBeside(library, argv[1], line.substr(beside.size()), watching)
            : run(library, argv[1], line, watching);
    std::printf("%s\n", reply.c_str());
    std::fflush(stdout);
  }
  return 0;
}
