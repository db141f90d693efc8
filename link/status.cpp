// Status value and failure reporting.
#include "link/status.h"

#include "VOVIDI01.h"
#include "link/boxes.h"
#include "link/exported_call.h"
#include "link/library_state.h"

namespace vovidi {

LibraryState libraryState;

void fail(const char *text, const char *caption) {
  trace::box(text, caption);
  boxes::show(text, caption);
  libraryState.status = 0;
}

void settle(bool succeeded, const char *failureText, const char *caption) {
  if (succeeded) {
    libraryState.status = 1;
  } else {
    fail(failureText, caption);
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
  vovidi::ExportedCall call("SerMessage");
  call.text("text", text).text("caption", caption);
  vovidi::trace::box(orEmpty(text), orEmpty(caption));
  vovidi::boxes::show(orEmpty(text), orEmpty(caption));
}

// The status changes only once the box is gone, however the policy has it
// go: the same status in every mode.
void VOVIDI_CALL SerCrash(const char *text, const char *caption) {
  vovidi::ExportedCall call("SerCrash");
  call.text("text", text).text("caption", caption);
  vovidi::fail(orEmpty(text), orEmpty(caption));
}

} // extern "C"
