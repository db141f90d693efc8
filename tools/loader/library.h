// Reaching the library as any host program does: by name at run time.
#pragma once

#include <string>

#include "VOVIDI01.h"

struct LibraryFunctions {
  void(VOVIDI_CALL *SerOpen)(const char *, const char *);
  void(VOVIDI_CALL *SerClose)(void);
  void(VOVIDI_CALL *SerPut)(const char *);
  void(VOVIDI_CALL *SerGetChar)(char *, int32_t *);
  void(VOVIDI_CALL *SerGet)(char *, int32_t);
  void(VOVIDI_CALL *SerGetNum)(double *);
  int32_t(VOVIDI_CALL *SerOK)(void);
  void(VOVIDI_CALL *SerMessage)(const char *, const char *);
  void(VOVIDI_CALL *SerCrash)(const char *, const char *);
};

// Loads the library and resolves the nine names; on failure says why.
bool loadLibrary(const char *name, LibraryFunctions &functions,
                 std::string &error);

// Resolves the nine names with the platform's lookup of an export.
bool resolveFunctions(void *(*lookup)(const char *name),
                      LibraryFunctions &functions, std::string &error);

// Where the library shows real message boxes, every box this thread shows
// from here on is handed to the listener and dismissed at once, for runs
// that nobody watches. Where its boxes are lines on standard error already,
// this does nothing.
using BoxListener = void (*)(const char *caption, const char *text);
void dismissBoxes(BoxListener listener);

// The version record of the loaded library, as
// "<FILEVERSION> <PRODUCTVERSION> <FileDescription> <FileVersion>
// <ProductVersion> <OriginalFilename>", or an empty string where there is none.
std::string libraryVersion();
