// Operate the camera of a running Quenby host from .NET, through QuenbyLib.
//
//     string path = Quenby.Camera.Release();   // the saved picture's path
//
// Every call returns normally on REMOTE_OK and throws QuenbyException (with
// the code and its name) otherwise. Text crosses in the system's ANSI code
// page on Windows (elsewhere as UTF-8, bytes that do not decode kept as
// U+DC80 to U+DCFF as Python keeps them), checked against the library's
// limits in bytes before the call.
using System;
using System.Collections.Generic;
using System.Runtime.InteropServices;
using System.Text;

namespace Quenby
{
    /// <summary>What a QuenbyLib call returns; the numbers are the library's own.</summary>
    public enum RemoteResult
    {
        REMOTE_OK = 0,
        REMOTE_NOT_RUNNING = 1,
        REMOTE_NO_CAMERA = 2,
        REMOTE_BUSY = 3,
        REMOTE_FAILED = 4,
        REMOTE_RELEASE_REFUSED = 5,
        REMOTE_PATH_REFUSED = 8,
        REMOTE_COMMENT_TOO_LONG = 9,
    }

    /// <summary>A QuenbyLib call returned something other than REMOTE_OK.</summary>
    public sealed class QuenbyException : Exception
    {
        /// <summary>The number the library returned.</summary>
        public int Code { get; private set; }

        /// <summary>Its name, such as "REMOTE_BUSY"; "UNKNOWN" for a number this binding does not know.</summary>
        public string Name { get; private set; }

        /// <summary>The library function that returned it.</summary>
        public string Function { get; private set; }

        /// <summary>The code as a RemoteResult, or null for an unknown number.</summary>
        public RemoteResult? Result
        {
            get { return Enum.IsDefined(typeof(RemoteResult), Code) ? (RemoteResult?)Code : null; }
        }

        public QuenbyException(string function, int code)
            : base(string.Format("{0} returned {1} ({2})", function, NameOf(code), code))
        {
            Function = function;
            Code = code;
            Name = NameOf(code);
        }

        private static string NameOf(int code)
        {
            return Enum.IsDefined(typeof(RemoteResult), code) ? ((RemoteResult)code).ToString() : "UNKNOWN";
        }
    }

    /// <summary>The camera of the running host. No two calls of the session ever
    /// overlap, from whichever thread or process: the library lets one run at a
    /// time and answers REMOTE_BUSY to a call that waited QUENBYLIB_LOCK_WAIT_MS
    /// (2 s) for its turn. Threads of this process also take turns through one
    /// lock of this class, a release holding it until it returns, so they wait
    /// for each other and are never told busy because of each other.</summary>
    public static class Camera
    {
        /// <summary>The longest output directory the library takes, in bytes
        /// (QUENBYLIB_OUTPUT_PATH_MAX).</summary>
        public const int OutputDirLimit = 260;

        /// <summary>The longest comment the library takes, in bytes
        /// (QUENBYLIB_COMMENT_MAX).</summary>
        public const int CommentLimit = 255;

        /// <summary>The longest a release waits for the save, in seconds.</summary>
        public const int LongestReleaseWait = 60;

        /// <summary>The shortest wait a release takes, in seconds: one that waits no
        /// time returns while the camera still captures, fails, and leaves the host
        /// busy with a picture it saves all the same.</summary>
        public const int ShortestReleaseWait = 1;

        // One buffer holds any path the host writes, whole (QUENBYLIB_PATH_SIZE).
        private const int TextBufferSize = 768;

        private static readonly object Gate = new object();

        /// <summary>Returns when the host runs and its camera is ready; throws
        /// REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA or REMOTE_BUSY otherwise.</summary>
        public static void Ping()
        {
            int code;
            lock (Gate) code = Native.PingCamera();
            Check("PingCamera", code);
        }

        /// <summary>Takes a picture, waits up to timeoutSeconds (1 to 60) until the host
        /// has saved it, and returns its path ("" when it is on the camera's card only).
        /// Throws REMOTE_NOT_RUNNING, REMOTE_NO_CAMERA, REMOTE_BUSY, REMOTE_FAILED (not
        /// saved in time) or REMOTE_RELEASE_REFUSED.</summary>
        public static string Release(int timeoutSeconds = LongestReleaseWait)
        {
            // The library would wait 60 s for anything outside 0 to 60, and not at all for 0.
            if (timeoutSeconds < ShortestReleaseWait || timeoutSeconds > LongestReleaseWait)
                throw new ArgumentOutOfRangeException("timeoutSeconds", timeoutSeconds, "must be from 1 to 60");
            byte[] buffer = new byte[TextBufferSize];
            int code;
            lock (Gate) code = Native.ReleaseShutter(timeoutSeconds, buffer, buffer.Length);
            Check("ReleaseShutter", code);
            return AnsiText.Decode(buffer);
        }

