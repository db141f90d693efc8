// A device file learned from a trace: traces written by the library's own
// line format, the files learned from them, and each file read back by the
// engine's reader.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "link/trace_line.h"
#include "sim/device_schema.h"
#include "sim/instrument.h"
#include "tools/sim/learn.h"
#include "tools/sim/reply_pattern.h"
#include "tools/sim/trace_reader.h"

namespace {

using Kind = vovidi::trace::Field::Kind;
using vovidi::trace::Field;

// A trace made call by call, as the library writes it: one millisecond a
// call, from 10:00:00.000.
class Trace {
public:
  // Holds for all the calls that follow, until the next on. Number 0, where a trace starts, writes
  // the Ser functions; another number writes the Vdi ones. It returns the trace itself, so that
  // calls chain.
  Trace &on(std::int32_t instrument) {
    instrument_ = instrument;
    return *this;
  }
  // Formats one record as the library would and appends it to the text. The stamp comes from the
  // count of calls so far, whichever instrument made them: the first starts at .000, the third at
  // .002.
  Trace &call(const char *function, std::vector<Field> arguments,
              std::vector<Field> results, int status = 1) {
    vovidi::trace::Record record;
    record.function = function;
    record.arguments = std::move(arguments);
    record.results = std::move(results);
    const vovidi::trace::Stamp stamp{
        {2026, 12, 22, 10, 0, calls_ / 1000, calls_ % 1000},
        4596,
        instrument_,
        status,
        1000};
    ++calls_;
    text_ += vovidi::trace::formatLine(record, stamp);
    return *this;
  }
  // Only VdiOpen yields a handle, and it is the number given to on, so that the calls written
  // after it under that number belong to this port.
  Trace &open(const char *port, const char *mode = "x") {
    if (instrument_ == 0) {
      return call("SerOpen", {text("port", port), text("mode", mode)}, {});
    }
    return call("VdiOpen", {text("port", port), text("mode", mode)},
                {word("instrument", std::to_string(instrument_))});
  }
  // The text argument is the command as the caller gave it, and the sent bytes are the same with
  // the line end added; the two differ by just that end.
  Trace &put(const std::string &command, const std::string &end = "\r\n") {
    return call(instrument_ == 0 ? "SerPut" : "VdiPut", {text("text", command)},
                {bytes("sent", command + end)});
  }
  // A line read, and its end (a byte, or "timeout"). The LF after the CR
  // that ended the line before is skipped before it, as the library does.
  Trace &get(const std::string &line, const std::string &end) {
    std::vector<Field> results;
    // Read before the flag is set anew below: it tells how this instrument's previous line ended.
    // In two queries in a row, the second get thus records a skipped LF before its line.
    if (lfPending_[instrument_]) {
      results.push_back(bytes("skipped", "\n"));
    }
    // Anything but a CR clears the flag, a timeout too, so one CR accounts for one skipped LF at
    // most.
    lfPending_[instrument_] = end == "\r";
    results.push_back(bytes("line", line));
    // A single character is written as text, as a real end byte is; anything longer, such as
    // "timeout", is a bare word.
    results.push_back(end.size() == 1 ? text("end", end) : word("end", end));
    return call(instrument_ == 0 ? "SerGet" : "VdiGetLine",
                {word("size", "80")}, results, end == "timeout" ? 0 : 1);
  }
  // A query and its reply ended by CR LF, read line by line.
  Trace &query(const std::string &command, const std::string &reply) {
    // The LF of the CR LF is not in this call: it shows as the skipped byte of the instrument's
    // next get, and after the last query it does not show at all.
    return put(command).get(reply, "\r");
  }
  const std::string &text() const { return text_; }

