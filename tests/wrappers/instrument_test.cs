// Vovidi.Instrument against two simulated instruments on pseudo-terminals,
// a meter and a supply, each answering *IDN? with its own name, and against
// simulated instruments of its own inside the library.
//
//   mono instrument_test.exe METER_PORT SUPPLY_PORT TRACE_FILE CLOSED_LOOPBACK_PORT
using System;
using System.Diagnostics;
using System.Linq;
using System.Threading;
using Vovidi;

static class InstrumentTest
{
    static int failures;

    static void Check(string what, bool passed, string seen = "")
    {
        Console.WriteLine((passed ? "ok: " : "FAILED: ") + what +
                          (passed || seen == "" ? "" : " (got: " + seen + ")"));
        if (!passed)
            failures++;
    }

    // What call throws, or null when it throws nothing.
    static VovidiException Thrown(Action call)
    {
        try
        {
            call();
            return null;
        }
        catch (VovidiException error)
        {
            return error;
        }
    }

    static string MessageOf(Action call)
    {
        VovidiException error = Thrown(call);
        return error == null ? "" : error.Message;
    }

    static void CheckThrows(string what, Action call, string message, string reason)
    {
        VovidiException error = Thrown(call);
        Check(what, error != null && error.Message == message && error.Reason == reason,
              error == null ? "no exception" : error.Message + " / reason " + error.Reason);
    }

    static int Main(string[] args)
    {
        string meterPort = args[0], supplyPort = args[1], trace = args[2];
        closedPort = "socket://127.0.0.1:" + args[3];

        // The first instrument of the process: the variables it sets count.
        // A second is plenty for a reply that comes, and short to wait out.
        var meter = new Instrument(meterPort, false, "show", trace, wait: 1);
        string identity = meter.Query("*IDN?");
        Check("a query yields the reply line", identity == "METER", identity);
        double volts = meter.QueryNumber("MEAS:VOLT?");
        Check("a numeric query yields the reading", Math.Abs(volts - 1.234) < 0.01,
              volts.ToString());
        CheckThrows("a reply that does not come names its command and the library's reason",
                    () => meter.Query("SILENT?"), "no reply to SILENT?: timed out", "timed out");
        CheckThrows("a reply that is no number says so, as the library does",
                    () => meter.QueryNumber("WORD?"),
                    "no number in the reply to WORD?: no number: \"OVERLOAD\"",
                    "no number: \"OVERLOAD\"");
        identity = meter.Query("*IDN?");
        Check("a reply after a failure is read", identity == "METER", identity);

        TwoAtOnce(meter, meterPort, supplyPort);
        OpenRefusals(meterPort);
        Blocks();
        CancelFromAnotherThread(supplyPort);
        WaitForOneCall(supplyPort);
        LineModes(meterPort);

        // The raw functions, with their bytes as they are.
        NativeMethods.SerOpen(NativeMethods.Bytes(meterPort), NativeMethods.Bytes("x"));
        NativeMethods.SerPut(NativeMethods.Bytes("*IDN?"));
        byte first;
        int count;
        NativeMethods.SerGetChar(out first, out count);
        var rest = new byte[80];
        NativeMethods.SerGet(rest, rest.Length);
        string raw = (char)first + System.Text.Encoding.ASCII.GetString(rest, 0, Array.IndexOf(rest, (byte)0));
        Check("the raw functions are declared as in the header",
              count == 1 && raw == "METER", raw);
        NativeMethods.SerClose();
        Check("the raw close succeeds", NativeMethods.SerOK() == 1);
        Check("the library gives its version", NativeMethods.Version().Split('.').Length == 4,
              NativeMethods.Version());

        Console.WriteLine(failures == 0 ? "all checks passed" : failures + " check(s) failed");
        return failures == 0 ? 0 : 1;
    }