        /// <summary>Sets the shutter speed to a step of the camera's scale (0 = longest).
        /// Throws REMOTE_FAILED when the host refuses it, REMOTE_NOT_RUNNING,
        /// REMOTE_NO_CAMERA or REMOTE_BUSY.</summary>
        public static void SetShutter(int step)
        {
            // A negative step means "unchanged" to the library.
            if (step < 0) throw new ArgumentOutOfRangeException("step", step, "must not be negative");
            int code;
            lock (Gate) code = Native.SetShutterAperture(step, -1);
            Check("SetShutterAperture", code);
        }

        /// <summary>Sets the aperture to a step of the camera's scale (0 = widest);
        /// throws as SetShutter does.</summary>
        public static void SetAperture(int step)
        {
            if (step < 0) throw new ArgumentOutOfRangeException("step", step, "must not be negative");
            int code;
            lock (Gate) code = Native.SetShutterAperture(-1, step);
            Check("SetShutterAperture", code);
        }

        /// <summary>Asks for a zoom position. The host does not support zoom: throws
        /// REMOTE_FAILED when the camera is ready, otherwise REMOTE_NOT_RUNNING,
        /// REMOTE_NO_CAMERA or REMOTE_BUSY.</summary>
        public static void SetZoom(int position)
        {
            if (position < 0) throw new ArgumentOutOfRangeException("position", position, "must not be negative");
            int code;
            lock (Gate) code = Native.SetZoomPosition(position);
            Check("SetZoomPosition", code);
        }

        /// <summary>Sets the directory the host saves pictures in (at most 260 bytes).
        /// Throws ArgumentException before any call for a path too long, holding a NUL
        /// or a character outside the ANSI code page; REMOTE_PATH_REFUSED when the host
        /// refuses it, REMOTE_NOT_RUNNING or REMOTE_BUSY.</summary>
        public static void SetOutputDir(string path)
        {
            byte[] raw = AnsiText.Encode(path, "path", OutputDirLimit);
            int code;
            lock (Gate) code = Native.SetOutputPath(raw);
            Check("SetOutputPath", code);
        }

        /// <summary>Returns the directory the host saves pictures in; throws
        /// REMOTE_NOT_RUNNING or REMOTE_FAILED.</summary>
        public static string OutputDir()
        {
            byte[] buffer = new byte[TextBufferSize];
            int code;
            lock (Gate) code = Native.GetOutputPath(buffer, buffer.Length);
            Check("GetOutputPath", code);
            return AnsiText.Decode(buffer);
        }

        /// <summary>Sets the comment the host adds to pictures (at most 255 bytes).
        /// Throws ArgumentException before any call as SetOutputDir does; REMOTE_FAILED
        /// when the host refuses it, REMOTE_NOT_RUNNING or REMOTE_BUSY.</summary>
        public static void SetComment(string comment)
        {
            byte[] raw = AnsiText.Encode(comment, "comment", CommentLimit);
            int code;
            lock (Gate) code = Native.SetComment(raw);
            Check("SetComment", code);
        }

        private static void Check(string function, int code)
        {
            if (code != (int)RemoteResult.REMOTE_OK) throw new QuenbyException(function, code);
        }
    }

    // Text at the boundary, as the Python binding has it. On Windows, the
    // runtime's own ANSI conversion (the system's code page). Elsewhere names
    // are the file system's bytes, read as UTF-8; a byte that is no part of a
    // well-formed sequence stands as U+DC80 to U+DCFF (Python's
    // "surrogateescape") and goes out again as that byte, so that a name that
    // does not decode still comes back whole and round-trips. Mono's own
    // conversion throws ExecutionEngineException for such bytes.
    // Done here rather than by the marshaller, so that the length checked is
    // the length sent.
    internal static class AnsiText
    {
        private static readonly bool OnWindows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        public static byte[] Encode(string text, string what, int limit)
        {
            if (text == null) throw new ArgumentNullException(what);
            if (text.IndexOf('\0') >= 0) throw new ArgumentException(what + " contains a NUL character", what);
            byte[] raw = OnWindows ? CodePageBytes(text, what) : FileSystemText.Encode(text, what);
            int length = raw.Length - 1;
            if (length > limit)
            {
                throw new ArgumentException(
                    string.Format("{0} is {1} bytes long; the library takes at most {2}", what, length, limit), what);
            }
            return raw;
        }

        public static string Decode(byte[] buffer)
        {
            // The library always ends the text with a NUL inside the buffer.
            int length = Array.IndexOf(buffer, (byte)0);
            if (length < 0) length = buffer.Length;
            return OnWindows ? CodePageString(buffer) : FileSystemText.Decode(buffer, length);
        }

        // The bytes and their NUL.
        private static byte[] CodePageBytes(string text, string what)
        {
            IntPtr native = Marshal.StringToHGlobalAnsi(text);
            try
            {
                int length = 0;
                while (Marshal.ReadByte(native, length) != 0) ++length;
                // The conversion puts '?' or a look-alike for what the code page lacks.
                if (Marshal.PtrToStringAnsi(native, length) != text)
                    throw new ArgumentException(what + " has characters outside the system's ANSI code page", what);
                byte[] raw = new byte[length + 1];
                Marshal.Copy(native, raw, 0, length);
                return raw;
            }
            finally
            {
                Marshal.FreeHGlobal(native);
            }
        }

