#include "link/port.h"
#include "platform/process.h"
#include "tests/unit/link/link_test.h"

namespace {

using Calls = fake::Calls;

TEST_F(LinkTest, OpenConfiguresTheDeviceItOpened) {
  SerOpen("COM1", "x");
  EXPECT_EQ(platform().calls,
            (Calls{"open COM1", "configure 100 9600 8N1 dsr"}));
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
}

// The way a port's reads are taken goes with the port: a released one
// leaves the instrument reading as if it had none.
TEST_F(LinkTest, AReleasedPortLeavesNoReadsInSlicesBehind) {
  platform().inputWait = fake::InputWait::InTheRead;
  vovidi::Instrument instrument;
  instrument.handle = 1;
  ASSERT_TRUE(vovidi::openPort(instrument, "COM1", ""));
  EXPECT_TRUE(instrument.readsInSlices);
  EXPECT_TRUE(vovidi::closePort(instrument));
  EXPECT_FALSE(instrument.readsInSlices);
}

TEST_F(LinkTest, OnlyAnRAsFirstByteOfTheModeChoosesRtsCts) {
  struct Case {
    const char *mode;
    bool rtsCts;
  };
  for (const Case c : {Case{"R", true}, Case{"r", true}, Case{"rts", true},
                       Case{"x", false}, Case{"CTS", false}, Case{"", false},
                       Case{" r", false}, Case{nullptr, false}}) {
    SCOPED_TRACE(std::string("mode '") + (c.mode ? c.mode : "(null)") + "'");
    SetUp();
    SerOpen("COM1", c.mode);
    EXPECT_EQ(platform().calls.back(), c.rtsCts
                                           ? "configure 100 9600 8N1 dsr+cts"
                                           : "configure 100 9600 8N1 dsr");
    EXPECT_EQ(SerOK(), 1);
  }
}

TEST_F(LinkTest, OpeningAnAbsentNameShowsBothBoxesInOrder) {
  SerOpen("COM7", "x");
  EXPECT_EQ(boxes(), (Boxes{box("Can't open comm port", "COM7"),
                            box("Bad parameters for port", "COM7")}));
  EXPECT_EQ(SerOK(), 0);
  // Nothing was opened, so nothing is handed to the platform.
  EXPECT_EQ(platform().calls, Calls{"open COM7"});
}

// The name after "sim:" goes to the simulated instrument, never to a serial
// port; a description it cannot use fails as an absent port does.
TEST_F(LinkTest, ASimulatedPortThatCannotBeHadFailsAsAnAbsentPort) {
  SerOpen("sim:meter.yaml#ASRL2::INSTR", "x");
  EXPECT_EQ(platform().calls, Calls{"open simulated meter.yaml#ASRL2::INSTR"});
  EXPECT_EQ(
      boxes(),
      (Boxes{box("Can't open comm port", "sim:meter.yaml#ASRL2::INSTR"),
             box("Bad parameters for port", "sim:meter.yaml#ASRL2::INSTR")}));
  EXPECT_EQ(SerOK(), 0);
  SerOpen("SIM:meter.yaml", "x");
  EXPECT_EQ(platform().calls.back(), "open SIM:meter.yaml");
}

// A network port's name is known by its kind and goes to the network, never
// to a serial port; one that does not connect fails as an absent port does.
// Its spelling in capitals is a serial port's name.
TEST_F(LinkTest, ANetworkPortThatDoesNotConnectFailsAsAnAbsentPort) {
  const struct {
    const char *name;
    Calls calls;
  } cases[] = {
      {"socket://127.0.0.1:5000", {"connect 127.0.0.1:5000"}},
      {"rfc2217://[::1]:2217", {"connect ::1:2217"}},
      {"socket://127.0.0.1:0", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SerOpen(c.name, "x");
    EXPECT_EQ(platform().calls, c.calls);
    EXPECT_EQ(boxes(), (Boxes{box("Can't open comm port", c.name),
                              box("Bad parameters for port", c.name)}));
    EXPECT_EQ(SerOK(), 0);
  }
  SerOpen("SOCKET://127.0.0.1:5000", "x");
  EXPECT_EQ(platform().calls.back(), "open SOCKET://127.0.0.1:5000");
}

TEST_F(LinkTest, ANullNameOpensAsTheEmptyNameAndCaptionsTheBoxesEmpty) {
  SerOpen(nullptr, nullptr);
  EXPECT_EQ(platform().calls, Calls{"open "});
  EXPECT_EQ(boxes(), (Boxes{box("Can't open comm port", ""),
                            box("Bad parameters for port", "")}));
  EXPECT_EQ(SerOK(), 0);
}

TEST_F(LinkTest, RefusedSettingsShowOnlyTheSettingsBoxAndKeepTheDevice) {
  platform().settingsRefused = true;
  SerOpen("COM1", "x");
  EXPECT_EQ(boxes(), Boxes{box("Bad parameters for port", "COM1")});
  EXPECT_EQ(SerOK(), 0);

  platform().boxes.clear();
  SerClose();
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
}

// A device that takes neither its settings nor the time-outs that bound
// every read and write would block a host that carries on after the box.
TEST_F(LinkTest, ADeviceThatTakesNeitherSettingsNorTimeOutsIsNotKept) {
  struct Case {
    const char *name;
    bool settingsRefused, timeoutsRefused;
    Calls calls;
    Boxes boxes;
    int32_t status;
  };
  const Case cases[] = {
      {"settings refused", true, false,
       Calls{"open COM1", "configure 100 9600 8N1 dsr"},
       Boxes{box("Bad parameters for port", "COM1")}, 0},
      {"time-outs refused", false, true,
       Calls{"open COM1", "configure 100 9600 8N1 dsr"}, Boxes{}, 1},
      {"neither taken", true, true,
       Calls{"open COM1", "configure 100 9600 8N1 dsr", "close 100"},
       Boxes{box("Bad parameters for port", "COM1")}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform().settingsRefused = c.settingsRefused;
    platform().timeoutsRefused = c.timeoutsRefused;
    SerOpen("COM1", "x");
    EXPECT_EQ(platform().calls, c.calls);
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(SerOK(), c.status);
  }
  // The device that took neither is gone: what follows fails as on a port
  // that is not open.
  platform().boxes.clear();
  SerPut("*IDN?");
  EXPECT_EQ(boxes(), Boxes{box("Problem writing to serial port")});
  EXPECT_EQ(platform().writeCalls, 0);
}

TEST_F(LinkTest, OpenAfterAFailureSetsTheStatusBackToOne) {
  SerOpen("COM7", "x");
  ASSERT_EQ(SerOK(), 0);
  SerOpen("COM1", "x");
  EXPECT_EQ(SerOK(), 1);
}

TEST_F(LinkTest, CloseReleasesTheOpenDevice) {
  openPort();
  SerClose();
  EXPECT_EQ(platform().calls, Calls{"close 100"});
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
}

TEST_F(LinkTest, CloseWithNoDeviceOpenNeverReachesThePlatform) {
  struct Case {
    const char *name;
    void (*before)();
  };
  const Case cases[] = {
      {"right after load", [] {}},
      {"after a failed open", [] { SerOpen("COM7", "x"); }},
      {"after a close",
       [] {
         SerOpen("COM1", "x");
         SerClose();
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fake::reset();
    vovidi::serInstrument.reset();
    c.before();
    platform().calls.clear();
    platform().boxes.clear();
    SerClose();
    EXPECT_EQ(boxes(), Boxes{box("Problem closing serial port", "")});
    EXPECT_EQ(SerOK(), 0);
    EXPECT_TRUE(platform().calls.empty());
  }
}

TEST_F(LinkTest, AFailedReleaseIsReported) {
  openPort();
  platform().closeFails = true;
  SerClose();
  EXPECT_EQ(boxes(), Boxes{box("Problem closing serial port", "")});
  EXPECT_EQ(SerOK(), 0);
}

// A macro stopped before its SerClose and run again opens its port again:
// the port still open is released first, showing nothing, and the status
// is the new open's.
TEST_F(LinkTest, OpenWithAPortOpenReleasesItQuietlyFirst) {
  struct Case {
    const char *name;
    const char *second;
    bool releaseFails;
    Calls calls;
    Boxes boxes;
    int32_t status;
  };
  const Case cases[] = {
      {"the same device",
       "COM1",
       false,
       Calls{"close 100", "open COM1", "configure 101 9600 8N1 dsr"},
       {},
       1},
      {"another device",
       "COM2",
       false,
       Calls{"close 100", "open COM2", "configure 101 9600 8N1 dsr"},
       {},
       1},
      {"a release that fails",
       "COM1",
       true,
       Calls{"close 100", "open COM1", "configure 101 9600 8N1 dsr"},
       {},
       1},
      {"an absent device", "COM7", false, Calls{"close 100", "open COM7"},
       Boxes{box("Can't open comm port", "COM7"),
             box("Bad parameters for port", "COM7")},
       0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    platform().presentDevices.insert("COM2");
    openPort();
    platform().closeFails = c.releaseFails;
    SerOpen(c.second, "x");
    EXPECT_EQ(platform().calls, c.calls);
    EXPECT_EQ(boxes(), c.boxes);
    EXPECT_EQ(SerOK(), c.status);
  }
}

TEST_F(LinkTest, CloseAfterASecondOpenReleasesTheSecondDevice) {
  openPort();
  SerOpen("COM1", "x");
  platform().calls.clear();
  SerClose();
  EXPECT_EQ(platform().calls, Calls{"close 101"});
  EXPECT_EQ(SerOK(), 1);
  EXPECT_TRUE(boxes().empty());
}

// LabVIEW closing its last VI, or a host unloading the library.
TEST_F(LinkTest, UnloadingReleasesAnOpenPortQuietlyAndForgetsTheState) {
  openPort();
  platform().arriveNow("ABCDEF\r");
  EXPECT_EQ(get(3), "AB");
  vovidi::releasePortAtUnload();
  EXPECT_EQ(platform().calls, Calls{"close 100"});
  EXPECT_TRUE(boxes().empty());
  EXPECT_EQ(SerOK(), 0);
  EXPECT_FALSE(vovidi::serInstrument.keptByte.has_value());
  EXPECT_FALSE(vovidi::serInstrument.insideLine);

  platform().calls.clear();
  vovidi::releasePortAtUnload();
  EXPECT_TRUE(platform().calls.empty()) << "nothing open, nothing released";
  SerClose();
  EXPECT_EQ(boxes(), Boxes{box("Problem closing serial port")});
}

} // namespace

namespace {

TEST_F(LinkTest, AModeWithSettingsReachesTheDeviceAsItsLine) {
  struct Case {
    const char *mode;
    const char *configured;
  };
  const Case cases[] = {
      {"x baud=115200 frame=8N1 handshake=none",
       "configure 100 115200 8N1 none"},
      {"x baud=19200 frame=7E1 handshake=xon", "configure 100 19200 7E1 xon"},
      {"x baud=300 frame=8N2", "configure 100 300 8N2 dsr"},
      {"baud=250000", "configure 100 250000 8N1 dsr"},
      {"R frame=5M1.5", "configure 100 9600 5M1.5 dsr+cts"},
      {"x handshake=cts frame=6O1", "configure 100 9600 6O1 cts"},
      {"x eol=lf wait=2", "configure 100 9600 8N1 dsr"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    SetUp();
    SerOpen("COM1", c.mode);
    EXPECT_EQ(platform().calls, (Calls{"open COM1", c.configured}));
    EXPECT_EQ(SerOK(), 1);
    EXPECT_TRUE(boxes().empty());
  }
}

// A mode that does not read opens nothing: only the settings box, captioned
// with the port's name, and why in the trace. A port still open is
// released first, as before any open.
TEST_F(LinkTest, AModeThatDoesNotReadOpensNothing) {
  struct Case {
    std::string mode;
    std::string reason;
  };
  const Case cases[] = {
      {"x baud=fast", "mode: bad value 'fast' for baud (50 to 4000000)"},
      {"x baudrate=9600", "mode: unknown key 'baudrate'"},
      {"x baud=9600 baud=19200", "mode: baud given twice"},
      {"baud=9600" + std::string(291, ' '), "mode: longer than 256 bytes"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    for (const bool openBefore : {false, true}) {
      SCOPED_TRACE(openBefore ? "a port open before" : "none open before");
      SetUp();
      platform().traceVariable = "trace.log";
      if (openBefore) {
        openPort();
      }
      SerOpen("COM1", c.mode.c_str());
      EXPECT_EQ(platform().calls, openBefore ? Calls{"close 100"} : Calls{});
      EXPECT_EQ(boxes(), Boxes{box("Bad parameters for port", "COM1")});
      EXPECT_EQ(SerOK(), 0);
      EXPECT_NE(platform().files["trace.log"].find(
                    "reason=\"" + vovidi::trace::escaped(c.reason) + "\""),
                std::string::npos)
          << platform().files["trace.log"];
      // Nothing is open: a write fails as on a port never opened.
      platform().boxes.clear();
      SerPut("*IDN?");
      EXPECT_EQ(platform().writeCalls, 0);
    }
  }
}

// A line the device refuses is today's refusal: the settings box, and the
// port kept or released as the device's waits allow.
TEST_F(LinkTest, ALineTheDeviceRefusesIsReportedAsRefusedSettings) {
  platform().settingsRefused = true;
  SerOpen("COM1", "x baud=250000");
  EXPECT_EQ(boxes(), Boxes{box("Bad parameters for port", "COM1")});
  EXPECT_EQ(SerOK(), 0);
  platform().boxes.clear();
  SerClose();
  EXPECT_EQ(SerOK(), 1);

  platform().timeoutsRefused = true;
  SerOpen("COM1", "x baud=250000");
  EXPECT_EQ(platform().calls.back(), "close 101");
  EXPECT_EQ(SerOK(), 0);
}

// The line taken is on the call's line of the trace, as a mode string.
TEST_F(LinkTest, TheTraceRecordsTheLineOfAModeWithSettings) {
  platform().traceVariable = "trace.log";
  SerOpen("COM1", "x baud=19200 frame=7E1 eol=lf");
  EXPECT_EQ(SerOK(), 1);
  EXPECT_NE(platform().files["trace.log"].find(
                "line=\"baud=19200 frame=7E1 eol=lf\""),
            std::string::npos)
      << platform().files["trace.log"];
}

} // namespace
