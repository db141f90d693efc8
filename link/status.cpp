// Status value and failure reporting.
#include "VOVIDI01.h"
#include "host/platform.h"
#include "link/library_state.h"
#include "link/trace.h"

namespace vovidi {

LibraryState libraryState;

void settle(bool succeeded, const char *failureText, const char *caption) {
  if (succeeded) {
    libraryState.status = 1;
  } else {
    SerCrash(failureText, caption);
  }
}

} // namespace vovidi

using vovidi::libraryState;
using vovidi::orEmpty;

extern "C" {

// Never waits for the turn: a thread may poll the status while another one
// waits for a byte.
int32_t VOVIDI_CALL SerOK(void) { return libraryState.status.load(); }

void VOVIDI_CALL SerMessage(const char *text, const char *caption) {
  const vovidi::CallTurn turn;
  vovidi::trace::Call traced("SerMessage");
  traced.text("text", text).text("caption", caption);
  vovidi::trace::box(orEmpty(text), orEmpty(caption));
  vovidi::platform::showMessage(orEmpty(text), orEmpty(caption));
}

// The status changes only once the user has seen the box.
void VOVIDI_CALL SerCrash(const char *text, const char *caption) {
  const vovidi::CallTurn turn;
  vovidi::trace::Call traced("SerCrash");
  traced.text("text", text).text("caption", caption);
  SerMessage(text, caption);
  libraryState.status = 0;
}

} // extern "C"
