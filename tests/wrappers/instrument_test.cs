// Vovidi.Instrument against two simulated instruments, a meter and a
// supply, each answering *IDN? with its own name.
//
//   mono instrument_test.exe METER_PORT SUPPLY_PORT TRACE_FILE
using System;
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

    // The message of what call throws, or "" when it throws nothing.
    static string Thrown(Action call)
    {
        try
        {
            call();
            return "";
        }
        catch (VovidiException error)
        {
            return error.Message;
        }
    }

    static int Main(string[] args)
    {
        string meterPort = args[0], supplyPort = args[1], trace = args[2];

        // The first instrument of the process: the variables it sets count.
        // A second is plenty for a reply that comes, and short to wait out.
        var meter = new Instrument(meterPort, false, "show", trace, wait: 1);
        string identity = meter.Query("*IDN?");
        Check("a query yields the reply line", identity == "METER", identity);
        double volts = meter.QueryNumber("MEAS:VOLT?");
        Check("a numeric query yields the reading", Math.Abs(volts - 1.234) < 0.01,
              volts.ToString());

        string message = Thrown(() => meter.Query("SILENT?"));
        Check("a reply that does not come names its command", message == "no reply to SILENT?", message);
        message = Thrown(() => meter.QueryNumber("WORD?"));
        Check("a reply that is no number says so",
              message == "the reply to WORD? is not a number", message);
        identity = meter.Query("*IDN?");
        Check("a reply after a failure is read", identity == "METER", identity);

        var supply = new Instrument(supplyPort);
        string taken = meterPort + " was closed when " + supplyPort + " was opened";
        Check("opening a second closes the first", !meter.IsOpen && supply.IsOpen);
        foreach (var call in new Action[] { () => meter.Query("*IDN?"),
                                            () => meter.ReadLine(),
                                            () => meter.QueryNumber("MEAS:VOLT?") })
        {
            message = Thrown(call);
            Check("the first then throws naming the one that took over",
                  message.EndsWith(": " + taken), message);
        }
        identity = supply.Query("*IDN?");
        Check("the second talks to its own device", identity == "SUPPLY", identity);
        meter.Close();
        identity = supply.Query("*IDN?");
        Check("closing the first leaves the second's port alone",
              identity == "SUPPLY", identity);
        supply.Dispose();
        Check("Dispose releases the port", NativeMethods.SerOK() == 1 && !supply.IsOpen);

        using (var again = new Instrument(meterPort))
            Check("the first's port opens again", again.Query("*IDN?") == "METER");

        foreach (var row in new[] { new[] { "/dev/ttyVOVIDI-absent", "no such port" } })
        {
            message = Thrown(() => new Instrument(row[0]));
            Check(row[0] + " does not open and says why",
                  message == "cannot open " + row[0] + ": " + row[1], message);
        }

        // A device file the simulation module refuses, with a key no reader
        // knows on its line 7, is named with that line and key; a
        // description it takes (the built-in instrument, refused for its
        // mode alone) adds nothing.
        System.IO.File.WriteAllText("bad1.yaml",
            "spec: \"1.1\"\ndevices:\n  psu:\n    properties:\n      voltage:\n" +
            "        default: 1\n        getterr: {q: \"VOLT?\", r: \"{:.3f}\"}\n");
        var refusals = new[] {
            new { Port = "sim:bad1.yaml", Baud = 0,
                  Expected = "cannot open sim:bad1.yaml: bad1.yaml:7: " +
                             "devices/psu/properties/voltage: unknown key 'getterr'" },
            new { Port = "sim:", Baud = 12, Expected = "cannot open sim:" },
        };
        foreach (var row in refusals)
        {
            message = Thrown(() => new Instrument(row.Port, baud: row.Baud));
            Check(row.Port + " does not open and says what the module says",
                  message == row.Expected, message);
        }

        // The line chosen: the mode string each set of settings makes.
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
        message = Thrown(() => new Instrument(meterPort, baud: 12));
        Check("a baud rate the library refuses does not open",
              message.StartsWith("cannot open " + meterPort), message);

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

        Console.WriteLine(failures == 0 ? "all checks passed" : failures + " check(s) failed");
        return failures == 0 ? 0 : 1;
    }
}
