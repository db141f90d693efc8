// Opening and closing the port.
#include "VOVIDI01.h"
#include "host/platform.h"
#include "link/library_state.h"
#include "link/messages.h"

namespace platform = vovidi::platform;
using vovidi::libraryState;
using vovidi::orEmpty;

namespace {

// Only the first byte of the mode string counts.
bool isRtsCtsMode(const char *mode) { return mode[0] == 'r' || mode[0] == 'R'; }

} // namespace

extern "C" {

// Every step runs whatever the earlier ones gave. A device that did not open
// cannot take settings, so its failure is always followed by the settings
// box, as the platform itself would answer. An open device is not closed
// first: its handle stays with the process, as the host asked for none of it.
void VOVIDI_CALL SerOpen(const char *portName, const char *mode) {
  const char *name = orEmpty(portName);
  libraryState.port = platform::openDevice(name);
  if (libraryState.port == nullptr) {
    SerCrash(vovidi::messages::kCantOpen, name);
  }
  const bool configured = libraryState.port != nullptr &&
                          platform::configureDevice(
                              *libraryState.port, isRtsCtsMode(orEmpty(mode)));
  vovidi::settle(configured, vovidi::messages::kBadParameters, name);
}

void VOVIDI_CALL SerClose(void) {
  bool released = false;
  if (libraryState.port != nullptr) {
    released = platform::closeDevice(libraryState.port);
    libraryState.port = nullptr;
  }
  vovidi::settle(released, vovidi::messages::kProblemClosing);
}

} // extern "C"
