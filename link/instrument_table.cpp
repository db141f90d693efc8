// The handle interface's instruments, and the devices the process holds.
#include "link/instrument_table.h"

#include <cctype>
#include <map>
#include <set>

#include "platform/process.h"

namespace vovidi {

namespace {

// Made at load and never destroyed, so that the release at unload finds
// them whatever order the statics go in. Held only for a look-up or a
// change, never across a call's wait.
struct Table {
  platform::Lock lock;
  std::map<std::int32_t, std::shared_ptr<Instrument>> instruments;
  std::int32_t lastHandle = 0;
  std::set<std::string> heldDevices;
};
Table &table = *new Table;

} // namespace

std::shared_ptr<Instrument> addInstrument() {
  const platform::Holding holding(table.lock);
  try {
    auto instrument = std::make_shared<Instrument>();
    // A released handle is not given again until the count has gone round,
    // so that a host's stale copy of it reaches nothing.
    std::int32_t handle = table.lastHandle;
    do {
      handle = handle == INT32_MAX ? 1 : handle + 1;
    } while (table.instruments.count(handle) != 0);
    table.lastHandle = handle;
    instrument->handle = handle;
    table.instruments.emplace(handle, instrument);
    return instrument;
  } catch (...) {
    return nullptr;
  }
}

std::shared_ptr<Instrument> findInstrument(std::int32_t handle) {
  const platform::Holding holding(table.lock);
  const auto found = table.instruments.find(handle);
  return found != table.instruments.end() ? found->second : nullptr;
}

std::shared_ptr<Instrument> removeInstrument(std::int32_t handle) {
  const platform::Holding holding(table.lock);
  const auto found = table.instruments.find(handle);
  if (found == table.instruments.end()) {
    return nullptr;
  }
  std::shared_ptr<Instrument> instrument = std::move(found->second);
  table.instruments.erase(found);
  return instrument;
}

std::string heldDeviceName(const char *portName) {
  std::string name = portName != nullptr ? portName : "";
  if (name.rfind("\\\\.\\", 0) == 0) {
    name.erase(0, 4);
  }
  if (!name.empty() && name.front() != '/') {
    for (char &c : name) {
      c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  return name;
}

bool holdDevice(const std::string &name) {
  const platform::Holding holding(table.lock);
  try {
    return table.heldDevices.insert(name).second;
  } catch (...) {
    return false;
  }
}

void releaseDevice(const std::string &name) {
  const platform::Holding holding(table.lock);
  table.heldDevices.erase(name);
}

std::map<std::int32_t, std::shared_ptr<Instrument>> takeAllInstruments() {
  const platform::Holding holding(table.lock);
  return std::move(table.instruments);
}

} // namespace vovidi
