// How the test host reaches the library: by name at run time, as any host
// program does, with the boxes it shows captured where the platform has them.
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

// From here on every box the library shows is dismissed at once and reported
// on standard output as "box VOVIDI01: <caption>: <text>". Where the library
// writes its boxes to standard error itself, this does nothing.
void captureBoxes();

// The version record of the loaded library, as
// "<FILEVERSION> <PRODUCTVERSION> <FileDescription> <FileVersion>
// <ProductVersion> <OriginalFilename>", or an empty string where there is none.
std::string versionRecord();
