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
        var meter = new Instrument(meterPort, false, "show", trace);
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
