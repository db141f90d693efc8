// The instrument on its line, against a clock the test moves: the pace of
// each byte both ways, reply delays, handshake drops and faults.
#include <gtest/gtest.h>

#include "sim/device_file.h"
#include "sim/instrument.h"
#include "tests/sim/sim_test.h"

namespace vovidi::sim {
namespace {

// Times are in nanoseconds; this writes them in milliseconds.
constexpr Nanoseconds kMs = 1000000;

// Builds a device by pasting YAML into a fixed text, so the indentation of the arguments is part
// of their meaning. A dialogue must start with six spaces and a dash to join the list, and
// extension lines need six spaces to fall under the device's "vovidi" key.
DeviceModel deviceWith(const std::string &extension,
                       const std::string &dialogue = "") {
  // Both line ends are CR LF here, and the device has no error reply. With no extension the
  // "vovidi" key is left out altogether, which gives the default pace.
  return readDeviceFile(R"(spec: "1.1"
devices:
  d:
    eom:
      ASRL INSTR: {q: "\r\n", r: "\r\n"}
    dialogues:
      - q: "*IDN?"
        r: "ACME,DMM-9,42,1"
)" + dialogue + (extension.empty() ? "" : "    vovidi:\n" + extension),
                        "d.yaml", "");
}

void send(Instrument &instrument, const std::string &line, Nanoseconds now) {
  instrument.send(reinterpret_cast<const unsigned char *>(line.data()),
                  line.size(), now);
}

// Takes what has arrived by the given time, at most 256 bytes. Bytes taken once are gone, so a
// later call gives only the newer ones.
std::string receive(Instrument &instrument, Nanoseconds now) {
  unsigned char bytes[256];
  const std::size_t n = instrument.receive(bytes, sizeof bytes, now);
  return std::string(reinterpret_cast<char *>(bytes), n);
}

// The clock moved from one change to the next, as a waiting host does;
// the time the whole reply has arrived.
Nanoseconds replyArrives(Instrument &instrument, std::string &reply,
                         Nanoseconds now) {
  // The LF ends the replies of these devices, so it marks the last byte, and the time of the step
  // that brought it is the result.
  while (reply.find('\n') == std::string::npos) {
    // When nothing more is due the loop ends with no LF in the reply. A reply that never comes
    // then fails the caller's comparison instead of looping for ever.
    const auto next = instrument.nextChange(now);
    if (!next) {
      break;
    }
    now = *next;
    reply += receive(instrument, now);
  }
  return now;
}

TEST(Pace, SeventeenBytesAnsweringSevenTakeTheLinesTime) {
  Instrument instrument(deviceWith(""), 0);
  // 10 bits a byte at 9600 baud: 1.0417 ms.
  EXPECT_EQ(instrument.byteTime(), 1041666);
  send(instrument, "*IDN?\r\n", 0);
  // A byte's exact time is 1041666.67 ns and byteTime() drops the fraction. Seven bytes take
  // 7291666.67 ns: 7 * 1041666 falls just short of that, and 7 * 1041667 just passes it.
  EXPECT_FALSE(instrument.sent(7 * 1041666));
  EXPECT_TRUE(instrument.sent(7 * 1041667));
  std::string reply;
  const Nanoseconds done = replyArrives(instrument, reply, 0);
  EXPECT_EQ(reply, "ACME,DMM-9,42,1\r\n");
  ASSERT_EQ(reply.size(), 17u);
  // The exchange is 7 bytes out and 17 back, 24 in all, and 24 * 10 bits at 9600 baud is exactly
  // 25 ms. It may not end sooner, and the upper bound leaves a tenth of a millisecond for
  // rounding.
  EXPECT_GE(done, 25 * kMs);
  EXPECT_LT(done, 25 * kMs + kMs / 10);
}

TEST(Pace, HandsOverEachByteOnlyOnceItHasCrossed) {
  Instrument instrument(deviceWith(""), 0);
  send(instrument, "*IDN?\r\n", 0);
  const Nanoseconds lineIn = 7291667; // the seventh byte's last bit
  // The first reply byte has crossed after eight byte times, 8333333.33 ns. The first call comes
  // at 8333333 and gets nothing; the next, one nanosecond later, gets the byte.
  EXPECT_EQ(receive(instrument, lineIn + 1041666), "");
  EXPECT_EQ(receive(instrument, lineIn + 1041667), "A");
  // By now three reply bytes have crossed, but the A was taken by the call before, so only two are
  // left.
  EXPECT_EQ(receive(instrument, lineIn + 3 * 1041667), "CM");
}

TEST(Pace, OffAnswersAtOnce) {
  Instrument instrument(deviceWith("      pace: false\n"), 0);
  EXPECT_EQ(instrument.byteTime(), 0);
  // Sent at 5 ms and read at the same instant: without pace neither direction takes time.
  send(instrument, "*IDN?\r\n", 5 * kMs);
  EXPECT_EQ(receive(instrument, 5 * kMs), "ACME,DMM-9,42,1\r\n");
}

TEST(Pace, FollowsTheBaudRate) {
  Instrument instrument(deviceWith("      baud: 115200\n"), 0);
  send(instrument, "*IDN?\r\n", 0);
  std::string reply;
  // Each burst's end is rounded up to the nanosecond.
  EXPECT_NEAR(static_cast<double>(replyArrives(instrument, reply, 0)),
              24 * 10 * 1e9 / 115200, 2);
}

// The host's line, once set, paces the bytes in place of the device's own
// rate and 8N1: 24 bytes of "*IDN?" and its reply, each of its frame's
// bits.
TEST(Pace, FollowsTheLineTheHostSet) {
  struct Case {
    // Counted in half bits so that one and a half stop bits still give a whole number. 8N2 is one
    // start, eight data and two stop bits, 11 bits or 22 halves.
    unsigned baud, halfBitsPerByte;
    Nanoseconds byteTime;
  };
  const Case cases[] = {
      {115200, 20, 86805}, // 8N1: 2.08 ms for the exchange
      {9600, 22, 1145833}, // 8N2
      {19200, 20, 520833}, // 7E1
      {300, 17, 28333333}, // 5N1.5
      {250000, 24, 48000}, // 8E2
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.baud);
    // The file's 1200 baud is none of the rates in the table, so a line setting that was ignored
    // would show in each case.
    Instrument instrument(deviceWith("      baud: 1200\n"), 0);
    instrument.setLine(c.baud, c.halfBitsPerByte);
    EXPECT_EQ(instrument.byteTime(), c.byteTime);
    send(instrument, "*IDN?\r\n", 0);
    std::string reply;
    // The frame is in half bits, so the rate is doubled to match. For 9600 and 22 this is 24 * 22
    // / 19200 s, or 27.5 ms.
    EXPECT_NEAR(static_cast<double>(replyArrives(instrument, reply, 0)),
                24 * c.halfBitsPerByte * 1e9 / (2.0 * c.baud), 2);
    EXPECT_EQ(reply, "ACME,DMM-9,42,1\r\n");
  }
}

