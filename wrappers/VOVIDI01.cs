// VOVIDI01.cs: the functions of VOVIDI01 for C#, VB.NET and PowerShell, and
// Vovidi.Instrument, one instrument on one port, as many at once as the
// bench has.
//
// .NET Framework 4.x and .NET 6 or later, AnyCPU, 32-bit or 64-bit. Add this
// file to a project (or build it into a DLL for VB.NET, or give it to
// PowerShell's Add-Type -Path). On Windows put the 32-bit DLL in an x86
// folder and the 64-bit DLL in an x64 folder beside the assembly that holds
// this code: the one for the process's bitness is loaded before the first
// call. (Add-Type compiles into memory, beside no folder: from PowerShell,
// call [Vovidi.Library]::Load($PSScriptRoot) first.) On Linux
// libVOVIDI01.so is found where the system finds libraries
// (LD_LIBRARY_PATH, the folders ldconfig knows).
//
//   using (var supply = new Vovidi.Instrument("COM3"))
//   using (var meter = new Vovidi.Instrument("COM4"))
//   {
//       supply.Send("VOLT 5.000");
//       double volts = meter.QueryNumber("MEAS:VOLT?");
//   }
//
// The line is 9600 baud, 8N1, DTR/DSR handshake, a 10-second wait for each
// byte and CR LF after each command unless the optional parameters choose
// another: new Vovidi.Instrument("COM3", baud: 115200, frame: "7E1").
// Instrument.LineMode builds the mode string they stand for.
//
// Each Instrument is an instrument of the library's handle interface
// (VOVIDI01_instruments.h), with its own port, wait and reason: calls on
// different Instruments run side by side, from any threads, and Cancel ends
// a wait from another thread. A failure throws a VovidiException whose
// message ends in the library's reason.
using System;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;

namespace Vovidi
{
    /// <summary>The nine functions as VOVIDI01.h declares them, and the
    /// handle interface as VOVIDI01_instruments.h does. Every string is a
    /// NUL-terminated byte array, passed as it is: the library converts no
    /// encoding, and neither does this declaration.</summary>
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

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiOpen(byte[] portName, byte[] mode);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiClose(int instrument);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiPut(int instrument, byte[] text);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiGetChar(int instrument, out byte value);

