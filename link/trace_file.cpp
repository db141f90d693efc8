// The trace's file: the variables, the file opened, its size bound and
// renaming, and the one report of a file given up.
#include "link/trace_file.h"

#include <charconv>

#include "link/trace_line.h"
#include "platform/environment.h"
#include "platform/trace_sink.h"

namespace vovidi::trace {

namespace {

constexpr const char *kFileVariable = "VOVIDI01_TRACE";
constexpr const char *kSizeBoundVariable = "VOVIDI01_TRACE_MAX";

// The file while lines go to it. Made only when the variable names a file,
// and never destroyed with the library's statics: the release at unload may
// run after them.
struct Writer {
  platform::TraceFile *file;
  std::string name;
  std::optional<std::uint64_t> sizeBound; // none for standard error
};
Writer *writer = nullptr;

bool settingRead = false;

// "-" and "stderr" are no file names, as many tools have it; "./stderr"
// is the file.
bool meansStandardError(const std::string &setting) {
  return setting == "-" || setting == "stderr";
}

// Given up, the file stays closed until the library is loaded anew.
void closeWriter() {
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

// What stopped a line, for the report of the file given up.
struct Failure {
  bool renaming; // to NAME.1, else writing
  std::string reason;
};

void giveUp(const Failure &failure) {
  const std::string name = writer->name;
  closeWriter();
  if (failure.renaming) {
    report("cannot rename", name + " to " + name + ".1", failure.reason);
  } else {
    report("cannot write", name, failure.reason);
  }
}

std::optional<Failure> appendLine(platform::TraceFile &file,
                                  const std::string &line,
                                  std::optional<std::uint64_t> bound) {
  std::uint64_t size = 0;
  std::string reason;
  if (!platform::beginTraceLine(file, size, reason)) {
    return Failure{false, reason};
  }
  std::optional<Failure> failure;
  if (bound && beginsNewFile(size, line.size(), *bound) &&
      !platform::beginNewTraceFile(file, size, reason)) {
    failure = Failure{true, reason};
  } else if (!platform::appendTraceLine(file, line, reason)) {
    failure = Failure{false, reason};
  }
  platform::endTraceLine(file);
  return failure;
}

std::uint64_t sizeBoundFromSetting() {
  const std::optional<std::string> setting =
      platform::environmentVariable(kSizeBoundVariable);
  if (!setting || setting->empty()) {
    return kDefaultSizeBound;
  }
  if (const std::optional<std::uint64_t> bound = parseSizeBound(*setting)) {
    return *bound;
  }
  platform::reportTraceProblem(
      std::string("VOVIDI01 trace: ") + kSizeBoundVariable + "=\"" +
      escaped(*setting) +
      "\" is not a whole number of bytes above 0; the trace keeps to " +
      std::to_string(kDefaultSizeBound) + " bytes a file");
  return kDefaultSizeBound;
}

void openFromSetting() noexcept {
  settingRead = true;
  try {
    const std::optional<std::string> setting =
        platform::environmentVariable(kFileVariable);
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
    writer = new Writer{file, *setting, std::nullopt};
    if (!toStandardError) {
      writer->sizeBound = sizeBoundFromSetting();
    }
  } catch (...) {
    giveUpFileForMemory();
  }
}

} // namespace

std::optional<std::uint64_t> parseSizeBound(std::string_view setting) {
  std::uint64_t bound = 0;
  const char *end = setting.data() + setting.size();
  // Digits only: from_chars takes no sign, space or base for an unsigned.
  const std::from_chars_result read =
      std::from_chars(setting.data(), end, bound);
  if (read.ec != std::errc() || read.ptr != end || bound == 0) {
    return std::nullopt;
  }
  return bound;
}

bool beginsNewFile(std::uint64_t size, std::size_t lineLength,
                   std::uint64_t bound) {
  return size > 0 && (size >= bound || lineLength > bound - size);
}

bool hasFile() noexcept {
  if (!settingRead) {
    openFromSetting();
  }
  return writer != nullptr;
}

bool writeLine(const std::string &line) noexcept {
  if (writer == nullptr) {
    return false;
  }
  try {
    if (const std::optional<Failure> failure =
            appendLine(*writer->file, line, writer->sizeBound)) {
      giveUp(*failure);
      return false;
    }
    return true;
  } catch (...) {
    giveUpFileForMemory();
    return false;
  }
}

void giveUpFileForMemory() noexcept {
  try {
    giveUp("cannot go on with", "out of memory");
  } catch (...) {
    closeWriter();
  }
}

void closeFile() {
  closeWriter();
  settingRead = false;
}

} // namespace vovidi::trace
