// How the Linux library's version note is recognised: its owner and type.
#pragma once

namespace vovidi {
constexpr char kVersionNoteOwner[] = "VOVIDI01";
constexpr unsigned kVersionNoteType = 1;
} // namespace vovidi
