#include "tests/support/host_process.h"

#include <csignal>
#include <cstring>
#include <dirent.h>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace {

bool startsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Wine's loader, when it cannot map a program as the image of its process,
// hands the program to start.exe, which then says only this on the
// program's output. Seen now and then on a heavily loaded machine, when a
// host starts while others are ending. The program itself never ran, so a
// start repeated for it repeats no check; each repetition is reported.
constexpr char kWineCouldNotStart[] = "Application could not be started";
constexpr int kStartAttempts = 3;

} // namespace

HostProcess::HostProcess(const std::vector<std::string> &command,
                         const std::vector<std::string> &environment) {
  for (int attempt = 1;; ++attempt) {
    process_ = std::make_unique<ChildProcess>(command, environment);
    const auto line = process_->readLine(120'000);
    if (line == protocol::kReady) {
      return;
    }
    std::vector<std::string> boxes;
    collectErrorOutput(boxes);
    const std::string said = "'" + line.value_or("") + "' " + otherOutput_;
    if (!line || !startsWith(*line, kWineCouldNotStart) ||
        attempt == kStartAttempts) {
      throw std::runtime_error("test host did not start: " + said);
    }
    std::cerr << "test host started again (attempt " << attempt + 1
              << "), Wine could not start it: " << said << std::endl;
    process_->stop(SIGKILL, 10'000);
    errorBuffer_.clear();
    otherOutput_.clear();
  }
}

HostProcess::~HostProcess() {
  try {
    process_->write(std::string(protocol::kQuit) + "\n");
  } catch (const std::exception &) {
    // It has stopped already; stop() below reaps it.
  }
  process_->stop(0, 10'000);
}

std::size_t HostProcess::openDescriptors() const {
  std::size_t count = 0;
  DIR *folder = opendir(("/proc/" + std::to_string(pid()) + "/fd").c_str());
  if (folder == nullptr) {
    return 0;
  }
  while (readdir(folder) != nullptr) {
    ++count;
  }
  closedir(folder);
  return count;
}

void HostProcess::collectErrorOutput(std::vector<std::string> &boxes) {
  errorBuffer_ += process_->takeErrors();
  std::size_t end = 0;
  while ((end = errorBuffer_.find('\n')) != std::string::npos) {
    const std::string line = errorBuffer_.substr(0, end);
    errorBuffer_.erase(0, end + 1);
    if (startsWith(line, protocol::kBoxPrefix)) {
      boxes.push_back(line);
    } else {
      otherOutput_ += line + "\n";
    }
  }
}

Reply HostProcess::call(const std::string &line, int timeoutSeconds) {
  process_->write(line + "\n");
  Reply reply;
  std::optional<std::string> answer;
  while ((answer = process_->readLine(timeoutSeconds * 1000)) &&
         (startsWith(*answer, protocol::kBox) ||
          startsWith(*answer, protocol::kTimed))) {
    if (startsWith(*answer, protocol::kTimed)) {
      std::istringstream(answer->substr(std::strlen(protocol::kTimed))) >>
          reply.waited >> reply.late;
    } else {
      reply.boxes.push_back(answer->substr(std::strlen(protocol::kBox)));
    }
  }
  collectErrorOutput(reply.boxes);
  if (!answer) {
    throw std::runtime_error("no answer to '" + line.substr(0, 80) + "' " +
                             otherOutput_);
  }
  if (!startsWith(*answer, protocol::kDone)) {
    throw std::runtime_error("test host said: " + *answer);
  }
  std::istringstream words(answer->substr(std::strlen(protocol::kDone)));
  words >> reply.status;
  std::string word;
  while (words >> word) {
    reply.results.push_back(word);
  }
  return reply;
}