  static Field text(const char *name, const std::string &value) {
    return Field{name, Kind::Text, value};
  }
  static Field bytes(const char *name, const std::string &value) {
    return Field{name, Kind::Bytes, value};
  }
  static Field word(const char *name, const std::string &value) {
    return Field{name, Kind::Word, value};
  }

private:
  std::int32_t instrument_ = 0;
  int calls_ = 0;
  std::string text_;
  // Kept per instrument, so that interleaved ports do not take each other's LF. An instrument not
  // seen before starts as false.
  std::map<std::int32_t, bool> lfPending_;
};

// The file without its comment, which names the trace and the time.
std::string withoutComment(const std::string &file) {
  std::string body;
  std::size_t at = 0;
  while (at < file.size()) {
    const std::size_t end = file.find('\n', at);
    // The line keeps its LF, so the body is put together again unchanged. The file has to end in
    // LF, since the loop steps from one to the next.
    const std::string line = file.substr(at, end - at + 1);
    if (line[0] != '#') {
      body += line;
    }
    at = end + 1;
  }
  return body;
}

// The line ends are written with doubled backslashes because the file holds them as escapes, a
// backslash and a letter, and not as the control bytes themselves.
std::string header(const char *replyEnd = "\\r\\n") {
  return std::string("format: \"1.1\"\n"
                     "devices:\n"
                     "  meter:\n"
                     "    eom:\n"
                     "      ASRL INSTR:\n"
                     "        q: \"\\r\\n\"\n"
                     "        r: \"") +
         replyEnd + "\"\n";
}

const char kResources[] = "resources:\n"
                          "  ASRL1::INSTR:\n"
                          "    device: meter\n";

// Each case goes the whole way: a trace made call by call, the file learned from it compared as
// text, the notes compared in order, and the file read by the engine's reader.
TEST(Learn, EachCommandWithItsRepliesAsDialoguesAndProperties) {
  struct Case {
    const char *what;
    Trace trace;
    std::string file; // without the comment
    std::vector<std::string> notes;
  };
  // A command asked twice with one answer gives one dialogue, and a timed-out query gives one
  // without a reply. VOLT? becomes a property because it answers 5.000 after VOLT 5.0, its default
  // being the 0.000 read before any set; RANGE? still answers 10 after RANGE 3, so both stay
  // dialogues. The CFG reply is built with its length, 9, because it holds a NUL, and its literal
  // is split before the C, which would otherwise be read as part of the hex escape. The lone B0
  // byte of TEMP? is not UTF-8.
  const Case cases[] = {
      {"a reply, a command with none, a query that timed out",
       Trace()
           .open("/dev/ttyUSB0")
           .query("*IDN?", "ACME,DMM-1,7,1.0")
           .put("*RST")
           .put("FETCH?")
           .get("", "timeout")
           .query("*IDN?", "ACME,DMM-1,7,1.0"),
       header() +
           "    dialogues:\n"
           "      - q: \"*IDN?\"\n"
           "        r: \"ACME,DMM-1,7,1.0\"\n"
           "      - q: \"*RST\"\n"
           "      - q: \"FETCH?\"\n" +
           kResources,
       {}},
      {"readings answered in turn, in the form they came",
       Trace()
           .open("/dev/ttyUSB0")
           .query("MEAS:VOLT?", "+1.23400000E+00")
           .query("MEAS:VOLT?", "+1.23593265E+00")
           .query("MEAS:VOLT?", "-2.50000000E-03")
           .query("TEMP?", "T=21.5 C")
           .query("TEMP?", "T=21.75 C")
           .query("TEMP?", "T=22 C"),
       header() +
           "    dialogues:\n"
           "      - q: \"MEAS:VOLT?\"\n"
           "        r: \"{:+.8E}\"\n"
           "        vovidi:\n"
           "          reading:\n"
           "            sequence: [1.234, 1.23593265, -0.0025]\n"
           "      - q: \"TEMP?\"\n"
           "        r: \"T={:g} C\"\n"
           "        vovidi:\n"
           "          reading:\n"
           "            sequence: [21.5, 21.75, 22.0]\n" +
           kResources,
       {}},
      {"a setter and the getter that answers what it set, as a property",
       Trace()
           .open("/dev/ttyUSB0")
           .query("VOLT?", "0.000")
           .put("VOLT 5.0")
           .query("VOLT?", "5.000")
           .put("VOLT 12.25")
           .query("VOLT?", "12.250")
           .put("FUNC RES")
           .query("FUNC?", "RES"),
       header() +
           "    properties:\n"
           "      volt:\n"
           "        default: 0.0\n"
           "        getter:\n"
           "          q: \"VOLT?\"\n"
           "          r: \"{:.3f}\"\n"
           "        setter:\n"
           "          q: \"VOLT {:g}\"\n"
           "        limits:\n"
           "          type: float\n"
           "      func:\n"
           "        default: \"RES\"\n"
           "        getter:\n"
           "          q: \"FUNC?\"\n"
           "          r: \"{:s}\"\n"
           "        setter:\n"
           "          q: \"FUNC {:s}\"\n"
           "        limits:\n"
           "          type: str\n" +
           kResources,
       {}},
      {"a setter the instrument refused stays a command; a getter never "
       "read after a set stays a query",
       Trace()
           .open("/dev/ttyUSB0")
           .query("RANGE?", "10")
           .put("RANGE 3")
           .query("RANGE?", "10")
           .query("RATE?", "FAST")
           .put("RATE SLOW"),
       header() +
           "    dialogues:\n"
           "      - q: \"RANGE?\"\n"
           "        r: \"10\"\n"
           "      - q: \"RANGE 3\"\n"
           "      - q: \"RATE?\"\n"
           "        r: \"FAST\"\n"
           "      - q: \"RATE SLOW\"\n" +
           kResources,
       {}},
      {"replies that are no one number: the first, with a note; braces "
       "and every byte kept",
       Trace()
           .open("/dev/ttyUSB0")
           .query("SYST:ERR?", "-222,\"Data out of range\"")
           .query("SYST:ERR?", "0,\"No error\"")
           .query("CFG{1}?", std::string("{a}\t\x00\x01\xC2\xB0"
                                         "C",
                                         9))
           .query("TEMP?", "21\xB0"),
       header() +
           "    dialogues:\n"
           "      - q: \"SYST:ERR?\"\n"
           "        r: \"-222,\\\"Data out of range\\\"\"\n"
           "      - q: \"CFG{{1}}?\"\n"
           "        r: \"{{a}}\\t\\x00\\x01\xC2\xB0"
           "C\"\n" +
           kResources,
       {"a command or its reply holds bytes that are not UTF-8, which a "
        "device file cannot hold; 'TEMP?' left out",
        "'SYST:ERR?' had 2 replies that are not one number in one form; the "
        "file answers the first"}},
      {"several commands on a line, a reply that came only sometimes",
       Trace()
           .open("/dev/ttyUSB0")
           .query("VOLT 1;VOLT?", "1.000")
           .query("READ?", "7")
           .put("READ?")
           .get("", "timeout"),
       header() +
           "    dialogues:\n"
           "      - q: \"READ?\"\n"
           "        r: \"7\"\n" +
           kResources,
       {"'VOLT 1;VOLT?' is not one command; left out",
        "'READ?' got no reply 1 time(s) of 2; the file answers it every "
        "time"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const vovidi::learn::Learned learned =
        vovidi::learn::learnFromTrace(c.trace.text(), "bench.log", "meter");
    EXPECT_EQ(withoutComment(learned.deviceFile), c.file);
    EXPECT_EQ(learned.notes, c.notes);
    // Matching the expected text is not enough: the reader must also accept it, which guards
    // against a mistake made alike in the learner and in the expected text.
    EXPECT_NO_THROW(
        vovidi::sim::readDeviceFile(learned.deviceFile, "meter.yaml", ""));
  }
}

TEST(Learn, TheCommentNamesTheTraceTheTimeAndEachPort) {
  Trace trace;
  // The two instruments are interleaved on purpose, so that exchanges must be sorted by handle and
  // not by their place in the trace. There are nine calls in all, two opens, three queries of two
  // calls each and one put, hence times from .000 to .008.
  trace.on(3).open("sim:a.yaml").on(4).open("/dev/ttyS1");
  trace.on(3).query("*IDN?", "A").on(4).query("*IDN?", "B");
  trace.on(3).query("X?", "1").on(4).put("Y");
  const std::string file =
      vovidi::learn::learnFromTrace(trace.text(), "bench.log", "meter")
          .deviceFile;
  // Only what stands before the format key is compared, which is the comment alone.
  EXPECT_EQ(file.substr(0, file.find("format:")),
            "# Learned by vovidi-sim --learn from bench.log,\n"
            "# its calls from 2026-12-22 10:00:00.000 to 2026-12-22 "
            "10:00:00.008.\n"
            "# ASRL1::INSTR, device meter: 2 exchange(s) with sim:a.yaml.\n"
            "# ASRL2::INSTR, device meter-2: 2 exchange(s) with "
            "/dev/ttyS1.\n");
  // The last argument picks the resource to read, here the second port, whose device must hold its
  // own two exchanges and none of the first's.
  const vovidi::sim::DeviceModel second =
      vovidi::sim::readDeviceFile(file, "meter.yaml", "ASRL2::INSTR");
  EXPECT_EQ(second.name, "meter-2");
  ASSERT_EQ(second.dialogues.size(), 2u);
  EXPECT_EQ(second.dialogues[0].query.text, "*IDN?");
  EXPECT_EQ(second.dialogues[1].query.text, "Y");
}

TEST(Learn, LineEndsAreTheOnesSeenMostOften) {
  Trace trace;
  trace.open("/dev/ttyUSB0");
  // Commands end in CR twice and in LF twice, and in this tie the CR, which came first in the
  // trace, is expected. Replies end in LF three times and in CR once.
  trace.put("A?", "\r").get("1", "\n").put("B?", "\r").get("2", "\n");
  trace.put("C?", "\n").get("3", "\n").put("D?", "\n").get("4", "\r");
  const vovidi::sim::DeviceModel device = vovidi::sim::readDeviceFile(
      vovidi::learn::learnFromTrace(trace.text(), "t", "meter").deviceFile,
      "meter.yaml", "");
  EXPECT_EQ(device.inputEnd, "\r");
  EXPECT_EQ(device.replyEnd, "\n");
}

TEST(Learn, ThePaceIsTheLineTheHostOpenedThePortWith) {
  struct Case {
    const char *mode;
    unsigned baud;
    bool written;
  };
  // With 8E1 a byte takes a start bit, eight data bits, a parity bit and a stop bit, eleven
  // instead of the usual ten, so 9600 * 10 / 11 gives 8727. A mode that sets no valid speed writes
  // no baud line, and the reader then yields 9600.
  const Case cases[] = {
      {"x", 9600, false},
      {"baud=115200", 115200, true},
      {"R baud=9600 frame=8E1", 8727, true}, // eleven bits a byte
      {"baud=nine", 9600, false},            // refused by the library too
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    Trace trace;
    trace.open("/dev/ttyUSB0", c.mode).query("*IDN?", "A");
    const std::string file =
        vovidi::learn::learnFromTrace(trace.text(), "t", "meter").deviceFile;
    EXPECT_EQ(file.find("    vovidi:\n      baud: ") != std::string::npos,
              c.written);
    EXPECT_EQ(vovidi::sim::readDeviceFile(file, "meter.yaml", "").baud, c.baud);
  }
}

TEST(Learn, RefusesWhatIsNoTraceOrHoldsNoExchange) {
  struct Case {
    std::string text;
    std::string reason;
  };
  Trace onlyOpened;
  // Both lines are good lines of a trace, so this one passes the reading and is refused only for
  // having no command.
  onlyOpened.open("/dev/ttyUSB0").call("SerClose", {}, {});
  Trace good;
  good.open("/dev/ttyUSB0").query("*IDN?", "A").query("*IDN?", "A");
  // A foreign line after the first good one. Unlike a cut first or last line, which is passed over
  // with a note, it makes the whole trace refused.
  const std::string middle = good.text().substr(0, good.text().find('\n') + 1) +
                             "a line of something else\n" +
                             good.text().substr(good.text().find('\n') + 1);
  const Case cases[] = {
      {"", "not a trace of the library: it is empty"},
      {"spec: \"1.1\"\ndevices: {}\n",
       "not a trace of the library: line 1 is no line of one"},
      {"just one line", "not a trace of the library: line 1 is no line of one"},
      {middle, "not a trace of the library: line 2 is no line of one"},
      {onlyOpened.text(),
       "no exchanges: the trace holds no command sent to a port"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      vovidi::learn::learnFromTrace(c.text, "t", "meter");
      // Reached only when nothing was thrown. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "learned";
    } catch (const vovidi::learn::Refusal &refusal) {
      EXPECT_EQ(refusal.what(), c.reason);
    }
  }
}

TEST(Learn, ALineCutAtEitherEndIsPassedOverWithANote) {
  Trace trace;
  trace.open("/dev/ttyUSB0").query("*IDN?", "A").query("V?", "1");
  const std::string &text = trace.text();
  // Takes 20 characters off the front and 10 off the back (30 in all), which cuts into the first
  // and the last of the five lines: the open, and the reply to V?. The commands between them must
  // still be learned, though their open is lost.
  const std::string cut = text.substr(20, text.size() - 30);
  const vovidi::learn::Learned learned =
      vovidi::learn::learnFromTrace(cut, "bench.log", "meter");
  EXPECT_EQ(learned.notes, (std::vector<std::string>{
                               "bench.log:1: a line cut short, passed over",
                               "bench.log:5: a line cut short, passed over"}));
  const vovidi::sim::DeviceModel device =
      vovidi::sim::readDeviceFile(learned.deviceFile, "meter.yaml", "");
  ASSERT_EQ(device.dialogues.size(), 2u);
  EXPECT_FALSE(device.dialogues[1].reply) << "its reply's line was cut";
}

TEST(Learn, AnOpenWhoseHandleIsNoNumberIsPassedOverWithANote) {
  // No number at all, one too large for 32 bits, zero, a negative one, and digits followed by a
  // letter.
  for (const char *handle : {"x", "99999999999", "0", "-3", "2x"}) {
    SCOPED_TRACE(handle);
    Trace trace;
    // Written with call and not with open, which would record the valid number given to on.
    trace.on(2).call(
        "VdiOpen",
        {Trace::text("port", "/dev/ttyS1"), Trace::text("mode", "x")},
        {Trace::word("instrument", handle)});
    trace.on(1).open("/dev/ttyUSB0").query("*IDN?", "A");
    const vovidi::learn::Learned learned =
        vovidi::learn::learnFromTrace(trace.text(), "bench.log", "meter");
    EXPECT_EQ(learned.notes,
              (std::vector<std::string>{
                  "bench.log:1: an open whose handle is no number, passed "
                  "over"}));
    // Searched in the whole file, comment included: the port passed over must not be named there
    // either.
    EXPECT_EQ(learned.deviceFile.find("/dev/ttyS1"), std::string::npos);
    const vovidi::sim::DeviceModel device =
        vovidi::sim::readDeviceFile(learned.deviceFile, "meter.yaml", "");
    ASSERT_EQ(device.dialogues.size(), 1u);
    EXPECT_EQ(device.dialogues[0].query.text, "*IDN?");
  }
}

TEST(Learn, AReplyNotWhollyInTheTraceIsLeftOut) {
  Trace trace;
  trace.on(1).open("/dev/ttyUSB0").query("*IDN?", "A");
  // Three replies read as raw data. The block is expected to be left out, although its data and
  // length agree; RAW? shows 64 bytes of 100; ID? shows all three of its three. So there are two
  // notes, and ID? follows *IDN? as the second dialogue.
  trace.put("CURV?").call(
      "VdiReadBlock", {Trace::word("size", "4096")},
      {Trace::bytes("data", "\x01\x02"), Trace::word("length", "2")});
  trace.put("RAW?").call("VdiRead", {Trace::word("count", "100")},
                         {Trace::bytes("data", std::string(64, 'x')),
                          Trace::word("length", "100")});
  trace.put("ID?").call(
      "VdiRead", {Trace::word("count", "3")},
      {Trace::bytes("data", "abc"), Trace::word("length", "3")});
  const vovidi::learn::Learned learned =
      vovidi::learn::learnFromTrace(trace.text(), "t", "meter");
  EXPECT_EQ(learned.notes.size(), 2u);
  const vovidi::sim::DeviceModel device =
      vovidi::sim::readDeviceFile(learned.deviceFile, "meter.yaml", "");
  ASSERT_EQ(device.dialogues.size(), 2u);
  EXPECT_EQ(device.dialogues[1].query.text, "ID?");
  EXPECT_TRUE(device.dialogues[1].reply) << "abc came whole, with no end";
}

TEST(ReplyPattern, OneNumberInOneFormWritesEveryReplyBackByteForByte) {
  struct Case {
    std::vector<std::string> replies;
    std::optional<std::string> pattern; // none: no one number
  };
  // Equal decimals keep a fixed form, while 21.5 and 21.75 need {:g}. A digit in constant text, as
  // in CH1, is not the number, and braces in the text are doubled. Two numbers that both change
  // give no pattern, nor do 1.50 and 1.5, since no one form writes both.
  const Case cases[] = {
      {{"+1.23400000E+00", "-2.50000000E-03"}, "{:+.8E}"},
      {{"1.0E+00", "1.0E+01"}, "{:.1E}"},
      {{"21.5 C", "21.75 C"}, "{:g} C"},
      {{"5.000 V"}, "{:.3f} V"},
      {{"CH1: 5.000 V"}, "CH1: {:.3f} V"},
      {{"0012", "0013"}, "{:04d}"},
      {{"{x}1", "{x}2"}, "{{x}}{:d}"},
      {{"10", "100"}, "{:d}"},
      {{"1,2", "3,4"}, std::nullopt},
      {{"OK", "ERR"}, std::nullopt},
      {{"1.50", "1.5"}, std::nullopt},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.replies.front());
    const auto found = vovidi::learn::numberPattern(c.replies);
    // Stops the test on a mismatch, so that the expected pattern is read below only when there is
    // one.
    ASSERT_EQ(found.has_value(), c.pattern.has_value());
    if (found) {
      EXPECT_EQ(found->templateText, *c.pattern);
      for (std::size_t i = 0; i < c.replies.size(); ++i) {
        // The values stand in the order of the replies; each, written through the pattern, must
        // give back its own reply exactly.
        EXPECT_EQ(
            vovidi::learn::writtenBy(found->templateText, found->values[i]),
            c.replies[i]);
      }
    }
  }
}

// Every line the library writes reads back as it was, every byte of it;
// every part of one cut short is no line.
TEST(TraceReader, ReadsBackEveryLineTheLibraryWritesAndNoPartOfOne) {
  std::string all;
  // An int counter, because an unsigned char would wrap to 0 before reaching 256 and the loop
  // would not end.
  for (int byte = 0; byte < 256; ++byte) {
    all.push_back(static_cast<char>(byte));
  }
  vovidi::trace::Record record;
  record.function = "VdiGetLine";
  // The same 256 bytes go in once as a text field and once as a bytes field, so both ways of
  // writing a value are tried with the quote, the backslash, NUL and the line ends.
  record.arguments = {Trace::word("size", "80"), Trace::text("port", all)};
  record.results = {Trace::bytes("skipped", "\n"), Trace::bytes("line", all),
                    Trace::word("end", "timeout")};
  record.boxes = {{"Timed out", "COM3"}};
  const std::string line = vovidi::trace::formatLine(
      record, {{2026, 1, 2, 3, 4, 5, 6}, 77, 12, 0, 10000123});
  // The reader takes a line without its LF, which is the last character formatLine wrote.
  const std::optional<vovidi::learn::TraceCall> call =
      vovidi::learn::readTraceLine(line.substr(0, line.size() - 1));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->startedAt, "2026-01-02 03:04:05.006");
  EXPECT_EQ(call->processId, "77");
  EXPECT_EQ(call->instrument, 12);
  EXPECT_EQ(call->function, "VdiGetLine");
  EXPECT_EQ(call->status, 0);
  ASSERT_TRUE(call->argument("port"));
  EXPECT_EQ(call->argument("port")->value, all);
  // Three results were given; the box adds two more fields after them, which makes five.
  ASSERT_EQ(call->results.size(), 5u);
  EXPECT_EQ(call->results[1].value, all);
  EXPECT_EQ(call->results[2].value, "timeout");
  EXPECT_EQ(call->results[3].name, "box");
  EXPECT_EQ(call->results[4].value, "COM3");
  // Runs from the empty string to one character short of the full line without its LF, so every
  // proper beginning is tried and the complete line is not.
  for (std::size_t length = 0; length + 1 < line.size(); ++length) {
    EXPECT_FALSE(vovidi::learn::readTraceLine(line.substr(0, length)))
        << length;
  }
}

} // namespace
