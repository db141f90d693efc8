// Opening and closing the port.
#include "VOVIDI01.h"
#include "host/host.h"
#include "link/library_state.h"
#include "link/line_settings.h"
#include "link/messages.h"

namespace host = vovidi::host;
using vovidi::libraryState;

extern "C" {

// Every step runs whatever the earlier ones gave. A device that did not open
// cannot take settings, so its failure is always followed by the settings
// box, as the platform itself would answer.
void VOVIDI_CALL SerOpen(const char *portName, const char *mode) {
  libraryState.port = host::openDevice(portName);
  if (!libraryState.port) {
    SerCrash(vovidi::messages::kCantOpen, portName);
  }

  const vovidi::LineSettings line =
      vovidi::lineSettingsFor(vovidi::isRtsCtsMode(mode));
  bool applied = false;
  if (libraryState.port) {
    host::DeviceSettings settings;
    host::readSettings(*libraryState.port, settings);
    applied = host::applySettings(*libraryState.port, settings, line);
  }
  libraryState.status = applied ? 1 : 0;
  if (!applied) {
    SerCrash(vovidi::messages::kBadParameters, portName);
  }

  // A device that refuses the time-outs still opened; the status stays.
  if (libraryState.port) {
    (void)host::setTimeouts(*libraryState.port, vovidi::kTimeouts);
  }
}

void VOVIDI_CALL SerClose(void) {
  bool released = false;
  if (libraryState.port) {
    released = host::closeDevice(*libraryState.port);
    libraryState.port.reset();
  }
  libraryState.status = released ? 1 : 0;
  if (!released) {
    SerCrash(vovidi::messages::kProblemClosing, "");
  }
}

} // extern "C"
