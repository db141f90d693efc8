// Reading device descriptions, and why a bad one is refused.
#include <gtest/gtest.h>

#include "sim/device_file.h"
#include "tests/sim/sim_test.h"

namespace vovidi::sim {
namespace {

// An empty resource name takes the first device, and here ASRL1 leads to that same one, so only
// the ASRL2 lookup shows that the name is used at all.
TEST(DeviceFile, ChoosesTheDeviceByResourceElseTheFirst) {
  const std::string text = benchFile();
  EXPECT_EQ(readDeviceFile(text, "bench.yaml", "").name, "source");
  EXPECT_EQ(readDeviceFile(text, "bench.yaml", "ASRL1::INSTR").name, "source");
  const DeviceModel meter = readDeviceFile(text, "bench.yaml", "ASRL2::INSTR");
  EXPECT_EQ(meter.name, "meter");
  // The meter's two line ends differ, LF for commands and CR LF for replies, so a reader that
  // mixed them up would fail on these two lines.
  EXPECT_EQ(meter.inputEnd, "\n");
  EXPECT_EQ(meter.replyEnd, "\r\n");
  // The command error reply is optional; an absent one shows up as "none" in the failure message
  // instead of throwing.
  EXPECT_EQ(meter.errors.commandReply.value_or("none"), "ERROR");
}

// Channels are flattened into the same list as the device's own properties: each channel id gives
// one property, named with the id in brackets, after the device's own in the order of the file.
TEST(DeviceFile, ReadsEachChannelsPropertiesApart) {
  const DeviceModel source = readDeviceFile(benchFile(), "bench.yaml", "");
  std::vector<std::string> names;
  for (const Property &p : source.properties) {
    names.push_back(p.name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"frequency", "amplitude", "output",
                                             "name", "channel[1].voltage",
                                             "channel[2].voltage"}));
  // Index 5 is channel[2].voltage. Its getter text must already hold the channel's id, so a query
  // can be matched without knowing about channels.
  EXPECT_EQ(source.properties[5].getter->text, "VOLT2?");
}

// The "vovidi" key is taken at two levels, under a dialogue and under the device. Both set a delay
// here, 20 and 5, to show that neither overwrites the other while reading.
TEST(DeviceFile, ReadsThisLibrarysAdditions) {
  const DeviceModel device = readDeviceFile(R"(spec: "1.1"
devices:
  d:
    dialogues:
      - q: "MEAS?"
        r: "{:.3f}"
        vovidi:
          delay: 20
          fault: garble
          every: 3
          dsr_off: 500
          reading: {value: 2, noise: 0.01, sequence: [1, 2, 3]}
    vovidi:
      pace: false
      baud: 19200
      delay: 5
)",
                                            "x.yaml", "");
  EXPECT_FALSE(device.pace);
  EXPECT_EQ(device.baud, 19200u);
  EXPECT_EQ(device.delayMs, 5);
  const Dialogue &d = device.dialogues.at(0);
  // A dialogue's delay is optional, because "not given" must stay apart from a delay of 0; the -1
  // stands for "not given" in a failure.
  EXPECT_EQ(d.behaviour.delayMs.value_or(-1), 20);
  EXPECT_EQ(d.behaviour.fault, Fault::Garble);
  EXPECT_EQ(d.behaviour.every, 3u);
  EXPECT_EQ(d.behaviour.dsrOffMs, 500);
  EXPECT_EQ(d.reading.sequence, (std::vector<double>{1, 2, 3}));
}

// One description that must be refused. The name in "what" only labels the case in a failure.
struct Refused {
  const char *what;
  const char *text;
  const char *reason; // the whole "file:line: key: why" or its start
};

