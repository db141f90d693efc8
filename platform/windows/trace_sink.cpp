// What the trace asks of Windows besides its file, its variables and the
// clocks: the process.
#include <windows.h>

#include "platform/trace_sink.h"

namespace vovidi::platform {

std::uint32_t processId() { return GetCurrentProcessId(); }

} // namespace vovidi::platform
