// The recorder of every call's line: the record gathered while the call
// runs, formatted at its end and handed to the trace's file.
#include "link/trace.h"

#include <cstring>

#include "link/trace_file.h"
#include "platform/process.h"

namespace vovidi::trace {

thread_local Record *recording = nullptr;
std::atomic<bool> detail::noFile{false};

namespace {

// The record and its line while the file takes lines, kept from one call to
// the next of the same thread.
struct Recorder {
  Record record;
  std::string line;
};
thread_local Recorder *recorder = nullptr;

// Calls within a call: a host that calls again from a box shown within
// one.
thread_local int depth = 0;

// The file is one for the process: its opening at the first call, each
// line appended (and the file renamed at its bound) and its closing are
// one thread's at a time. Made at load and never destroyed, so that it is
// there for the release at unload whatever order the statics go in.
platform::Lock *const fileLock = new platform::Lock;

bool hasFileForThisThread() noexcept {
  if (detail::noFile.load(std::memory_order_acquire)) {
    return false;
  }
  const platform::Holding holding(*fileLock);
  const bool has = hasFile();
  if (!has) {
    detail::noFile = true;
  }
  return has;
}

bool writeLineForThisThread(const std::string &line) noexcept {
  const platform::Holding holding(*fileLock);
  return writeLine(line);
}

void dropRecorder() {
  recording = nullptr;
  delete recorder;
  recorder = nullptr;
}

void giveUpForMemory() noexcept {
  dropRecorder();
  const platform::Holding holding(*fileLock);
  giveUpFileForMemory();
}

// Every field and box is added here, or not at all: memory that runs out
// gives the trace up.
template <typename Add> void guarded(Add add) noexcept {
  try {
    add();
  } catch (...) {
    giveUpForMemory();
  }
}

void addField(std::vector<Field> &fields, const char *name, Field::Kind kind,
              std::string_view value, bool null = false) noexcept {
  guarded([&] {
    fields.push_back(Field{name, kind, std::string(value), null});
  });
}

} // namespace

void detail::add(const char *name, Field::Kind kind, std::string_view value) {
  addField(recording->results, name, kind, value);
}

void detail::add(const char *name, std::int64_t number) {
  add(name, Field::Kind::Word, NumberText(number).view());
}

void detail::add(const char *name, double number) {
  add(name, Field::Kind::Word, NumberText(number).view());
}

void detail::gather(const char *name, std::string_view bytes) {
  guarded([&] {
    std::vector<Field> &results = recording->results;
    if (results.empty() || std::strcmp(results.back().name, name) != 0) {
      results.push_back(Field{name, Field::Kind::Bytes, {}});
    }
    results.back().value.append(bytes);
  });
}

void detail::addBox(const char *text, const char *caption) {
  guarded([&] { recording->boxes.push_back(Box{text, caption}); });
}

Call::Call(const char *function, const std::atomic<std::int32_t> &status,
           std::int32_t instrument)
    : status_(status), instrument_(instrument) {
  if (detail::noFile.load(std::memory_order_relaxed)) {
    return;
  }
  countsDepth_ = true;
  if (depth++ > 0) {
    return;
  }
  if (!hasFileForThisThread()) {
    return;
  }
  if (recorder == nullptr) {
    try {
      recorder = new Recorder;
    } catch (...) {
      giveUpForMemory();
      return;
    }
  }
  Record &record = recorder->record;
  record.function = function;
  record.arguments.clear();
  record.results.clear();
  record.boxes.clear();
  startedAt_ = platform::localTime();
  startMicroseconds_ = platform::steadyMicroseconds();
  recording = &record;
  writesLine_ = true;
}

Call::~Call() {
  if (countsDepth_) {
    --depth;
  }
  if (!writesLine_ || recording == nullptr) {
    return;
  }
  recording = nullptr;
  try {
    const Stamp stamp{startedAt_, platform::processId(), instrument_,
                      status_.load(),
                      platform::steadyMicroseconds() - startMicroseconds_};
    formatLine(recorder->record, stamp, recorder->line);
  } catch (...) {
    giveUpForMemory();
    return;
  }
  if (!writeLineForThisThread(recorder->line)) {
    dropRecorder();
  }
}

Call &Call::text(const char *name, const char *value) {
  if (writesLine_ && recording != nullptr) {
    addField(recording->arguments, name, Field::Kind::Text,
             value != nullptr ? value : "", value == nullptr);
  }
  return *this;
}

Call &Call::number(const char *name, std::int64_t value) {
  if (writesLine_ && recording != nullptr) {
    addField(recording->arguments, name, Field::Kind::Word,
             NumberText(value).view());
  }
  return *this;
}

Call &Call::pointer(const char *name, const void *value) {
  if (writesLine_ && recording != nullptr && value == nullptr) {
    addField(recording->arguments, name, Field::Kind::Text, "", true);
  }
  return *this;
}

void stop() {
  dropRecorder();
  const platform::Holding holding(*fileLock);
  closeFile();
  detail::noFile = false;
}

} // namespace vovidi::trace
