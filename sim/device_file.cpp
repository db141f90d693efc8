/*
 * Decides from the name after `sim:` which reader gets the description. An empty name gives the
 * built-in multimeter; otherwise the part after the last '#' is split off as a resource, and the
 * ending of the rest chooses between a device file and a table. The whole file is read into memory
 * first, within a bound.
 */
#include "sim/device_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vovidi::sim {

namespace {

bool endsWith(const std::string &text, const std::string &end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::string fileText(const std::string &path) {
  const auto failure = [&path](int error) {
    return DescriptionError(
        path + ": cannot be read: " + std::strerror(error != 0 ? error : EIO));
  };
  errno = 0;
  std::FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    throw failure(errno);
  }
  std::string text;
  char chunk[4096];
  std::size_t n = 0;
  // Reading stops once the text has passed the bound, at most one chunk of 4096 bytes beyond it,
  // which is enough for the size check below to notice.
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 &&
         text.size() <= kLargestFile) {
    text.append(chunk, n);
  }
  // Taken before fclose, which may change errno.
  const int error = std::ferror(file) ? errno : 0;
  std::fclose(file);
  if (error != 0 || (text.empty() && errno != 0)) {
    throw failure(error != 0 ? error : errno);
  }
  if (text.size() > kLargestFile) {
    throw DescriptionError(path + ": larger than a device description "
                                  "can be (16 MiB)");
  }
  return text;
}

} // namespace

DeviceModel readDescription(const std::string &name,
                            std::vector<std::string> &warnings) {
  if (name.empty()) {
    return builtInMultimeter();
  }
  // The resource name follows the file's name after '#'.
  const auto hash = name.rfind('#');
  // Split at the last '#', so "a#b.yaml#ASRL1::INSTR" gives the path "a#b.yaml" and the resource
  // "ASRL1::INSTR".
  const std::string path =
      hash == std::string::npos ? name : name.substr(0, hash);
  const std::string resource =
      hash == std::string::npos ? "" : name.substr(hash + 1);
  // Only the comparison uses lower case, so METER.YAML counts as a device file; the file is opened
  // under the name as written.
  std::string lower = path;
  std::transform(
      lower.begin(), lower.end(), lower.begin(),
      [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (endsWith(lower, ".yaml") || endsWith(lower, ".yml")) {
    return readDeviceFile(fileText(path), path, resource);
  }
  if (!resource.empty()) {
    throw DescriptionError(path + ": a table has no resources (" + resource +
                           ")");
  }
  return readTable(fileText(name), name, warnings);
}

} // namespace vovidi::sim
