// Every text the library shows.
#pragma once

namespace vovidi::messages {

// Fixed failure texts, some of which SerOpen and SerClose hand to fail and settle; being inline,
// each is one array shared by every source that includes it.
inline constexpr char kCantOpen[] = "Can't open comm port";
inline constexpr char kBadParameters[] = "Bad parameters for port";
inline constexpr char kProblemClosing[] = "Problem closing serial port";
inline constexpr char kProblemWriting[] = "Problem writing to serial port";
inline constexpr char kTimedOut[] = "Timed out waiting for serial input";
inline constexpr char kProblemConverting[] =
    "Problem converting string to number";

} // namespace vovidi::messages
