// Reaching the library as any host program does: by name at run time.
#pragma once

#include <string>

#include "VOVIDI01.h"
#include "VOVIDI01_instruments.h"

// The nine functions, typed from their declarations in VOVIDI01.h.
struct LibraryFunctions {
  decltype(&::SerOpen) SerOpen;
  decltype(&::SerClose) SerClose;
  decltype(&::SerPut) SerPut;
  decltype(&::SerGetChar) SerGetChar;
  decltype(&::SerGet) SerGet;
  decltype(&::SerGetNum) SerGetNum;
  decltype(&::SerOK) SerOK;
  decltype(&::SerMessage) SerMessage;
  decltype(&::SerCrash) SerCrash;
};

// The handle interface, typed from its declarations in
// VOVIDI01_instruments.h.
struct InstrumentFunctions {
  decltype(&::VdiOpen) VdiOpen;
  decltype(&::VdiClose) VdiClose;
  decltype(&::VdiPut) VdiPut;
  decltype(&::VdiGetChar) VdiGetChar;
  decltype(&::VdiGetLine) VdiGetLine;
  decltype(&::VdiGetNum) VdiGetNum;
  decltype(&::VdiRead) VdiRead;
  decltype(&::VdiReadBlock) VdiReadBlock;
  decltype(&::VdiStatus) VdiStatus;
  decltype(&::VdiReason) VdiReason;
  decltype(&::VdiSetWait) VdiSetWait;
  decltype(&::VdiCancel) VdiCancel;
  decltype(&::VdiVersion) VdiVersion;
  decltype(&::VdiReadSome) VdiReadSome;
  decltype(&::VdiSetDtr) VdiSetDtr;
  decltype(&::VdiSetRts) VdiSetRts;
  decltype(&::VdiBreak) VdiBreak;
  decltype(&::VdiSetLine) VdiSetLine;
};

// The library's file name, as a host loads it by name: VOVIDI01.dll on
// Windows, libVOVIDI01.so.1 on Linux.
extern const char kLibraryFileName[];

// Where a load by that name looks after the program's own folder, for a
// message that says where the library was not found: "and in ../lib, then
// in LD_LIBRARY_PATH and the system's library folders".
extern const char kLibraryAlsoLookedIn[];

// Loads the library and resolves the nine names, or the handle interface's;
// on failure says why, in the system's words.
bool loadLibrary(const char *name, LibraryFunctions &functions,
                 std::string &error);
bool loadLibrary(const char *name, InstrumentFunctions &functions,
                 std::string &error);

// Loads the library's file, and finds an export in it, in the platform's
// way: what loadLibrary does, for each of its forms.
bool openLibraryFile(const char *name, std::string &error);
void *libraryExport(const char *name);

// Resolves the handle interface's names in the library loadLibrary loaded.
bool loadInstrumentFunctions(InstrumentFunctions &functions,
                             std::string &error);

// Unloads the library loadLibrary loaded, as LabVIEW does when its last VI
// that calls it closes; the functions must not be called after it.
void unloadLibrary();

// Resolves the nine names, and the handle interface's, with the
// platform's lookup of an export.
bool resolveFunctions(void *(*lookup)(const char *name),
                      LibraryFunctions &functions, std::string &error);
bool resolveFunctions(void *(*lookup)(const char *name),
                      InstrumentFunctions &functions, std::string &error);

// The variables that switch the library's trace on and say how it shows
// its boxes, and a way to set them for the library this process loads, as
// a VBA macro does: in the process's own environment, before the library's
// first call, which is when the library reads them.
inline constexpr char kTraceVariable[] = "VOVIDI01_TRACE";
inline constexpr char kBoxesVariable[] = "VOVIDI01_BOXES";
bool setEnvironmentVariable(const char *name, const char *value);

// The folder of the running program, where the library is looked for first.
std::string programFolder();

// The file the loaded library came from.
std::string libraryPath();

// Where the library shows real message boxes, every box this thread shows
// from here on is handed to the listener and dismissed at once, for runs
// that nobody watches. Where its boxes are lines on standard error already,
// this does nothing. onAsked, if given, hears of each box as the library
// asks the system for it, before the system makes its window: what the
// library's own time ends with (false if the library's request for boxes
// cannot be seen).
using BoxListener = void (*)(const char *caption, const char *text);
using BoxAskedListener = void (*)();
bool dismissBoxes(BoxListener listener, BoxAskedListener onAsked = nullptr);

// The version record of the loaded library, as
// "<FILEVERSION> <PRODUCTVERSION> <FileDescription> <FileVersion>
// <ProductVersion> <OriginalFilename>", or an empty string where there is none.
std::string libraryVersion();

#ifdef _WIN32
// The system's words for a Windows error code, without the line end and
// full stop it adds, and the code itself.
std::string systemMessage(unsigned long code);
#endif

// The version of the loaded library, such as "1.0.1.4": its file version
// on Windows, its version note on Linux; empty where there is none.
std::string libraryVersionNumber();