        private static string CodePageString(byte[] buffer)
        {
            GCHandle pinned = GCHandle.Alloc(buffer, GCHandleType.Pinned);
            try
            {
                return Marshal.PtrToStringAnsi(pinned.AddrOfPinnedObject());
            }
            finally
            {
                pinned.Free();
            }
        }
    }

    // UTF-8 with stray bytes kept as lone surrogates U+DC80 to U+DCFF.
    internal static class FileSystemText
    {
        private const int EscapeBase = 0xDC00;
        // The first byte's marker bits by the sequence's length.
        private static readonly int[] LeadBits = { 0, 0, 0xC0, 0xE0, 0xF0 };

        public static string Decode(byte[] bytes, int count)
        {
            var text = new StringBuilder(count);
            for (int i = 0; i < count;)
            {
                int length = WellFormedLength(bytes, i, count);
                if (length == 0)
                {
                    text.Append((char)(EscapeBase + bytes[i]));
                    ++i;
                    continue;
                }
                int point = length == 1 ? bytes[i] : bytes[i] & ~LeadBits[length] & 0xFF;
                for (int k = 1; k < length; ++k) point = (point << 6) | (bytes[i + k] & 0x3F);
                text.Append(char.ConvertFromUtf32(point));
                i += length;
            }
            return text.ToString();
        }

        // The bytes and their NUL.
        public static byte[] Encode(string text, string what)
        {
            var bytes = new List<byte>(text.Length + 1);
            for (int i = 0; i < text.Length; ++i)
            {
                char c = text[i];
                int point = c;
                if (char.IsHighSurrogate(c) && i + 1 < text.Length && char.IsLowSurrogate(text[i + 1]))
                {
                    point = char.ConvertToUtf32(c, text[++i]);
                }
                else if (c >= EscapeBase + 0x80 && c <= EscapeBase + 0xFF)
                {
                    bytes.Add((byte)(c - EscapeBase));
                    continue;
                }
                else if (char.IsSurrogate(c))
                {
                    throw new ArgumentException(what + " holds a lone surrogate that stands for no byte", what);
                }
                AppendUtf8(bytes, point);
            }
            bytes.Add(0);
            return bytes.ToArray();
        }

        private static void AppendUtf8(List<byte> bytes, int point)
        {
            if (point < 0x80)
            {
                bytes.Add((byte)point);
                return;
            }
            int length = point < 0x800 ? 2 : point < 0x10000 ? 3 : 4;
            bytes.Add((byte)(LeadBits[length] | (point >> (6 * (length - 1)))));
            for (int k = length - 2; k >= 0; --k) bytes.Add((byte)(0x80 | ((point >> (6 * k)) & 0x3F)));
        }

        // The length of the well-formed sequence at i (Unicode's table of
        // well-formed byte sequences: no overlong forms, no surrogates,
        // nothing above U+10FFFF), or 0 when none starts there.
        private static int WellFormedLength(byte[] b, int i, int end)
        {
            byte lead = b[i];
            if (lead < 0x80) return 1;
            int length;
            byte low = 0x80, high = 0xBF;
            if (lead >= 0xC2 && lead <= 0xDF) length = 2;
            else if (lead == 0xE0) { length = 3; low = 0xA0; }
            else if (lead == 0xED) { length = 3; high = 0x9F; }
            else if (lead >= 0xE1 && lead <= 0xEF) length = 3;
            else if (lead == 0xF0) { length = 4; low = 0x90; }
            else if (lead >= 0xF1 && lead <= 0xF3) length = 4;
            else if (lead == 0xF4) { length = 4; high = 0x8F; }
            else return 0;
            if (i + length > end || b[i + 1] < low || b[i + 1] > high) return 0;
            for (int k = 2; k < length; ++k)
            {
                if (b[i + k] < 0x80 || b[i + k] > 0xBF) return 0;
            }
            return length;
        }
    }

    // __stdcall on 32-bit Windows (exported under the plain names); the
    // convention is ignored elsewhere. On Linux, Mono finds libQuenbyLib.so.1
    // through Quenby.dll.config. Text goes in as NUL-terminated bytes that
    // AnsiText made.
    internal static class Native
    {
        private const string Library = "QuenbyLib";

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int PingCamera();

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int ReleaseShutter(int timeoutSeconds, [Out] byte[] buffer, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int SetZoomPosition(int position);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int SetShutterAperture(int shutterStep, int apertureStep);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int SetOutputPath([In] byte[] path);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int GetOutputPath([Out] byte[] buffer, int length);

        [DllImport(Library, CallingConvention = CallingConvention.StdCall, CharSet = CharSet.Ansi)]
        public static extern int SetComment([In] byte[] comment);
    }
}
