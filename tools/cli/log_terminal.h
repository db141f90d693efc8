// What the logger asks of the terminal it draws its progress and live chart
// on: whether a stream is one, whether it moves its cursor when told, and
// how wide it is.
#pragma once

#include <cstdio>

namespace vovidi::cli {

// Whether stream writes to a terminal (a console on Windows).
bool writesToTerminal(std::FILE *stream);

// Whether the terminal behind stream takes ANSI cursor moves and UTF-8,
// made so where it must be asked (a Windows console); false when it cannot.
bool takesCursorMoves(std::FILE *stream);

// The terminal's width in columns; 80 when it does not say.
int terminalColumns(std::FILE *stream);

} // namespace vovidi::cli
