// Status value and failure reporting.
#include "link/status.h"

#include <cstring>

#include "VOVIDI01.h"
#include "link/boxes.h"
#include "link/exported_call.h"
#include "link/messages.h"

namespace vovidi {

std::string_view reasonOfBox(const char *text) {
  struct Reason {
    const char *box;
    const char *reason;
  };
  static constexpr Reason kReasons[] = {
      {messages::kCantOpen, "cannot open the port"},
      {messages::kBadParameters, "the port refused its settings"},
      {messages::kProblemClosing, "no port is open"},
      {messages::kProblemWriting,
       "the line did not go out whole: the write failed, or the device took "
       "no byte within the wait"},
      {messages::kTimedOut, "timed out"},
      {messages::kProblemConverting, "no number"},
  };
  for (const Reason &known : kReasons) {
    if (std::strcmp(known.box, text) == 0) {
      return known.reason;
    }
  }
  return text;
}

void fail(Instrument &instrument, const char *text, const char *caption,
          std::string_view reason) {
  if (instrument.showsBoxes()) {
    trace::box(text, caption);
    boxes::show(text, caption);
  } else {
    const std::string_view said = reason.empty() ? reasonOfBox(text) : reason;
    trace::resultText("reason", said);
    instrument.setReason(said);
  }
  instrument.status = 0;
}

void settle(Instrument &instrument, bool succeeded, const char *failureText,
            const char *caption, std::string_view reason) {
  if (succeeded) {
    instrument.status = 1;
  } else {
    fail(instrument, failureText, caption, reason);
  }
}

} // namespace vovidi

using vovidi::orEmpty;
using vovidi::serInstrument;

extern "C" {

// Never waits for the turn: a thread may poll the status while another one
// waits for a byte.
int32_t VOVIDI_CALL SerOK(void) { return serInstrument.status.load(); }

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
  vovidi::fail(serInstrument, orEmpty(text), orEmpty(caption));
}

} // extern "C"
