// Status value and failure reporting.
#include "VOVIDI01.h"
#include "host/host.h"
#include "link/library_state.h"

namespace vovidi {
LibraryState libraryState;
}

using vovidi::libraryState;

extern "C" {

int32_t VOVIDI_CALL SerOK(void) { return libraryState.status; }

void VOVIDI_CALL SerMessage(const char *text, const char *caption) {
  vovidi::host::showMessage(text, caption);
}

// The status changes only once the user has seen the box.
void VOVIDI_CALL SerCrash(const char *text, const char *caption) {
  SerMessage(text, caption);
  libraryState.status = 0;
}

} // extern "C"
