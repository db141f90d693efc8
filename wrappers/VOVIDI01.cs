// VOVIDI01.cs: the nine functions of VOVIDI01 for C#, VB.NET and PowerShell,
// and Vovidi.Instrument, one instrument on one port.
//
// .NET Framework 4.x and .NET 6 or later, AnyCPU, 32-bit or 64-bit. Add this
// file to a project (or build it into a DLL for VB.NET, or give it to
// PowerShell's Add-Type -Path). On Windows put the 32-bit DLL in an x86
// folder and the 64-bit DLL in an x64 folder beside the assembly that holds
// this code: the one for the process's bitness is loaded before the first
// call. (Add-Type compiles into memory, beside no folder: from PowerShell,
// call [Vovidi.Library]::Load($PSScriptRoot) first.) On Linux libVOVIDI01.so is found where the system finds libraries
// (LD_LIBRARY_PATH, the folders ldconfig knows).
//
//   using (var meter = new Vovidi.Instrument("COM3"))
//   {
//       Console.WriteLine(meter.Query("*IDN?"));
//       double volts = meter.QueryNumber("MEAS:VOLT?");
//   }
//
// The line is 9600 baud, 8N1, DTR/DSR handshake, a 10-second wait for each
// byte and CR LF after each command unless the optional parameters choose
// another: new Vovidi.Instrument("COM3", baud: 115200, frame: "7E1").
// Instrument.LineMode builds the mode string they stand for.
//
// The library holds one port per process, so one Instrument at a time holds
// it: opening another closes the one open before, whose next call throws a
// VovidiException naming the instrument that took the port over. No
// Instrument ever sends to another device than its own.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Vovidi
{
    /// <summary>The nine functions as VOVIDI01.h declares them. Every string
    /// is a NUL-terminated byte array, passed as it is: the library converts
    /// no encoding, and neither does this declaration.</summary>
    public static class NativeMethods
    {
        // "VOVIDI01.dll" on Windows, libVOVIDI01.so on Linux. Winapi is
        // __stdcall on 32-bit Windows and the platform's one convention
        // everywhere else, as the library's builds are.
        public const string LibraryName = "VOVIDI01";
        private const CallingConvention Convention = CallingConvention.Winapi;

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void SerOpen(byte[] portName, byte[] mode);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void SerClose();

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void SerPut(byte[] text);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void SerGetChar(out byte ch, out int count);

        /// <summary>Fills buffer with one line of at most size - 1 bytes and a
        /// NUL; size is at most buffer.Length.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void SerGet([Out] byte[] buffer, int size);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void SerGetNum(out double value);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int SerOK();

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void SerMessage(byte[] text, byte[] caption);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern void SerCrash(byte[] text, byte[] caption);

        /// <summary>text as the NUL-terminated bytes the functions take, one
        /// byte per character (ISO 8859-1, which maps 0-255 onto
        /// themselves).</summary>
        public static byte[] Bytes(string text)
        {
            var bytes = new byte[Latin1.GetByteCount(text) + 1];
            Latin1.GetBytes(text, 0, text.Length, bytes, 0);
            return bytes;
        }

        internal static readonly Encoding Latin1 = Encoding.GetEncoding(28591);
    }

    /// <summary>A failure the library reported, or a call on an Instrument
    /// that no longer holds the port; the message names the command and the
    /// reason.</summary>
    public class VovidiException : Exception
    {
        public VovidiException(string message) : base(message) { }
    }

    /// <summary>Loads the library for this process's bitness, once, before
    /// the first call, and sets the variables the library reads then.</summary>
    public static class Library
    {
        public const string BoxesVariable = "VOVIDI01_BOXES";
        public const string TraceVariable = "VOVIDI01_TRACE";

        private static readonly object Gate = new object();
        private static bool loaded;
        private static string searched =
            "where the system finds libraries (LD_LIBRARY_PATH, the folders ldconfig knows)";

        internal static bool OnWindows
        {
            get { return Path.DirectorySeparatorChar == '\\'; }
        }

        /// <summary>On Windows, loads x86\VOVIDI01.dll or x64\VOVIDI01.dll
        /// from beside the assembly that holds this code, when there, by its
        /// full path: the declarations then bind to it. Elsewhere the
        /// system's search finds the library at the first call.</summary>
        public static void Load()
        {
            // Add-Type compiles into memory: such an assembly has no file.
            string assembly = typeof(Library).Assembly.Location;
            Load(string.IsNullOrEmpty(assembly)
                     ? AppDomain.CurrentDomain.BaseDirectory
                     : Path.GetDirectoryName(assembly));
        }

        /// <summary>The same, from the x86 and x64 folders in folder (from
        /// PowerShell: the script's own, $PSScriptRoot). Only the first call
        /// in the process loads.</summary>
        public static void Load(string folder)
        {
            lock (Gate)
            {
                if (loaded)
                    return;
                if (OnWindows)
                {
                    string file = Path.Combine(
                        Path.Combine(folder, IntPtr.Size == 8 ? "x64" : "x86"),
                        "VOVIDI01.dll");
                    // Without the folders, the DLL is looked for where
                    // Windows looks for any (beside the program, on PATH).
                    searched = File.Exists(file)
                        ? "in " + file
                        : "in " + file + ", then beside the program and on PATH";
                    if (File.Exists(file) && LoadLibraryW(file) == IntPtr.Zero)
                        throw new VovidiException("cannot load " + file + ": Windows error " +
                                                  Marshal.GetLastWin32Error());
                }
                loaded = true;
            }
        }

        /// <summary>The error for a first call that found no library, or one
        /// of the other bitness.</summary>
        internal static VovidiException NotLoaded(Exception error)
        {
            return new VovidiException("cannot load the VOVIDI01 library (looked " +
                                       searched + "): " + error.Message);
        }

        /// <summary>Sets a variable of the process's own environment, where
        /// the library reads it at its first call. (On Linux .NET keeps a copy
        /// of its own, which the library does not see.)</summary>
        public static void SetVariable(string name, string value)
        {
            if (OnWindows)
                Environment.SetEnvironmentVariable(name, value);
            else if (setenv(name, value, 1) != 0)
                throw new VovidiException("cannot set " + name);
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        internal static extern IntPtr LoadLibraryW(string path);

        // The C library by its file name, which Mono and .NET load alike.
        [DllImport("libc.so.6", CharSet = CharSet.Ansi)]
        private static extern int setenv(string name, string value, int overwrite);
    }

    /// <summary>The simulation engine's module, which the library loads
    /// from its own folder when a simulated instrument ("sim:...") is first
    /// opened, asked again why a description does not open: the library
    /// itself tells it only in its box and its trace. Its two functions use
    /// the C convention on every platform, 32-bit Windows too.</summary>
    internal static class SimulationModule
    {
        // Room for a device file's path, its line and its key path.
        private const int ReasonRoom = 4096;

        /// <summary>The file, the line and the key that the module refuses
        /// in description; "" when it takes it (mended since) or cannot be
        /// had.</summary>
        internal static string WhyRefused(string description)
        {
            var why = new byte[ReasonRoom];
            byte[] text = NativeMethods.Bytes(description);
            try
            {
                IntPtr instrument;
                if (Library.OnWindows)
                {
                    if (!LoadBesideTheLibrary())
                        return "";
                    instrument = OnWindows.vovidi_sim_open(text, 0, why, (UIntPtr)why.Length);
                    if (instrument != IntPtr.Zero)
                        OnWindows.vovidi_sim_close(instrument);
                }
                else
                {
                    instrument = OnLinux.vovidi_sim_open(text, 0, why, (UIntPtr)why.Length);
                    if (instrument != IntPtr.Zero)
                        OnLinux.vovidi_sim_close(instrument);
                }
                if (instrument != IntPtr.Zero)
                    return "";
            }
            catch (DllNotFoundException)
            {
                return "";
            }
            catch (EntryPointNotFoundException)
            {
                return "";
            }
            catch (BadImageFormatException)
            {
                return "";
            }
            int length = Array.IndexOf(why, (byte)0);
            return NativeMethods.Latin1.GetString(why, 0, length < 0 ? why.Length : length);
        }

        // The module from the folder of the VOVIDI01.dll in use, loaded by
        // its full path: the declarations then bind to it by its name.
        private static bool LoadBesideTheLibrary()
        {
            IntPtr library = GetModuleHandleW("VOVIDI01.dll");
            if (library == IntPtr.Zero)
                return false;
            var path = new StringBuilder(32768);
            uint length = GetModuleFileNameW(library, path, (uint)path.Capacity);
            if (length == 0 || length >= path.Capacity)
                return false;
            string folder = Path.GetDirectoryName(path.ToString());
            return Library.LoadLibraryW(Path.Combine(folder, "VOVIDI01sim.dll")) != IntPtr.Zero;
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode)]
        private static extern IntPtr GetModuleHandleW(string name);

        [DllImport("kernel32", CharSet = CharSet.Unicode)]
        private static extern uint GetModuleFileNameW(IntPtr module, StringBuilder path, uint size);

        private static class OnWindows
        {
            [DllImport("VOVIDI01sim.dll", CallingConvention = CallingConvention.Cdecl)]
            internal static extern IntPtr vovidi_sim_open(byte[] description, long now,
                                                          [Out] byte[] why, UIntPtr room);

            [DllImport("VOVIDI01sim.dll", CallingConvention = CallingConvention.Cdecl)]
            internal static extern void vovidi_sim_close(IntPtr instrument);
        }

        // Found where the system found libVOVIDI01.so.1, the library's own
        // folder: the module the library loaded has this name.
        private static class OnLinux
        {
            [DllImport("libVOVIDI01sim.so.1", CallingConvention = CallingConvention.Cdecl)]
            internal static extern IntPtr vovidi_sim_open(byte[] description, long now,
                                                          [Out] byte[] why, UIntPtr room);

            [DllImport("libVOVIDI01sim.so.1", CallingConvention = CallingConvention.Cdecl)]
            internal static extern void vovidi_sim_close(IntPtr instrument);
        }
    }

    /// <summary>One instrument on one port, closed by Dispose (a using
    /// block) or Close. Opening an Instrument while another holds the port
    /// closes that one first: its next call throws. Closing an Instrument
    /// that no longer holds the port leaves the port alone.</summary>
    public sealed class Instrument : IDisposable
    {
        /// <summary>The longest reply line ReadLine and Query yield, in
        /// bytes; a longer line throws once its rest has been read and
        /// dropped.</summary>
        public const int MaxLine = 1 << 20;

        // Without a wait of its own the library waits 10 seconds of the
        // calendar clock, which ticks in whole seconds: a failed wait lasts
        // more than 9, and a SerGetNum that fails sooner got a line that was
        // no number. A chosen wait is counted on a clock that never goes
        // back, and lasts all of it, give or take the two clocks' ticks.
        private const double DefaultWaitSeconds = 10;
        private const double ClockTicksSeconds = 0.05;

        private readonly double waitSeconds;
        private readonly double shortestTimeoutSeconds;

        private static readonly object Gate = new object();
        private static Instrument holder;

        private readonly string port;
        private bool open;
        private string closedWhy;
        private byte[] line;

        /// <summary>The mode string SerOpen is given for these settings:
        /// "R" (rtsCts) or "x", then each one chosen as key=value, as
        /// "x baud=115200 frame=7E1". baud 0, wait 0 and null choose
        /// nothing; the library judges the values, and refuses a mode it
        /// cannot read (the Instrument then fails to open). The grammar is
        /// in the reference manual.</summary>
        public static string LineMode(bool rtsCts = false, int baud = 0,
                                      string frame = null, string handshake = null,
                                      double wait = 0, string eol = null)
        {
            if (rtsCts && handshake != null)
                throw new ArgumentException("rtsCts and handshake both choose the handshake");
            var mode = new StringBuilder(rtsCts ? "R" : "x");
            if (baud != 0)
                Add(mode, "baud", baud.ToString(System.Globalization.CultureInfo.InvariantCulture));
            Add(mode, "frame", frame);
            Add(mode, "handshake", handshake);
            if (wait != 0)
                Add(mode, "wait", wait.ToString("0.######", System.Globalization.CultureInfo.InvariantCulture));
            Add(mode, "eol", eol);
            return mode.ToString();
        }

        private static void Add(StringBuilder mode, string key, string value)
        {
            if (value == null)
                return;
            if (value.Length == 0 || value.IndexOfAny(" ,;=".ToCharArray()) >= 0)
                throw new ArgumentException(key + " '" + value + "' is not one value", key);
            mode.Append(' ').Append(key).Append('=').Append(value);
        }

        /// <summary>Opens port (COM3, \\.\COM12, /dev/ttyUSB0). rtsCts chooses
        /// RTS/CTS handshake. boxes ("show", "timeout=N", "off") and trace (a
        /// file, "-" for standard error) set VOVIDI01_BOXES and
        /// VOVIDI01_TRACE, which the library reads at its first call in the
        /// process: they count for the first Instrument only. baud (50 to
        /// 4000000), frame ("8N1", "7E1", ...), handshake ("dsr", "dsr+cts",
        /// "cts", "xon", "none"; not with rtsCts), wait (seconds for each
        /// byte, 0.1 to 3600) and eol ("crlf", "cr", "lf", "none") choose the
        /// line, as LineMode writes them; a value the library refuses makes
        /// the open fail.</summary>
        public Instrument(string port, bool rtsCts = false, string boxes = null,
                          string trace = null, int baud = 0, string frame = null,
                          string handshake = null, double wait = 0, string eol = null)
        {
            string mode = LineMode(rtsCts, baud, frame, handshake, wait, eol);
            waitSeconds = wait != 0 ? wait : DefaultWaitSeconds;
            shortestTimeoutSeconds = wait != 0
                ? wait - Math.Min(ClockTicksSeconds, wait / 2)
                : DefaultWaitSeconds - 1;
            this.port = port;
            closedWhy = port + " is closed";
            if (boxes != null)
                Library.SetVariable(Library.BoxesVariable, boxes);
            if (trace != null)
                Library.SetVariable(Library.TraceVariable, trace);
            Library.Load();
            lock (Gate)
            {
                if (holder != null)
                {
                    holder.GiveUp(port);
                    holder = null;
                }
                try
                {
                    NativeMethods.SerOpen(NativeMethods.Bytes(port),
                                          NativeMethods.Bytes(mode));
                }
                catch (DllNotFoundException error)
                {
                    throw Library.NotLoaded(error);
                }
                catch (BadImageFormatException error)
                {
                    throw Library.NotLoaded(error);
                }
                if (NativeMethods.SerOK() != 1)
                    throw new VovidiException("cannot open " + port + WhyNotOpen(port));
                open = true;
                holder = this;
            }
        }

        /// <summary>Opens port with the DTR/DSR handshake alone.</summary>
        public Instrument(string port) : this(port, false, null, null) { }

        public string Port
        {
            get { return port; }
        }

        /// <summary>Whether this Instrument holds the port.</summary>
        public bool IsOpen
        {
            get { lock (Gate) return open; }
        }

        /// <summary>Sends one command line; the library adds CR LF, or the
        /// eol chosen.</summary>
        public void Send(string command)
        {
            string what = "cannot send " + command;
            lock (Gate)
            {
                EnsureOpen(what);
                NativeMethods.SerPut(NativeMethods.Bytes(command));
                if (NativeMethods.SerOK() != 1)
                    throw Failure(what);
            }
        }

        /// <summary>Receives one reply line (leading bytes below 0x20 or
        /// above 0x7F skipped, CR or LF ends it).</summary>
        public string ReadLine()
        {
            return ReadReply(null);
        }

        /// <summary>Sends command and yields its reply line.</summary>
        public string Query(string command)
        {
            Send(command);
            return ReadReply(command);
        }

        /// <summary>Sends command and yields its reply read as a
        /// number.</summary>
        public double QueryNumber(string command)
        {
            Send(command);
            lock (Gate)
            {
                EnsureOpen("no reply to " + command);
                double value;
                var started = System.Diagnostics.Stopwatch.StartNew();
                NativeMethods.SerGetNum(out value);
                if (NativeMethods.SerOK() == 1)
                    return value;
                // The library reports a line that is no number and one that
                // did not come alike; only the latter takes a whole wait.
                if (started.Elapsed.TotalSeconds > shortestTimeoutSeconds)
                    throw Failure("no reply to " + command);
                throw new VovidiException("the reply to " + command + " is not a number");
            }
        }

        /// <summary>Releases the port; a second Close does nothing, nor does
        /// closing an Instrument whose port another one has taken
        /// over.</summary>
        public void Close()
        {
            lock (Gate)
            {
                if (!open)
                    return;
                open = false;
                holder = null;
                NativeMethods.SerClose();
                if (NativeMethods.SerOK() != 1)
                    throw new VovidiException("cannot close " + port);
            }
        }

        public void Dispose()
        {
            Close();
        }

        private string ReadReply(string command)
        {
            string what = command == null ? "no reply" : "no reply to " + command;
            lock (Gate)
            {
                EnsureOpen(what);
                byte[] received;
                bool fits;
                // SerGet sets the status only when its wait runs out, so the
                // status after it speaks for this call only when it was 1
                // before. After an earlier failure each byte is read with
                // SerGetChar instead, whose count says whether its own wait
                // ran out.
                bool came = NativeMethods.SerOK() == 1
                    ? ReceiveInOneCall(out received, out fits)
                    : ReceiveByteByByte(out received, out fits);
                if (!came)
                    throw Failure(what);
                if (!fits)
                {
                    DropRestOfLine();
                    throw new VovidiException(
                        (command == null ? "a reply" : "the reply to " + command) +
                        " is longer than " + MaxLine + " bytes: read to its end and dropped");
                }
                return NativeMethods.Latin1.GetString(received);
            }
        }

        private bool ReceiveInOneCall(out byte[] received, out bool fits)
        {
            if (line == null)
                line = new byte[MaxLine + 2];
            // SerGet writes nothing past the NUL that ends what it stored, so
            // the last byte turns 0 only when MaxLine + 1 bytes came.
            line[MaxLine + 1] = 1;
            NativeMethods.SerGet(line, line.Length);
            fits = line[MaxLine + 1] != 0;
            received = new byte[Array.IndexOf(line, (byte)0)];
            Array.Copy(line, received, received.Length);
            return NativeMethods.SerOK() == 1;
        }

        // The same as one SerGet: leading bytes below 0x20 or above 0x7F
        // skipped within one wait, CR or LF ends the line, a NUL what is
        // yielded.
        private bool ReceiveByteByByte(out byte[] received, out bool fits)
        {
            received = new byte[0];
            fits = true;
            var waited = System.Diagnostics.Stopwatch.StartNew();
            byte ch;
            int count;
            NativeMethods.SerGetChar(out ch, out count);
            while (count == 1 && (ch < 0x20 || ch > 0x7F))
            {
                if (waited.Elapsed.TotalSeconds >= waitSeconds)
                    return false;
                NativeMethods.SerGetChar(out ch, out count);
            }
            var bytes = new MemoryStream();
            while (count == 1 && ch != 13 && ch != 10)
            {
                bytes.WriteByte(ch);
                if (bytes.Length > MaxLine)
                {
                    fits = false;
                    return true;
                }
                NativeMethods.SerGetChar(out ch, out count);
            }
            if (count != 1)
                return false;
            received = bytes.ToArray();
            int nul = Array.IndexOf(received, (byte)0);
            if (nul >= 0)
                Array.Resize(ref received, nul);
            return true;
        }

        // After one SerGet, a line of exactly MaxLine + 1 bytes has already
        // lost its CR or LF: then the LF of its CR LF ends the dropping.
        private void DropRestOfLine()
        {
            byte ch;
            int count;
            do
                NativeMethods.SerGetChar(out ch, out count);
            while (count == 1 && ch != 13 && ch != 10);
        }

        private void GiveUp(string taker)
        {
            open = false;
            closedWhy = port + " was closed when " + taker + " was opened";
            NativeMethods.SerClose();
        }

        private void EnsureOpen(string what)
        {
            if (!open)
                throw new VovidiException(what + ": " + closedWhy);
        }

        private VovidiException Failure(string what)
        {
            // On Linux a device that has gone takes its name with it.
            if (port.StartsWith("/") && !File.Exists(port))
                return new VovidiException(what + ": " + port + " has gone");
            return new VovidiException(what);
        }

        // The prefix of a simulated instrument's port, matched exactly, as
        // the library matches it.
        private const string Simulated = "sim:";

        private static string WhyNotOpen(string port)
        {
            if (port.StartsWith(Simulated, StringComparison.Ordinal))
            {
                string why = SimulationModule.WhyRefused(port.Substring(Simulated.Length));
                return why == "" ? "" : ": " + why;
            }
            if (port.StartsWith("/"))
                return File.Exists(port) ? "" : ": no such port";
            return "";
        }
    }
}
