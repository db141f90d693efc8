// The version of the Linux library, carried as an ELF note: `readelf -n
// libVOVIDI01.so.1` shows it without loading the library, and a program that
// has loaded it finds it mapped with the library (tools/loader), so nobody
// needs to open a port to learn it, and the library still exports nothing but
// its nine functions.
#include <cstddef>
#include <cstdint>

#include "platform/linux/version_note.h"

namespace {

constexpr std::size_t padded(std::size_t size) { return (size + 3) & ~3u; }

constexpr char kVersion[] = VOVIDI_VERSION;

// The layout of an ELF note: sizes, type, then owner and description, each
// padded to four bytes.
struct VersionNote {
  std::uint32_t ownerSize;
  std::uint32_t versionSize;
  std::uint32_t type;
  char owner[padded(sizeof vovidi::kVersionNoteOwner)];
  char version[padded(sizeof kVersion)];
};

[[gnu::section(".note.VOVIDI01.version"), gnu::used,
  gnu::aligned(4)]] const VersionNote versionNote = {
    sizeof vovidi::kVersionNoteOwner, sizeof kVersion, vovidi::kVersionNoteType,
    "VOVIDI01", VOVIDI_VERSION};

} // namespace