    // The meter and the supply open side by side, each answering from its
    // own device, from one thread and from two at once.
    static void TwoAtOnce(Instrument meter, string meterPort, string supplyPort)
    {
        var supply = new Instrument(supplyPort);
        Check("opening a second leaves the first open", meter.IsOpen && supply.IsOpen);
        bool eachFromItsOwn = true;
        for (int i = 0; i < 20; i++)
            eachFromItsOwn &= supply.Query("*IDN?") == "SUPPLY" && meter.Query("*IDN?") == "METER";
        Check("interleaved queries are each answered by their own instrument", eachFromItsOwn);

        var wrong = new string[2];
        var threads = new[] { meter, supply }.Select((instrument, index) => new Thread(() =>
        {
            string expected = index == 0 ? "METER" : "SUPPLY";
            for (int i = 0; i < 200 && wrong[index] == null; i++)
            {
                string reply = MessageOf(() =>
                {
                    string line = instrument.Query("*IDN?");
                    if (line != expected)
                        throw new VovidiException(line);
                });
                if (reply != "")
                    wrong[index] = reply;
            }
        })).ToArray();
        foreach (var thread in threads)
            thread.Start();
        foreach (var thread in threads)
            thread.Join();
        Check("two threads querying two instruments each get their own replies",
              wrong.All(reply => reply == null), string.Join(", ", wrong));

        CheckThrows("a port open already is refused with the library's reason",
                    () => new Instrument(meterPort),
                    "cannot open " + meterPort + ": already open in this process",
                    "cannot open " + meterPort + ": already open in this process");
        meter.Close();
        Check("Close releases the port", !meter.IsOpen);
        CheckThrows("a closed instrument throws and sends nothing", () => meter.Query("*IDN?"),
                    "cannot send *IDN?: " + meterPort + " is closed", "");
        identity = supply.Query("*IDN?");
        Check("closing the first leaves the second alone", identity == "SUPPLY", identity);
        supply.Dispose();
        supply.Close();
        Check("Dispose releases the port, and a second Close does nothing", !supply.IsOpen);
        using (var again = new Instrument(meterPort))
            Check("a closed port opens again", again.Query("*IDN?") == "METER");
    }

    static string identity;
    // A loopback port that nobody listens on.
    static string closedPort;

    // Each port that does not open throws with the library's reason: a mode
    // string it refuses, a setting a pseudo-terminal refuses (it has no
    // parity), a connection nobody takes, a device file with a key no
    // reader knows on its line 7, a device that is not there.
    static void OpenRefusals(string meterPort)
    {
        System.IO.File.WriteAllText("bad1.yaml",
            "spec: \"1.1\"\ndevices:\n  psu:\n    properties:\n      voltage:\n" +
            "        default: 1\n        getterr: {q: \"VOLT?\", r: \"{:.3f}\"}\n");
        var refusals = new[] {
            new { Port = meterPort, Baud = 12, Frame = (string)null,
                  Reason = "mode: bad value '12' for baud (50 to 4000000)" },
            new { Port = meterPort, Baud = 0, Frame = "7E1",
                  Reason = "frame 7E1 not taken: the port keeps 8N1" },
            new { Port = closedPort, Baud = 0, Frame = (string)null,
                  Reason = "cannot open " + closedPort + ": connection refused" },
            new { Port = "sim:bad1.yaml", Baud = 0, Frame = (string)null,
                  Reason = "cannot open sim:bad1.yaml: bad1.yaml:7: " +
                           "devices/psu/properties/voltage: unknown key 'getterr'" },
            new { Port = "/dev/ttyVOVIDI-absent", Baud = 0, Frame = (string)null,
                  Reason = "cannot open /dev/ttyVOVIDI-absent: no such port" },
        };
        foreach (var row in refusals)
        {
            string message = row.Reason.StartsWith("cannot open ")
                ? row.Reason : "cannot open " + row.Port + ": " + row.Reason;
            CheckThrows(row.Port + (row.Frame ?? "") + " does not open and says the library's reason",
                        () => new Instrument(row.Port, baud: row.Baud, frame: row.Frame),
                        message, row.Reason);
        }
        using (var again = new Instrument(meterPort))
            Check("a refused open holds nothing", again.Query("*IDN?") == "METER");
    }

