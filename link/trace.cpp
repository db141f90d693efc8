// The recorder of every call's line, and the file the lines go to: opened
// from the variable at the first call, given up after one report.
#include "link/trace.h"

#include <cstring>
#include <optional>

#include "link/library_state.h"
#include "link/trace_file.h"

namespace vovidi::trace {

Record *recording = nullptr;

namespace {

// Lines go to this file while the trace is written. Made only when the
// variable names a file, and never destroyed with the library's statics:
// the release at unload may run after them.
struct Writer {
  platform::TraceFile *file;
  std::string name;
  std::optional<std::uint64_t> sizeBound; // none for standard error
  Record record;
  std::string line; // kept from one line to the next
};
Writer *writer = nullptr;

bool settingRead = false;
// Calls within a call: a host that calls again from a box shown within
// one.
int depth = 0;

// "-" and "stderr" are no file names, as many tools have it; "./stderr"
// is the file.
bool meansStandardError(const std::string &setting) {
  return setting == "-" || setting == "stderr";
}

void closeWriter() {
  recording = nullptr;
  if (writer != nullptr) {
    platform::closeTraceFile(writer->file);
    delete writer;
    writer = nullptr;
  }
}

void report(const char *what, const std::string &name,
            const std::string &reason) noexcept {
  try {
    platform::reportTraceProblem(std::string("VOVIDI01 trace: ") + what + " " +
                                 name + ": " + reason +
                                 "; the trace is given up");
  } catch (...) {
    // Nothing is left to tell it with.
  }
}

void giveUp(const char *what, const std::string &reason) noexcept {
  const std::string name = writer != nullptr ? writer->name : "";
  closeWriter();
  report(what, name, reason);
}

void giveUp(const Failure &failure) {
  const std::string name = writer->name;
  closeWriter();
  if (failure.renaming) {
    report("cannot rename", name + " to " + name + ".1", failure.reason);
  } else {
    report("cannot write", name, failure.reason);
  }
}

// A bound that is no count of bytes is reported, and the default kept: a
// slip in it neither leaves the disk to fill nor loses the trace.
std::uint64_t sizeBoundFromSetting() {
  const std::optional<std::string> setting =
      platform::traceSetting("VOVIDI01_TRACE_MAX");
  if (!setting || setting->empty()) {
    return kDefaultSizeBound;
  }
  if (const std::optional<std::uint64_t> bound = parseSizeBound(*setting)) {
    return *bound;
  }
  platform::reportTraceProblem(
      "VOVIDI01 trace: VOVIDI01_TRACE_MAX=\"" + escaped(*setting) +
      "\" is not a whole number of bytes above 0; the trace keeps to " +
      std::to_string(kDefaultSizeBound) + " bytes a file");
  return kDefaultSizeBound;
}

void giveUpForMemory() noexcept {
  try {
    giveUp("cannot go on with", "out of memory");
  } catch (...) {
    closeWriter();
  }
}

void openFromSetting() noexcept {
  settingRead = true;
  try {
    const std::optional<std::string> setting =
        platform::traceSetting("VOVIDI01_TRACE");
    if (!setting || setting->empty()) {
      return;
    }
    const bool toStandardError = meansStandardError(*setting);
    std::string reason;
    platform::TraceFile *file =
        toStandardError ? platform::openStandardError(reason)
                        : platform::openTraceFile(setting->c_str(), reason);
    if (file == nullptr) {
      report("cannot open", *setting, reason);
      return;
    }
    writer = new Writer{file, *setting, std::nullopt, {}, {}};
    if (!toStandardError) {
      writer->sizeBound = sizeBoundFromSetting();
    }
  } catch (...) {
    giveUpForMemory();
  }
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

Call::Call(const char *function) {
  if (depth++ > 0) {
    return;
  }
  if (!settingRead) {
    openFromSetting();
  }
  if (writer == nullptr) {
    return;
  }
  Record &record = writer->record;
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
  --depth;
  if (!writesLine_ || recording == nullptr) {
    return;
  }
  recording = nullptr;
  try {
    const Stamp stamp{startedAt_, platform::processId(),
                      libraryState.status.load(),
                      platform::steadyMicroseconds() - startMicroseconds_};
    formatLine(writer->record, stamp, writer->line);
    if (const std::optional<Failure> failure =
            appendLine(*writer->file, writer->line, writer->sizeBound)) {
      giveUp(*failure);
    }
  } catch (...) {
    giveUpForMemory();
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
  closeWriter();
  settingRead = false;
}

} // namespace vovidi::trace
