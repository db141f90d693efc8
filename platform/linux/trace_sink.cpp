// What the trace asks of a Linux system besides its file, its variables
// and the clocks: the process.
#include <unistd.h>

#include "platform/trace_sink.h"

namespace vovidi::platform {

std::uint32_t processId() { return static_cast<std::uint32_t>(getpid()); }

} // namespace vovidi::platform