    // Blocks from a simulated instrument whose table the test writes: one
    // holding every byte value a table's line can (all but TAB and LF, the
    // table's own separators), "#" and line ends among them; one that runs
    // to its line's end; one whose length lies, one whose length is no
    // number.
    static void Blocks()
    {
        byte[] known = Enumerable.Range(0, 256).Where(b => b != 9 && b != 10)
                                 .Select(b => (byte)b).ToArray();
        byte[] header = NativeMethods.Latin1.GetBytes("BLOCK?\t#3" + known.Length);
        var table = new System.IO.MemoryStream();
        table.Write(header, 0, header.Length);
        table.Write(known, 0, known.Length);
        byte[] rest = NativeMethods.Latin1.GetBytes(
            "\nOPEN?\t#0ABC#1\nLIE?\t#3100ABC\nLETTERS?\t#1xAB\n*IDN?\tBLOCKS\n");
        table.Write(rest, 0, rest.Length);
        System.IO.File.WriteAllBytes("blocks.txt", table.ToArray());

        using (var scope = new Instrument("sim:blocks.txt", wait: 0.5))
        {
            byte[] data = scope.QueryBlock("BLOCK?");
            Check("a block holding every byte value comes back exact", data.SequenceEqual(known),
                  data.Length + " bytes");
            Check("the line after a block is the next reply", scope.Query("*IDN?") == "BLOCKS");
            data = scope.QueryBlock("OPEN?");
            Check("a #0 block runs to its line's end",
                  NativeMethods.Latin1.GetString(data) == "ABC#1", NativeMethods.Latin1.GetString(data));
            scope.Send("BLOCK?");
            data = scope.Read(5);
            Check("Read yields exactly the bytes asked for",
                  NativeMethods.Latin1.GetString(data) == "#3254", NativeMethods.Latin1.GetString(data));
            data = scope.Read(known.Length);
            Check("and the bytes after them, none skipped", data.SequenceEqual(known),
                  data.Length + " bytes");
            CheckThrows("a block whose length lies fails with the library's reason",
                        () => scope.QueryBlock("LIE?"),
                        "no block in the reply to LIE?: block: 5 of 100 bytes came within the wait",
                        "block: 5 of 100 bytes came within the wait");
            CheckThrows("a block whose length is no number fails with the library's reason",
                        () => scope.QueryBlock("LETTERS?"),
                        "no block in the reply to LETTERS?: block: the length holds x, not a digit",
                        "block: the length holds x, not a digit");
            scope.ReadLine();
            CheckThrows("a block larger than asked for is refused",
                        () => scope.QueryBlock("BLOCK?", maxLength: 16),
                        "no block in the reply to BLOCK?: block: 254 bytes do not fit a buffer of 16",
                        "block: 254 bytes do not fit a buffer of 16");
            Check("and read to its end: the next reply is read next", scope.Query("*IDN?") == "BLOCKS");
        }
    }