TEST(Delay, OfTheDialogueOverridesTheDevices) {
  const std::string slow = "      - q: \"SLOW?\"\n        r: \"S\"\n"
                           "        vovidi: {delay: 200}\n";
  Instrument instrument(
      deviceWith("      pace: false\n      delay: 30\n", slow), 0);
  send(instrument, "*IDN?\r\n", 0);
  // One nanosecond before the device's 30 ms nothing may be there; at 30 ms the whole reply is,
  // since pace is off.
  EXPECT_EQ(receive(instrument, 30 * kMs - 1), "");
  EXPECT_EQ(receive(instrument, 30 * kMs), "ACME,DMM-9,42,1\r\n");
  send(instrument, "SLOW?\r\n", 100 * kMs);
  // Sent at 100 ms with a delay of 200, the reply is due at 300 ms. A due time of 330 would mean
  // that the device's 30 had been added instead of replaced.
  EXPECT_EQ(instrument.nextChange(100 * kMs).value_or(0), 300 * kMs);
  EXPECT_EQ(receive(instrument, 300 * kMs), "S\r\n");
}

TEST(Handshake, DsrAndCtsDropOnceTheReplyIsSent) {
  const std::string drop = "      - q: \"DROP\"\n        r: \"D\"\n"
                           "        vovidi: {dsr_off: 100, cts_off: 50}\n";
  Instrument instrument(deviceWith("      pace: false\n", drop), 0);
  EXPECT_TRUE(instrument.dsr(0));
  send(instrument, "DROP\r\n", 10 * kMs);
  // The reply goes out at 10 ms, as pace is off, and both drops count from there. CTS is back at
  // 60 ms and DSR at 110 ms, each at the very end of its drop. Nothing is received in this test,
  // so the drops do not wait for the host to read.
  EXPECT_FALSE(instrument.dsr(10 * kMs));
  EXPECT_FALSE(instrument.cts(10 * kMs));
  EXPECT_TRUE(instrument.cts(60 * kMs));
  EXPECT_FALSE(instrument.dsr(109 * kMs));
  EXPECT_TRUE(instrument.dsr(110 * kMs));
}

