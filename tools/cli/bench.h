// The logger's bench: each instrument opened with its own line, its setup
// sent, its queries read on its own thread by the logger, and each closed.
#pragma once

#include "tools/cli/options.h"
#include "tools/loader/library.h"

namespace vovidi::cli {

// Runs the whole log; false when a path, an open or a setup stopped it
// before its first round, or when a round did not give every query its
// numbers, each failure said on standard error.
bool logBench(const InstrumentFunctions &library, const Options &options);

} // namespace vovidi::cli
