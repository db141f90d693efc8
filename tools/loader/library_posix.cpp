/*
 * Loads the library with dlopen and answers questions about the loaded copy, all through the one
 * handle kept here. The dynamic linker's link map gives its path and its load address; the address
 * then picks it out among the loaded objects, so that its version can be read from the ELF notes
 * in memory. Without a loaded library, the path and the version are empty.
 */
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include "platform/linux/version_note.h"
#include "tools/loader/library.h"

namespace {
// Set by openLibraryFile, and null again after a failed open or an unload.
void *library = nullptr;

link_map *loadedMap() {
  link_map *map = nullptr;
  if (library == nullptr || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0) {
    return nullptr;
  }
  return map;
}

// Passed through dl_iterate_phdr's void pointer: base goes in, version comes out.
struct NoteSearch {
  ElfW(Addr) base;
  std::string version;
};

// Rounds up to a multiple of 4, as the parts of a note are laid out: 9 gives 12, and 8 stays 8.
constexpr std::size_t padded(std::size_t size) { return (size + 3) & ~3u; }

// The library's notes are mapped with it: walk its note segments for ours.
int findVersionNote(dl_phdr_info *info, std::size_t, void *data) {
  auto *search = static_cast<NoteSearch *>(data);
  // Returning 0 lets dl_iterate_phdr go on to the next object; any other value ends the walk.
  if (info->dlpi_addr != search->base) {
    return 0;
  }
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr) &segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) {
      continue;
    }
    const char *at =
        reinterpret_cast<const char *>(info->dlpi_addr + segment.p_vaddr);
    const char *end = at + segment.p_memsz;
    while (at + sizeof(ElfW(Nhdr)) <= end) {
      const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(at);
      const char *owner = at + sizeof(ElfW(Nhdr));
      const char *description = owner + padded(note->n_namesz);
      if (note->n_type == vovidi::kVersionNoteType &&
          note->n_namesz == sizeof vovidi::kVersionNoteOwner &&
          std::memcmp(owner, vovidi::kVersionNoteOwner, note->n_namesz) == 0 &&
          description + note->n_descsz <= end) {
        // Stops at a NUL or at the description's size, whichever comes first, so the text need not
        // be terminated.
        search->version.assign(description,
                               strnlen(description, note->n_descsz));
        return 1;
      }
      at = description + padded(note->n_descsz);
    }
  }
  // This was the right object but it has no such note: end the walk with version still empty.
  return 1;
}
} // namespace

const char kLibraryFileName[] = "libVOVIDI01.so.1";
// Where an install puts the library beside the tools' folder.
const char kLibraryAlsoLookedIn[] =
    " and in ../lib, then in LD_LIBRARY_PATH and the system's library folders";

bool openLibraryFile(const char *name, std::string &error) {
  // RTLD_NOW makes an unresolved symbol fail here, with a message, and not at a later call.
  library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    error = dlerror();
  }
  return library != nullptr;
}

void *libraryExport(const char *name) { return dlsym(library, name); }

bool setEnvironmentVariable(const char *name, const char *value) {
  return setenv(name, value, 1) == 0;
}

void unloadLibrary() {
  if (library != nullptr) {
    (void)dlclose(library);
    library = nullptr;
  }
}

std::string programFolder() {
  // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
  char path[PATH_MAX] = {};
  if (readlink("/proc/self/exe", path, sizeof path - 1) <= 0) {
    return ".";
  }
  std::string folder(path);
  return folder.substr(0, folder.rfind('/'));
}

std::string libraryPath() {
  const link_map *map = loadedMap();
  char resolved[PATH_MAX];
  // Follows symbolic links, so the path is that of the real file behind the name loaded.
  if (map == nullptr || realpath(map->l_name, resolved) == nullptr) {
    return "";
  }
  return resolved;
}

bool dismissBoxes(BoxListener, BoxAskedListener) { return true; }

std::string libraryVersion() { return ""; }

std::string libraryVersionNumber() {
  const link_map *map = loadedMap();
  if (map == nullptr) {
    return "";
  }
  // l_addr and the dlpi_addr compared in findVersionNote are the same load address.
  NoteSearch search{map->l_addr, ""};
  dl_iterate_phdr(findVersionNote, &search);
  return search.version;
}