        /// <summary>Fills buffer with one line of at most size - 1 bytes and a
        /// NUL; size is at most buffer.Length.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiGetLine(int instrument, [Out] byte[] buffer, int size,
                                            out int length);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiGetNum(int instrument, out double value);

        /// <summary>Reads exactly count bytes, at most buffer.Length.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiRead(int instrument, [Out] byte[] buffer, int count,
                                         out int received);

        /// <summary>Reads one IEEE 488.2 block's data into buffer, size at
        /// most buffer.Length.</summary>
        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiReadBlock(int instrument, [Out] byte[] buffer, int size,
                                              out int length);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiStatus(int instrument);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiReason(int instrument, [Out] byte[] buffer, int size);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiSetWait(int instrument, int milliseconds);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiCancel(int instrument);

        [DllImport(LibraryName, CallingConvention = Convention)]
        public static extern int VdiVersion([Out] byte[] buffer, int size);

        /// <summary>Why the instrument's last call failed, as VdiReason
        /// copies it (for 0: this thread's last failed open).</summary>
        public static string Reason(int instrument)
        {
            return Copied((buffer, size) => VdiReason(instrument, buffer, size));
        }

        /// <summary>The library's version, as "1.0.1.4".</summary>
        public static string Version()
        {
            return Copied(VdiVersion);
        }

        // A text the library copies out and gives the size it needs for:
        // asked again with that room when the first one was short.
        private static string Copied(Func<byte[], int, int> copy)
        {
            var buffer = new byte[256];
            int needed = copy(buffer, buffer.Length);
            if (needed > buffer.Length)
            {
                buffer = new byte[needed];
                needed = copy(buffer, buffer.Length);
            }
            int length = Array.IndexOf(buffer, (byte)0);
            return Latin1.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }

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
    /// that is closed: the message names what failed, then the reason
    /// ("no reply to MEAS:VOLT?: timed out"). Reason is the library's own
    /// text alone, "" where the wrapper refused the call itself.</summary>
    public class VovidiException : Exception
    {
        public VovidiException(string message) : base(message)
        {
            Reason = "";
        }

        /// <summary>what, then the reason; a reason that begins with what
        /// already (the library's "cannot open COM3: no such port") is the
        /// message alone.</summary>
        public VovidiException(string what, string reason)
            : base(reason.StartsWith(what + ": ", StringComparison.Ordinal) ? reason : what + ": " + reason)
        {
            Reason = reason;
        }

        public string Reason { get; private set; }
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

    /// <summary>One instrument on one port, closed by Dispose (a using
    /// block) or Close. Each Instrument has a handle of its own: any number
    /// may be open at once, a serial port once in the process ("already open
    /// in this process"), "sim:" as often as wanted, each a simulated
    /// instrument of its own. Calls on one Instrument are served one at a
    /// time (a Query is its command and its reply, whole); calls on
    /// different ones run side by side.</summary>
    public sealed class Instrument : IDisposable
    {
        /// <summary>The longest reply line ReadLine and Query yield, in
        /// bytes; a longer line throws once its rest has been read and
        /// dropped.</summary>
        public const int MaxLine = 1 << 20;

        /// <summary>The largest block ReadBlock and QueryBlock take unless
        /// told another; a larger one is read to its end, dropped, and
        /// throws.</summary>
        public const int MaxBlock = 1 << 24;

        // The library's wait when the mode chooses none.
        private const int DefaultWaitMilliseconds = 10000;

        private readonly object turn = new object();
        private readonly string port;
        private int handle;
        private int waitMilliseconds;
        private byte[] line;
        private byte[] block;

        /// <summary>The mode string VdiOpen is given for these settings:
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

        /// <summary>Opens port (COM3, \\.\COM12, /dev/ttyUSB0, sim:,
        /// socket://HOST:PORT). rtsCts chooses RTS/CTS handshake. boxes
        /// ("show", "timeout=N", "off") and trace (a file, "-" for standard
        /// error) set VOVIDI01_BOXES and VOVIDI01_TRACE, which the library
        /// reads at its first call in the process: they count for the first
        /// Instrument only, and boxes for the nine functions alone (an
        /// Instrument shows none). baud (50 to 4000000), frame ("8N1",
        /// "7E1", ...), handshake ("dsr", "dsr+cts", "cts", "xon", "none";
        /// not with rtsCts), wait (seconds for each byte, 0.1 to 3600) and
        /// eol ("crlf", "cr", "lf", "none") choose the line, as LineMode
        /// writes them; a value the library refuses makes the open throw
        /// with its reason.</summary>
        public Instrument(string port, bool rtsCts = false, string boxes = null,
                          string trace = null, int baud = 0, string frame = null,
                          string handshake = null, double wait = 0, string eol = null)
        {
            string mode = LineMode(rtsCts, baud, frame, handshake, wait, eol);
            this.port = port;
            waitMilliseconds = wait != 0 ? Milliseconds(wait) : DefaultWaitMilliseconds;
            if (boxes != null)
                Library.SetVariable(Library.BoxesVariable, boxes);
            if (trace != null)
                Library.SetVariable(Library.TraceVariable, trace);
            Library.Load();
            try
            {
                handle = NativeMethods.VdiOpen(NativeMethods.Bytes(port), NativeMethods.Bytes(mode));
            }
            catch (DllNotFoundException error)
            {
                throw Library.NotLoaded(error);
            }
            catch (BadImageFormatException error)
            {
                throw Library.NotLoaded(error);
            }
            catch (EntryPointNotFoundException error)
            {
                throw Library.NotLoaded(error);
            }
            if (handle == 0)
                throw new VovidiException("cannot open " + port, NativeMethods.Reason(0));
        }

        /// <summary>Opens port with the DTR/DSR handshake alone.</summary>
        public Instrument(string port) : this(port, false, null, null) { }

        public string Port
        {
            get { return port; }
        }

        /// <summary>The library's handle of this instrument, for the Vdi
        /// functions of NativeMethods; 0 once closed.</summary>
        public int Handle
        {
            get { return handle; }
        }

        public bool IsOpen
        {
            get { return handle != 0; }
        }

        /// <summary>The wait for each byte, in seconds (0.1 to 3600), from
        /// the next call on; the mode's, else 10.</summary>
        public double Wait
        {
            get { return waitMilliseconds / 1000.0; }
            set
            {
                lock (turn)
                {
                    SetWait(Open("cannot set the wait"), Milliseconds(value));
                    waitMilliseconds = Milliseconds(value);
                }
            }
        }

        /// <summary>Sends one command line; the library adds CR LF, or the
        /// eol chosen.</summary>
        public void Send(string command)
        {
            lock (turn)
                Put(Open("cannot send " + command), command);
        }

        /// <summary>Receives one reply line (leading bytes below 0x20 or
        /// above 0x7F skipped, CR or LF ends it).</summary>
        public string ReadLine()
        {
            return ReadLine(0);
        }

        /// <summary>The same, waiting up to wait seconds for each byte (0:
        /// the instrument's wait).</summary>
        public string ReadLine(double wait)
        {
            return Within(wait, null, "no reply",
                          (instrument, what) => ReceiveLine(instrument, what, "a reply"));
        }

        /// <summary>Sends command and yields its reply line.</summary>
        public string Query(string command)
        {
            return Query(command, 0);
        }

        /// <summary>The same, waiting up to wait seconds for each byte of the
        /// reply (0: the instrument's wait).</summary>
        public string Query(string command, double wait)
        {
            return Within(wait, command, "no reply to " + command,
                          (instrument, what) => ReceiveLine(instrument, what, "the reply to " + command));
        }

        /// <summary>Sends command and yields its reply read as a
        /// number.</summary>
        public double QueryNumber(string command)
        {
            return QueryNumber(command, 0);
        }

        public double QueryNumber(string command, double wait)
        {
            return Within(wait, command, "no number in the reply to " + command, (instrument, what) =>
            {
                double value;
                if (NativeMethods.VdiGetNum(instrument, out value) != 1)
                    throw Failure(instrument, what);
                return value;
            });
        }

        /// <summary>Reads exactly count bytes, skipping none, each within the
        /// wait (0: the instrument's).</summary>
        public byte[] Read(int count, double wait = 0)
        {
            if (count < 0)
                throw new ArgumentOutOfRangeException("count");
            return Within(wait, null, "cannot read " + count + " bytes", (instrument, what) =>
            {
                var bytes = new byte[count];
                int received;
                if (NativeMethods.VdiRead(instrument, bytes, count, out received) != 1)
                    throw Failure(instrument, what);
                return bytes;
            });
        }

        /// <summary>Reads an IEEE 488.2 block ("#800001024" and its 1,024
        /// bytes, or "#0" and bytes up to LF) and yields its data, at most
        /// maxLength bytes: a larger block is read to its end, dropped, and
        /// throws.</summary>
        public byte[] ReadBlock(double wait = 0, int maxLength = MaxBlock)
        {
            return Within(wait, null, "no block",
                          (instrument, what) => ReceiveBlock(instrument, what, maxLength));
        }

        /// <summary>Sends command and yields the block that answers it.</summary>
        public byte[] QueryBlock(string command, double wait = 0, int maxLength = MaxBlock)
        {
            return Within(wait, command, "no block in the reply to " + command,
                          (instrument, what) => ReceiveBlock(instrument, what, maxLength));
        }

        /// <summary>Ends the wait of a call under way on this instrument, from
        /// any thread: that call throws with the reason "cancelled". A cancel
        /// when no call waits is forgotten, as is one on a closed
        /// Instrument.</summary>
        public void Cancel()
        {
            int instrument = handle;
            if (instrument != 0)
                NativeMethods.VdiCancel(instrument);
        }

        /// <summary>Releases the port; a call waiting on another thread is
        /// cancelled first. A second Close does nothing.</summary>
        public void Close()
        {
            int instrument = System.Threading.Interlocked.Exchange(ref handle, 0);
            if (instrument != 0 && NativeMethods.VdiClose(instrument) != 1)
                throw new VovidiException("cannot close " + port, NativeMethods.Reason(0));
        }

        public void Dispose()
        {
            Close();
        }

        private void Put(int instrument, string command)
        {
            if (NativeMethods.VdiPut(instrument, NativeMethods.Bytes(command)) != 1)
                throw Failure(instrument, "cannot send " + command);
        }

        private string ReceiveLine(int instrument, string what, string reply)
        {
            if (line == null)
                line = new byte[MaxLine + 2];
            int length;
            if (NativeMethods.VdiGetLine(instrument, line, line.Length, out length) != 1)
                throw Failure(instrument, what);
            if (length > MaxLine)
            {
                DropRestOfLine(instrument);
                throw new VovidiException(reply + " is longer than " + MaxLine +
                                          " bytes: read to its end and dropped");
            }
            return NativeMethods.Latin1.GetString(line, 0, length);
        }

        // A line cut at exactly MaxLine + 1 bytes has its CR or LF still to
        // come: that ends the dropping, and the LF of a CR LF is skipped by
        // the next line's read.
        private static void DropRestOfLine(int instrument)
        {
            byte value;
            while (NativeMethods.VdiGetChar(instrument, out value) == 1 && value != 13 && value != 10)
            {
            }
        }

        private byte[] ReceiveBlock(int instrument, string what, int maxLength)
        {
            if (maxLength < 0)
                throw new ArgumentOutOfRangeException("maxLength");
            if (block == null || block.Length < maxLength)
                block = new byte[maxLength];
            int length;
            if (NativeMethods.VdiReadBlock(instrument, block, maxLength, out length) != 1)
                throw Failure(instrument, what);
            var data = new byte[length];
            Array.Copy(block, data, length);
            return data;
        }

        // Sends command (unless null) and runs receive on the instrument,
        // with its turn and, for a wait other than 0, that wait for this call
        // alone: set before the command goes, so that a wait the library
        // refuses sends nothing.
        private T Within<T>(double wait, string command, string what, Func<int, string, T> receive)
        {
            lock (turn)
            {
                int instrument = Open(command == null ? what : "cannot send " + command);
                if (wait != 0)
                    SetWait(instrument, Milliseconds(wait));
                try
                {
                    if (command != null)
                        Put(instrument, command);
                    return receive(instrument, what);
                }
                finally
                {
                    if (wait != 0)
                        NativeMethods.VdiSetWait(instrument, waitMilliseconds);
                }
            }
        }

        private void SetWait(int instrument, int milliseconds)
        {
            if (NativeMethods.VdiSetWait(instrument, milliseconds) != 1)
                throw Failure(instrument, "cannot set the wait");
        }

        // Seconds as the library's milliseconds; beyond its range stays
        // beyond it, for the library to refuse.
        private static int Milliseconds(double seconds)
        {
            double milliseconds = Math.Round(seconds * 1000);
            return milliseconds > int.MaxValue ? int.MaxValue
                 : milliseconds < int.MinValue ? int.MinValue : (int)milliseconds;
        }

        // The handle of an instrument that is open, else what throws.
        private int Open(string what)
        {
            int instrument = handle;
            if (instrument == 0)
                throw new VovidiException(what + ": " + port + " is closed");
            return instrument;
        }

        private VovidiException Failure(int instrument, string what)
        {
            // Closed by another thread while the call waited: the handle's
            // reason went with it.
            if (handle != instrument)
                return new VovidiException(what + ": " + port + " was closed during the call");
            return new VovidiException(what, NativeMethods.Reason(instrument));
        }
    }
}