TEST(Faults, ComeAsTheFileAsksAndOnlyOnTheirTurn) {
  struct Case {
    const char *fault;
    std::string reply; // the two replies to two queries
  };
  // The faulty reply would be "reading-value". A cut one also loses its line end, so the next
  // reply runs on from it as "readinok". A garbled one keeps its length and line end and has one
  // character changed.
  const Case cases[] = {
      {"no-reply", "ok\r\n"},
      {"cut", "readinok\r\n"},
      {"garble", "reading,value\r\nok\r\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.fault);
    const std::string faulty =
        std::string("      - q: \"R?\"\n        r: \"reading-value\"\n") +
        "        vovidi: {fault: " + c.fault + ", every: 2}\n" +
        "      - q: \"OK?\"\n        r: \"ok\"\n";
    Instrument instrument(deviceWith("      pace: false\n", faulty), 0);
    // With "every: 2" the first query must get its reply whole, and only the second has the fault.
    send(instrument, "R?\r\n", 0);
    EXPECT_EQ(receive(instrument, 0), "reading-value\r\n");
    // The second query is followed at once by one without a fault, to show what a host reads right
    // after it.
    send(instrument, "R?\r\nOK?\r\n", 0);
    EXPECT_EQ(receive(instrument, 0), c.reply);
  }
}

TEST(Faults, NoiseIsALineOfOtherBytes) {
  const std::string noisy = "      - q: \"R?\"\n        r: \"reading\"\n"
                            "        vovidi: {fault: noise}\n";
  Instrument instrument(deviceWith("      pace: false\n", noisy), 0);
  send(instrument, "R?\r\n", 0);
  const std::string line = receive(instrument, 0);
  // Stops here on a shorter line, because the next check takes its last two characters.
  ASSERT_GE(line.size(), 10u);
  EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
  // The first CR or LF must be the one at the end, so the noise is a single line and cannot be
  // read as several replies.
  EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 2);
  EXPECT_EQ(line.find("reading"), std::string::npos);
}

TEST(Lines, EndAtCrLfOrEitherAndSkipEmptyOnes) {
  Instrument instrument(deviceWith("      pace: false\n"), 0);
  // A lone CR and a lone LF each end a line, the CR LF after them closes an empty one, and "*I"
  // stays behind as the start of the next. That makes two replies, and the next send completes the
  // third command. The device has no error reply, so the empty line shows nothing.
  send(instrument, "*IDN?\r*IDN?\n\r\n*I", 0);
  EXPECT_EQ(receive(instrument, 0), "ACME,DMM-9,42,1\r\nACME,DMM-9,42,1\r\n");
  send(instrument, "DN?\r\n", 0);
  EXPECT_EQ(receive(instrument, 0), "ACME,DMM-9,42,1\r\n");
  EXPECT_TRUE(instrument.takeNotes().empty());
}

TEST(Lines, AnEmptyOneIsACommandErrorButNotTheLfOfASplitCrLf) {
  Instrument instrument(
      readDeviceFile("spec: \"1.1\"\ndevices:\n  d:\n    error: ERROR\n"
                     "    vovidi: {pace: false}\n",
                     "d.yaml", ""),
      0);
  // CR LF is one line end, so there is one empty line and one error, not two.
  send(instrument, "\r\n", 0);
  EXPECT_EQ(receive(instrument, 0), "ERROR\r\n");
  // A CR that came alone ended its line; its LF, coming later, is no line.
  send(instrument, "*ESR?\r", 0);
  // 32 is the command error left by the empty line. Reading the register clears it, so the 32
  // further down must come from a new error.
  EXPECT_EQ(receive(instrument, 0), "32\r\n");
  // The first LF belongs to the CR already handled and is dropped; the second stands alone and
  // ends an empty line. One error for the two shows both rules.
  send(instrument, "\n", 0);
  send(instrument, "\n", 0);
  EXPECT_EQ(receive(instrument, 0), "ERROR\r\n");
  send(instrument, "*ESR?\r\n", 0);
  EXPECT_EQ(receive(instrument, 0), "32\r\n");
}