    // Cancel from another thread ends a 60-second wait within 50 ms,
    // measured from the cancel to the call's end, with a plain sleep of 50
    // ms beside it measured the same way: how late that sleep ends is what
    // the machine adds just then. A cancel that found no wait under way (the
    // call had not yet begun its wait) is forgotten, and the call goes on
    // waiting: the next try cancels it again.
    static void CancelFromAnotherThread(string supplyPort)
    {
        const int boundMilliseconds = 50, tries = 10;
        using (var supply = new Instrument(supplyPort))
        {
            var clock = Stopwatch.StartNew();
            string message = null;
            long endedAt = -1;
            var waiting = new Thread(() =>
            {
                message = MessageOf(() => supply.Query("SILENT?", 60));
                Interlocked.Exchange(ref endedAt, clock.ElapsedTicks);
            });
            waiting.Start();
            bool ended = false;
            long cancelledAt = 0, slept = 0;
            for (int attempt = 0; attempt < tries && !ended; attempt++)
            {
                Thread.Sleep(100);
                cancelledAt = clock.ElapsedTicks;
                supply.Cancel();
                Thread.Sleep(boundMilliseconds);
                slept = clock.ElapsedTicks - cancelledAt;
                ended = Interlocked.Read(ref endedAt) >= 0;
                // Ended late, or was not yet waiting: a second's grace tells
                // them apart.
                if (!ended && waiting.Join(1000))
                    break;
            }
            waiting.Join();
            Check("Cancel from another thread ends the wait with the reason \"cancelled\"",
                  message == "no reply to SILENT?: cancelled", message);
            double perMillisecond = Stopwatch.Frequency / 1000.0;
            Check("within 50 ms of the cancel, with what a plain sleep beside it was late",
                  ended && endedAt - cancelledAt <= slept,
                  string.Format("ended {0:F1} ms after the cancel; the {1} ms sleep took {2:F1}",
                                (endedAt - cancelledAt) / perMillisecond, boundMilliseconds,
                                slept / perMillisecond));
            identity = supply.Query("*IDN?");
            Check("the instrument answers after a cancel", identity == "SUPPLY", identity);
        }
    }

    // A wait for one call, and the instrument's own wait after it.
    static void WaitForOneCall(string supplyPort)
    {
        using (var supply = new Instrument(supplyPort))
        {
            Check("the instrument's own wait is 10 seconds", supply.Wait == 10, supply.Wait.ToString());
            var took = Stopwatch.StartNew();
            string message = MessageOf(() => supply.Query("SILENT?", 0.2));
            Check("a wait for one call is that call's: it times out before the instrument's",
                  message == "no reply to SILENT?: timed out" && took.Elapsed.TotalSeconds < 10,
                  message + " after " + took.Elapsed.TotalSeconds + " s");
            CheckThrows("a wait the library refuses fails before the command goes",
                        () => supply.Query("MEAS:VOLT?", 0.05),
                        "cannot set the wait: wait: 50 ms is not within 100 to 3600000",
                        "wait: 50 ms is not within 100 to 3600000");
            identity = supply.Query("*IDN?");
            Check("so the next reply is the next command's", identity == "SUPPLY", identity);
            Check("the instrument's wait is kept", supply.Wait == 10, supply.Wait.ToString());
            supply.Wait = 0.25;
            Check("the wait set between calls counts", supply.Wait == 0.25, supply.Wait.ToString());
        }
    }

    // The line chosen: the mode string each set of settings makes.
    static void LineModes(string meterPort)
    {
        var modes = new[] {
            new { Mode = Instrument.LineMode(), Expected = "x" },
            new { Mode = Instrument.LineMode(baud: 115200), Expected = "x baud=115200" },
            new { Mode = Instrument.LineMode(false, 115200, "7E1", "none", 2.5, "lf"),
                  Expected = "x baud=115200 frame=7E1 handshake=none wait=2.5 eol=lf" },
            new { Mode = Instrument.LineMode(rtsCts: true, baud: 19200, wait: 0.125),
                  Expected = "R baud=19200 wait=0.125" },
        };
        foreach (var row in modes)
            Check("the settings make the mode string " + row.Expected,
                  row.Mode == row.Expected, row.Mode);
        foreach (var bad in new Action[] { () => Instrument.LineMode(true, handshake: "none"),
                                           () => Instrument.LineMode(frame: "8N1 eol=lf") })
        {
            bool refused = false;
            try { bad(); } catch (ArgumentException) { refused = true; }
            Check("settings that are no mode string throw before the open", refused);
        }
        using (var fast = new Instrument(meterPort, baud: 115200, frame: "8N2",
                                         handshake: "none", wait: 2.5, eol: "lf"))
            Check("an instrument opened at 115200 answers", fast.Query("*IDN?") == "METER");
    }
}
