/*
 * Fills a table of typed function pointers from the library's exports, looked up by name. Loading
 * goes from loadLibrary through loadFunctions, which opens the file and then hands libraryExport
 * to the resolveFunctions that fits the table. openLibraryFile and libraryExport are the
 * platform's part and share the loaded library between them, so the file has to be open before a
 * name is looked up. Failure comes back as false with the reason in error.
 */
#include "tools/loader/library.h"

namespace {

// Casts the address found to the type of the field it goes into, so the field's declaration
// decides how the function is called. A name not found leaves nullptr in the field; error is
// written only then.
template <typename Function>
bool resolve(void *(*lookup)(const char *), const char *name,
             Function &function, std::string &error) {
  function = reinterpret_cast<Function>(lookup(name));
  if (function == nullptr) {
    error = std::string("missing export ") + name;
  }
  return function != nullptr;
}

} // namespace

bool resolveFunctions(void *(*lookup)(const char *name), LibraryFunctions &f,
                      std::string &error) {
  // The && chain stops at the first missing name: error tells that one, and the fields after it
  // are not written. The table is fit for use only when the result is true.
  return resolve(lookup, "SerOpen", f.SerOpen, error) &&
         resolve(lookup, "SerClose", f.SerClose, error) &&
         resolve(lookup, "SerPut", f.SerPut, error) &&
         resolve(lookup, "SerGetChar", f.SerGetChar, error) &&
         resolve(lookup, "SerGet", f.SerGet, error) &&
         resolve(lookup, "SerGetNum", f.SerGetNum, error) &&
         resolve(lookup, "SerOK", f.SerOK, error) &&
         resolve(lookup, "SerMessage", f.SerMessage, error) &&
         resolve(lookup, "SerCrash", f.SerCrash, error);
}

bool resolveFunctions(void *(*lookup)(const char *name), InstrumentFunctions &f,
                      std::string &error) {
  // As with the nine names, a single missing export fails the whole set. A function added to
  // InstrumentFunctions needs its line here, or its pointer is never set.
  return resolve(lookup, "VdiOpen", f.VdiOpen, error) &&
         resolve(lookup, "VdiClose", f.VdiClose, error) &&
         resolve(lookup, "VdiPut", f.VdiPut, error) &&
         resolve(lookup, "VdiGetChar", f.VdiGetChar, error) &&
         resolve(lookup, "VdiGetLine", f.VdiGetLine, error) &&
         resolve(lookup, "VdiGetNum", f.VdiGetNum, error) &&
         resolve(lookup, "VdiRead", f.VdiRead, error) &&
         resolve(lookup, "VdiReadBlock", f.VdiReadBlock, error) &&
         resolve(lookup, "VdiStatus", f.VdiStatus, error) &&
         resolve(lookup, "VdiReason", f.VdiReason, error) &&
         resolve(lookup, "VdiSetWait", f.VdiSetWait, error) &&
         resolve(lookup, "VdiCancel", f.VdiCancel, error) &&
         resolve(lookup, "VdiVersion", f.VdiVersion, error) &&
         resolve(lookup, "VdiReadSome", f.VdiReadSome, error) &&
         resolve(lookup, "VdiSetDtr", f.VdiSetDtr, error) &&
         resolve(lookup, "VdiSetRts", f.VdiSetRts, error) &&
         resolve(lookup, "VdiBreak", f.VdiBreak, error) &&
         resolve(lookup, "VdiSetLine", f.VdiSetLine, error);
}

namespace {

// Either set of functions, loaded the same way.
template <typename Functions>
bool loadFunctions(const char *name, Functions &functions, std::string &error) {
  // The order matters, since libraryExport searches the library that openLibraryFile has just
  // loaded. The type of functions picks the resolveFunctions to call.
  return openLibraryFile(name, error) &&
         resolveFunctions(libraryExport, functions, error);
}

} // namespace

bool loadLibrary(const char *name, LibraryFunctions &functions,
                 std::string &error) {
  return loadFunctions(name, functions, error);
}

bool loadLibrary(const char *name, InstrumentFunctions &functions,
                 std::string &error) {
  return loadFunctions(name, functions, error);
}

bool loadInstrumentFunctions(InstrumentFunctions &functions,
                             std::string &error) {
  // Opens nothing, so a loadLibrary must have succeeded before; a program that loaded the nine
  // functions can add the handle interface this way.
  return resolveFunctions(libraryExport, functions, error);
}