TEST(Lines, AnOverLongOneIsACommandErrorOnceItHasCrossed) {
  Instrument instrument(
      readDeviceFile("spec: \"1.1\"\ndevices:\n  d:\n    error: ERROR\n"
                     "    dialogues:\n      - {q: \"*IDN?\", r: ACME}\n",
                     "d.yaml", ""),
      0);
  // 5000 characters with CR LF are 5002 bytes, well over the limit of 4096 named in the note
  // below.
  const std::string line = std::string(5000, 'A') + "\r\n";
  send(instrument, line, 0);
  const Nanoseconds crossed = Nanoseconds{5002} * 1041667;
  // The limit was passed long before, but the refusal waits until the line's end has crossed, so
  // two bytes earlier there is still no reply.
  EXPECT_EQ(receive(instrument, crossed - 2 * 1041667), "");
  std::string reply;
  const Nanoseconds arrived = replyArrives(instrument, reply, crossed);
  EXPECT_EQ(reply, "ERROR\r\n");
  EXPECT_GE(arrived, crossed);
  EXPECT_EQ(instrument.takeNotes(),
            (std::vector<std::string>{
                "a line longer than 4096 bytes refused as a command error"}));
  // The next line is a line of its own again, and the error is queued.
  send(instrument, "*IDN?;*ESR?;SYST:ERR?\r\n", arrived);
  reply.clear();
  replyArrives(instrument, reply, arrived);
  EXPECT_EQ(reply, "ACME;32;-113,\"Undefined header\"\r\n");
}

// pyvisa-sim's own sample file holds a random field that does not read:
// the file opens, that query alone gets the device's error reply, and the
// note names the file and the line; the other dialogues answer.
TEST(Lines, AMalformedRandomFieldFailsOnlyItsOwnQuery) {
  const struct {
    const char *field;
    const char *why;
  } cases[] = {
      {"{RANDOM(0, 1)}", "expected RANDOM(min, max, digits)"},
      {"{RANDOM(2, 1, 0)}", "expected min no larger than max"},
      {"{RANDOM(0, 1, 2:.2f}", "no ')' closes RANDOM("},
  };
  // These fields are ones the template parser refuses, yet the file must open with them; other
  // impossible fields, such as {:.2q}, refuse the whole file.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.field);
    Instrument instrument(
        readDeviceFile(std::string("spec: \"1.1\"\ndevices:\n  d:\n"
                                   "    error: ERROR\n"
                                   "    vovidi: {pace: false}\n"
                                   "    dialogues:\n"
                                   "      - {q: \"*IDN?\", r: ACME}\n"
                                   "      - {q: \"RAND?\", r: \"") +
                           c.field + "\"}\n",
                       "d.yaml", ""),
        0);
    send(instrument, "RAND?\r\n", 0);
    EXPECT_EQ(receive(instrument, 0), "ERROR\r\n");
    const std::vector<std::string> notes = instrument.takeNotes();
    ASSERT_EQ(notes.size(), 1u);
    // The bad reply is on the eighth line of the text and in the second dialogue, which has index
    // 1. The note starts with the place in the same form as a refused file's message.
    EXPECT_EQ(notes[0].rfind("d.yaml:8: devices/d/dialogues/1/r: ", 0), 0u)
        << notes[0];
    EXPECT_NE(notes[0].find(c.why), std::string::npos) << notes[0];
    send(instrument, "*IDN?\r\n", 0);
    EXPECT_EQ(receive(instrument, 0), "ACME\r\n");
  }
}

TEST(Lines, AnUnknownCommandIsNoted) {
  Instrument instrument(deviceWith("      pace: false\n"), 0);
  send(instrument, "VOLT:DC 3\r\n", 0);
  // With no error reply in the description an unknown command meets silence, so the note is the
  // one sign of it here.
  EXPECT_EQ(receive(instrument, 0), "");
  EXPECT_EQ(instrument.takeNotes(),
            (std::vector<std::string>{"unknown command 'VOLT:DC 3'"}));
}

} // namespace
} // namespace vovidi::sim
