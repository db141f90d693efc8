// The handle interface's instruments, and the devices the process holds.
#include "link/instrument_table.h"

#include <atomic>
#include <cctype>
#include <set>

#include "platform/process.h"

namespace vovidi {

namespace {

struct Slot {
  // The handle that reaches the instrument; 0 while none does.
  std::atomic<std::int32_t> handle{0};
  // Made the first time the slot is taken, and kept for the next handles
  // of the slot.
  std::atomic<Instrument *> instrument{nullptr};
  // From an open until its close has ended, whether the handle reaches
  // the instrument yet or still.
  bool taken = false;
};

// Made at load and never destroyed, so that the release at unload finds
// them whatever order the statics go in. Held only for an open's or a
// close's change, or a call that reads an instrument without its turn;
// never across a call's wait.
struct Table {
  platform::Lock lock;
  Slot slots[kInstrumentSlots];
  std::int32_t lastHandle = 0;
  std::set<std::string> heldDevices;
};
Table &table = *new Table;

Slot &slotOf(std::int32_t handle) {
  return table.slots[static_cast<std::uint32_t>(handle) % kInstrumentSlots];
}

// The slot's instrument in its state at load, or null when memory runs out.
Instrument *freshInstrument(Slot &slot) {
  Instrument *instrument = slot.instrument.load(std::memory_order_relaxed);
  if (instrument != nullptr) {
    instrument->reset();
    return instrument;
  }
  try {
    instrument = new Instrument;
  } catch (...) {
    return nullptr;
  }
  slot.instrument.store(instrument, std::memory_order_release);
  return instrument;
}

} // namespace

Instrument *addInstrument(std::string &why) {
  const platform::Holding holding(table.lock);
  // A released handle is not given again until the count has gone round,
  // so that a host's stale copy of it reaches nothing. A handle whose slot
  // is taken is passed over.
  std::int32_t handle = table.lastHandle;
  for (std::int32_t tried = 0; tried < kInstrumentSlots; ++tried) {
    handle = handle == INT32_MAX ? 1 : handle + 1;
    Slot &slot = slotOf(handle);
    if (slot.taken) {
      continue;
    }
    Instrument *instrument = freshInstrument(slot);
    if (instrument == nullptr) {
      why = "out of memory";
      return nullptr;
    }
    table.lastHandle = handle;
    instrument->handle = handle;
    slot.taken = true;
    return instrument;
  }
  why = "too many instruments open in this process";
  return nullptr;
}

void publishInstrument(Instrument &instrument) {
  const platform::Holding holding(table.lock);
  slotOf(instrument.handle)
      .handle.store(instrument.handle, std::memory_order_release);
}

void freeInstrument(Instrument &instrument) {
  const platform::Holding holding(table.lock);
  Slot &slot = slotOf(instrument.handle);
  slot.handle.store(0, std::memory_order_release);
  slot.taken = false;
}

Instrument *takeTurnOfInstrument(std::int32_t handle) {
  if (handle <= 0) {
    return nullptr;
  }
  Slot &slot = slotOf(handle);
  if (slot.handle.load(std::memory_order_acquire) != handle) {
    return nullptr;
  }
  Instrument *const instrument =
      slot.instrument.load(std::memory_order_acquire);
  instrument->turn.take();
  // Another thread may have closed it while this one waited for the turn,
  // and the slot have gone to another handle since.
  if (slot.handle.load(std::memory_order_acquire) != handle) {
    instrument->turn.giveBack();
    return nullptr;
  }
  return instrument;
}

Instrument *retireInstrument(std::int32_t handle) {
  const platform::Holding holding(table.lock);
  if (handle <= 0) {
    return nullptr;
  }
  Slot &slot = slotOf(handle);
  if (slot.handle.load(std::memory_order_relaxed) != handle) {
    return nullptr;
  }
  slot.handle.store(0, std::memory_order_release);
  return slot.instrument.load(std::memory_order_relaxed);
}

void retireAllInstruments(void (*release)(Instrument &)) {
  const platform::Holding holding(table.lock);
  for (Slot &slot : table.slots) {
    if (slot.handle.load(std::memory_order_relaxed) != 0) {
      slot.handle.store(0, std::memory_order_release);
      release(*slot.instrument.load(std::memory_order_relaxed));
    }
  }
}

ListedInstrument::ListedInstrument(std::int32_t handle) : instrument_(nullptr) {
  table.lock.take();
  if (handle > 0) {
    Slot &slot = slotOf(handle);
    if (slot.handle.load(std::memory_order_relaxed) == handle) {
      instrument_ = slot.instrument.load(std::memory_order_relaxed);
    }
  }
}

ListedInstrument::~ListedInstrument() { table.lock.giveBack(); }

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

} // namespace vovidi