TEST(DeviceFile, RefusesABadFileNamingItsLineAndKey) {
  const Refused cases[] = {
      {"not YAML", "spec: \"1.1\"\ndevices: [a\n", "f.yaml:3: not YAML: "},
      {"no format version", "devices: {}\n", "f.yaml:1: missing key 'format'"},
      {"another spec", "spec: \"2.0\"\ndevices: {}\n",
       "f.yaml:1: spec: this reader takes format versions 1.0 and 1.1, not "
       "'2.0'"},
      {"unknown top key", "spec: \"1.1\"\ndevice: {}\n",
       "f.yaml:2: unknown key 'device'"},
      {"no device", "spec: \"1.1\"\ndevices: {}\n",
       "f.yaml:2: devices: no device"},
      {"unknown device key",
       "spec: \"1.1\"\ndevices:\n  d:\n    dialogue: []\n",
       "f.yaml:4: devices/d: unknown key 'dialogue'"},
      {"unknown limits key",
       "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      v:\n        "
       "default: 1\n"
       "        specs:\n          mni: 0\n",
       "f.yaml:8: devices/d/properties/v/specs: unknown key 'mni'"},
      {"impossible field",
       "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      v:\n        "
       "default: 1\n"
       "        getter:\n          q: \"V?\"\n          r: \"{:.2q}\"\n",
       "f.yaml:9: devices/d/properties/v/getter/r: unknown type 'q' in field "
       "{:.2q}"},
      {"setter without a field",
       "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      v:\n        "
       "default: 1\n"
       "        setter:\n          q: \"V\"\n",
       "f.yaml:8: devices/d/properties/v/setter/q: expected 1 field, found 0"},
      {"dialogue without q",
       "spec: \"1.1\"\ndevices:\n  d:\n    dialogues:\n      - r: x\n",
       "f.yaml:5: devices/d/dialogues/0: missing key 'q'"},
      {"dialogues not a list",
       "spec: \"1.1\"\ndevices:\n  d:\n    dialogues: x\n",
       "f.yaml:4: devices/d/dialogues: expected a list, found a value"},
      {"bad fault",
       "spec: \"1.1\"\ndevices:\n  d:\n    dialogues:\n      - q: A\n        "
       "vovidi:\n"
       "          fault: smoke\n",
       "f.yaml:7: devices/d/dialogues/0/vovidi/fault: expected one of none"},
      {"bad limits type",
       "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      v:\n        "
       "default: 1\n"
       "        specs: {type: double}\n",
       "f.yaml:7: devices/d/properties/v/specs/type: expected int, float or "
       "str"},
      {"unknown resource key",
       "spec: \"1.1\"\ndevices:\n  d: {}\nresources:\n  ASRL1::INSTR: {dev: "
       "d}\n",
       "f.yaml:5: resources/ASRL1::INSTR: unknown key 'dev'"},
      {"another file",
       "spec: \"1.1\"\ndevices:\n  d: {}\nresources:\n  ASRL1::INSTR:\n"
       "    device: d\n    filename: /etc/passwd\n",
       "f.yaml:7: resources/ASRL1::INSTR/filename: a device from another file"},
      {"default above its max",
       "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      v:\n        "
       "default: 45\n        specs: {min: 0, max: 30}\n",
       "f.yaml:6: devices/d/properties/v/default: the default 45 is outside "
       "the property's limits (min 0.0, max 30.0)"},
      {"default below its min",
       "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      v:\n        "
       "default: -0.5\n        specs: {min: 0}\n",
       "f.yaml:6: devices/d/properties/v/default: the default -0.5 is "
       "outside"},
      {"default not among the valid values",
       "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      v:\n        "
       "default: 2\n        specs: {valid: [0, 1], type: int}\n",
       "f.yaml:6: devices/d/properties/v/default: the default 2 is outside "
       "the property's limits (valid [0, 1], type int)"},
      {"default not of its type",
       "spec: \"1.1\"\ndevices:\n  d:\n    properties:\n      v:\n        "
       "default: 2.5\n        specs: {type: int}\n",
       "f.yaml:6: devices/d/properties/v/default: the default 2.5 is outside "
       "the property's limits (type int)"},
      {"channel default outside its limits",
       "spec: \"1.1\"\ndevices:\n  d:\n    channels:\n      ch:\n        "
       "ids: [1]\n        properties:\n          v:\n            default: "
       "9\n            specs: {max: 5}\n",
       "f.yaml:9: devices/d/channels/ch/properties/v/default: the default 9"},
      {"resource naming no device",
       "spec: \"1.1\"\ndevices:\n  psu: {}\nresources:\n  ASRL1::INSTR:\n"
       "    device: psu\n  ASRL2::INSTR:\n    device: pus\n",
       "f.yaml:8: resources/ASRL2::INSTR/device: names device 'pus', which "
       "'devices' does not have"},
      {"random field in a command",
       "spec: \"1.1\"\ndevices:\n  d:\n    dialogues:\n      - q: "
       "\"V {RANDOM(0, 1, 2)}\"\n",
       "f.yaml:5: devices/d/dialogues/0/q: a RANDOM field writes a reply"},
      {"format under both names",
       "format: \"1.1\"\nspec: \"1.1\"\ndevices: {}\n",
       "f.yaml:2: spec: key 'format' given twice (also as 'spec')"},
      {"key twice", "spec: \"1.1\"\nspec: \"1.0\"\ndevices: {}\n",
       "f.yaml:2: key 'spec' given twice"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    try {
      // The model is dropped, since only the exception matters. Another type of exception would
      // leave the loop and fail the whole test, with the later cases not run.
      readDeviceFile(c.text, "f.yaml", "");
      ADD_FAILURE() << "read";
    } catch (const DescriptionError &e) {
      // Searching backwards from position 0 can match only at the start, so this is a prefix test:
      // the file, line and key must be exact, while the end of a long message may be left out of
      // the table.
      EXPECT_EQ(std::string(e.what()).rfind(c.reason, 0), 0u) << e.what();
    }
  }
}

// Limits include their ends: 0 passes with min 0, and 30 passes with max 30. The refused cases
// above cover values beyond them, such as 45 with max 30.
TEST(DeviceFile, TakesADefaultOnTheEdgeOfItsLimits) {
  const DeviceModel device = readDeviceFile(R"(spec: "1.1"
devices:
  d:
    properties:
      low: {default: 0, specs: {min: 0, max: 30}}
      high: {default: 30, specs: {min: 0, max: 30, type: float}}
      word: {default: "on", specs: {valid: ["on", "off"], type: str}}
)",
                                            "f.yaml", "");
  // The check stops the test here, because the next line indexes into the list.
  ASSERT_EQ(device.properties.size(), 3u);
  // Index 1 is "high", the properties being in file order. Its default is expected as the integer
  // 30 that was written, although its limits say float.
  EXPECT_EQ(device.properties[1].initial, Value::ofInteger(30));
}

// A resource name that is given but not found is an error; it does not fall back to the first
// device as an empty name does.
TEST(DeviceFile, RefusesAResourceItDoesNotHave) {
  try {
    readDeviceFile(benchFile(), "bench.yaml", "ASRL9::INSTR");
    ADD_FAILURE() << "read";
  } catch (const DescriptionError &e) {
    // The message is searched for the text anywhere, not compared from its start, so the test does
    // not depend on the line at which the bench file has its resources.
    EXPECT_NE(
        std::string(e.what()).find("resources: no resource named ASRL9::INSTR"),
        std::string::npos)
        << e.what();
  }
}

TEST(DeviceFile, NamesAFileItCannotRead) {
  std::vector<std::string> warnings;
  try {
    // The part after '#' names the resource and the part before it the file. The expected message
    // holds only the path, so the two must be split before the file is opened.
    readDescription("/nonexistent/meter.yaml#ASRL1::INSTR", warnings);
    ADD_FAILURE() << "read";
  } catch (const DescriptionError &e) {
    // The whole message is compared, including the system's own wording for a file that does not
    // exist.
    EXPECT_EQ(
        std::string(e.what()),
        "/nonexistent/meter.yaml: cannot be read: No such file or directory");
  }
}

// A table has one command to a line, then a tab, then the reply. Replies are literal, unlike those
// of a device description.
TEST(DeviceFile, ReadsATableOfLiteralReplies) {
  std::vector<std::string> warnings;
  // The four lines are a comment, a command with a reply, a command with nothing after its tab,
  // and a repeat of the first command.
  const DeviceModel table = readTable(
      "# a comment\n*IDN?\tACME {x}\nRST\t\n*IDN?\tOTHER\n", "t.txt", warnings);
  // The comment and the repeat add no dialogue, which leaves two. The test stops here on another
  // count, since both are indexed below.
  ASSERT_EQ(table.dialogues.size(), 2u);
  // The reply is a template like others, but its braces are plain text: with no values given, {x}
  // comes out as it was written instead of failing as a field.
  EXPECT_EQ(formatTemplate(*table.dialogues[0].reply, {}).value_or(""),
            "ACME {x}");
  // Nothing after the tab means that the command is known and stays silent, which is not the same
  // as a reply of zero length.
  EXPECT_FALSE(table.dialogues[1].reply);
  EXPECT_EQ(
      warnings,
      (std::vector<std::string>{
          "t.txt:4: duplicate command '*IDN?' ignored (first on line 2)"}));
}

} // namespace
} // namespace vovidi::sim
