// Tests of the .NET binding against QuenbyLib and quenby-host.
// Usage: mono QuenbyTests.exe <quenby-host> <QuenbyLib.h>
// Each test runs in a world of its own (a fresh XDG_RUNTIME_DIR, read by the
// library at every call) with the hosts it starts. Prints one line a test,
// then "N passed, M failed"; exits 1 on any failure.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using Quenby;

internal sealed class World : IDisposable
{
    private static string hostProgram;
    private readonly List<Process> hosts = new List<Process>();

    public readonly string Root;
    public readonly string Pictures;

    public static void UseHost(string program) { hostProgram = program; }

    public World()
    {
        // mkdtemp makes it 0700, as the library requires of its namespace.
        byte[] template = Encoding.UTF8.GetBytes(Path.Combine(Path.GetTempPath(), "qb-XXXXXX") + "\0");
        if (mkdtemp(template) == IntPtr.Zero) throw new IOException("mkdtemp failed");
        Root = Encoding.UTF8.GetString(template, 0, template.Length - 1);
        Environment.SetEnvironmentVariable("XDG_RUNTIME_DIR", Root);
        Pictures = Path.Combine(Root, "pictures");
        Directory.CreateDirectory(Pictures);
    }

    public void StartHost(params string[] options)
    {
        var start = new ProcessStartInfo(hostProgram, "--output-dir " + Quote(Pictures) + " " + string.Join(" ", options))
        {
            UseShellExecute = false,
            RedirectStandardOutput = true,
            RedirectStandardError = true,
        };
        var host = Process.Start(start);
        hosts.Add(host);
        var ready = new ManualResetEvent(false);
        var said = new StringBuilder();
        DataReceivedEventHandler read = (sender, e) =>
        {
            if (e.Data == null) return;
            lock (said) said.AppendLine(e.Data);
            if (e.Data.Contains("ready")) ready.Set();
        };
        host.OutputDataReceived += read;
        host.ErrorDataReceived += read;
        host.BeginOutputReadLine();
        host.BeginErrorReadLine();
        if (!ready.WaitOne(10000)) throw new Exception("quenby-host did not get ready: " + said);
    }

    public void Dispose()
    {
        foreach (var host in hosts)
        {
            if (!host.HasExited) kill(host.Id, 2);  // SIGINT: the host stops cleanly
            if (!host.WaitForExit(10000)) host.Kill();
        }
        try
        {
            Directory.Delete(Root, true);
        }
        catch (IOException)
        {
            // Mono cannot remove a name that is not UTF-8; rm takes the bytes.
            Process.Start("rm", "-rf " + Quote(Root)).WaitForExit();
        }
    }

    private static string Quote(string s) { return "\"" + s + "\""; }

    [DllImport("libc", SetLastError = true)]
    private static extern IntPtr mkdtemp(byte[] template);

    [DllImport("libc", SetLastError = true)]
    private static extern int kill(int pid, int signal);
}

internal static class QuenbyTests
{
    private static string header;

    private static void Assert(bool condition, string what)
    {
        if (!condition) throw new Exception("expected: " + what);
    }

    private static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected <{1}>, got <{2}>", what, expected, actual));
    }

    private static void Throws<E>(Action call, string what) where E : Exception
    {
        try
        {
            call();
        }
        catch (E)
        {
            return;
        }
        throw new Exception(what + ": no " + typeof(E).Name);
    }

    private static void RaisesCode(RemoteResult expected, Action call, string what)
    {
        try
        {
            call();
        }
        catch (QuenbyException e)
        {
            Equal(expected, e.Result, what);
            Equal((int)expected, e.Code, what);
            Equal(expected.ToString(), e.Name, what);
            Assert(e.Message.Contains(expected.ToString()), "the message names the code");
            return;
        }
        throw new Exception(what + ": no QuenbyException");
    }

    // A directory whose absolute path is exactly length bytes.
    private static string DirectoryOfLength(string parent, int length)
    {
        var path = new StringBuilder(parent);
        while (path.Length < length)
        {
            int remaining = length - path.Length;
            int part = remaining <= 201 ? remaining - 1 : Math.Min(200, remaining - 3);
            path.Append('/').Append('d', part);
        }
        Directory.CreateDirectory(path.ToString());
        return path.ToString();
    }

    private static bool IsJpeg(string path)
    {
        byte[] start = new byte[2];
        using (var file = File.OpenRead(path)) file.Read(start, 0, 2);
        return start[0] == 0xFF && start[1] == 0xD8;
    }

    // Runs work on several threads let go at once; returns what they threw.
    private static List<Exception> CallTogether(int threads, Action work)
    {
        var errors = new List<Exception>();
        var go = new ManualResetEvent(false);
        var workers = new List<Thread>();
        for (int i = 0; i < threads; ++i)
        {
            var worker = new Thread(() =>
            {
                go.WaitOne();
                try { work(); }
                catch (Exception e) { lock (errors) errors.Add(e); }
            });
            worker.Start();
            workers.Add(worker);
        }
        go.Set();
        foreach (var worker in workers) worker.Join();
        return errors;
    }

    private static void ReadyCameraTakesPictures(World world)
    {
        world.StartHost();
        Camera.Ping();
        string first = Camera.Release();
        string second = Camera.Release(10);
        Assert(first != second, "two pictures, two files");
        foreach (var path in new[] { first, second })
        {
            Equal(world.Pictures, Path.GetDirectoryName(path), "saved in the output directory");
            Assert(IsJpeg(path), path + " is a JPEG");
        }
    }

    private static void CardOnlyReleaseReturnsEmptyPath(World world)
    {
        world.StartHost("--card-only");
        Equal("", Camera.Release(), "path of a picture on the card only");
    }

    private static void SettingsOnTheScalesAreAccepted(World world)
    {
        world.StartHost();
        Camera.SetShutter(0);
        Camera.SetShutter(39);
        Camera.SetAperture(0);
        Camera.SetAperture(19);
        Camera.SetComment("");
        Camera.SetComment("Garden, north side");
        Camera.SetComment(new string('\u00e9', 127) + "x");  // 255 bytes in UTF-8: the limit
    }

    private static void OutputDirRoundTripsAndPicturesLandThere(World world)
    {
        world.StartHost();
        Equal(world.Pictures, Camera.OutputDir(), "the host's starting directory");
        foreach (var name in new[] { "elsewhere", "Caf\u00e9 \u2615 \u5199\u771f" })
        {
            string dir = Path.Combine(world.Root, name);
            Directory.CreateDirectory(dir);
            Camera.SetOutputDir(dir);
            Equal(dir, Camera.OutputDir(), "read back");
            string picture = Camera.Release();
            Equal(dir, Path.GetDirectoryName(picture), "where it was saved");
            Assert(File.Exists(picture), picture + " exists");
        }
    }

    // Names are the file system's bytes. Those that are not UTF-8 come back
    // as the Python binding gives them (each stray byte as U+DC80 to U+DCFF,
    // after the picture was taken too) and go out again as the same bytes.
    private static void NamesWhoseBytesDoNotDecodeComeBackAsPythonHasThem(World world)
    {
        world.StartHost();
        var cases = new[]
        {
            new { Bytes = new byte[] { 0x72, 0xFF, 0xFE, 0x73 }, Text = "r\udcff\udcfes" },
            new { Bytes = new byte[] { 0xC3, 0xA9, 0xE9 }, Text = "\u00e9\udce9" },  // UTF-8, then Latin-1
            new { Bytes = new byte[] { 0xED, 0xA0, 0x80 }, Text = "\udced\udca0\udc80" },  // a surrogate
            new { Bytes = new byte[] { 0xE2, 0x82, 0x41 }, Text = "\udce2\udc82A" },  // cut short
            new { Bytes = new byte[] { 0xC0, 0xAF }, Text = "\udcc0\udcaf" },  // an overlong "/"
            new { Bytes = new byte[] { 0xF4, 0x90, 0x80, 0x80 }, Text = "\udcf4\udc90\udc80\udc80" },  // past U+10FFFF
            new { Bytes = new byte[] { 0xF0, 0x9F, 0x93, 0xB7, 0x80 }, Text = "\U0001F4F7\udc80" },
        };
        byte[] root = Encoding.UTF8.GetBytes(world.Root + "/");
        foreach (var c in cases)
        {
            byte[] dir = new byte[root.Length + c.Bytes.Length + 1];
            root.CopyTo(dir, 0);
            c.Bytes.CopyTo(dir, root.Length);
            Equal(0, mkdir(dir, Convert.ToInt32("700", 8)), "mkdir");
            string name = world.Root + "/" + c.Text;
            // Straight to the library: the bytes as they are.
            Equal(0, SetOutputPath(dir), "the host takes " + BitConverter.ToString(c.Bytes));
            Equal(name, Camera.OutputDir(), "read back");
            Equal(name, Path.GetDirectoryName(Camera.Release()), "where the picture was saved");

            Camera.SetOutputDir(world.Root);
            Camera.SetOutputDir(name);
            byte[] sent = new byte[1024];
            Equal(0, GetOutputPath(sent, sent.Length), "GetOutputPath");
            Equal(BitConverter.ToString(dir), BitConverter.ToString(sent, 0, dir.Length), "the bytes that went out");
        }
    }

    [DllImport("libQuenbyLib.so.1")]
    private static extern int SetOutputPath(byte[] path);

    [DllImport("libQuenbyLib.so.1")]
    private static extern int GetOutputPath(byte[] buffer, int length);

    [DllImport("libc", SetLastError = true)]
    private static extern int mkdir(byte[] path, int mode);

    private static void OutputDirAtTheLimitRoundTripsWhole(World world)
    {
        world.StartHost();
        string dir = DirectoryOfLength(world.Root, Camera.OutputDirLimit);
        Camera.SetOutputDir(dir);
        Equal(dir, Camera.OutputDir(), "a 260-byte directory read back");
        string picture = Camera.Release();
        Assert(picture.Length > Camera.OutputDirLimit, "a path longer than 260 bytes comes back whole");
        Equal(dir, Path.GetDirectoryName(picture), "where it was saved");
        Assert(File.Exists(picture), picture + " exists");
    }

    private static void RefusalsThrowTheirCode(World unused)
    {
        var cases = new[]
        {
            new { Host = "--no-camera", Call = (Action)(() => Camera.Ping()), Result = RemoteResult.REMOTE_NO_CAMERA },
            new { Host = "--no-camera", Call = (Action)(() => Camera.Release()), Result = RemoteResult.REMOTE_NO_CAMERA },
            new { Host = "--no-camera", Call = (Action)(() => Camera.SetShutter(1)), Result = RemoteResult.REMOTE_NO_CAMERA },
            new { Host = "--busy", Call = (Action)(() => Camera.Ping()), Result = RemoteResult.REMOTE_BUSY },
            new { Host = "--busy", Call = (Action)(() => Camera.Release()), Result = RemoteResult.REMOTE_BUSY },
            new { Host = "--busy", Call = (Action)(() => Camera.SetAperture(1)), Result = RemoteResult.REMOTE_BUSY },
            new { Host = "--busy", Call = (Action)(() => Camera.SetComment("x")), Result = RemoteResult.REMOTE_BUSY },
            new { Host = "--busy", Call = (Action)(() => Camera.SetOutputDir("/")), Result = RemoteResult.REMOTE_BUSY },
            new { Host = "", Call = (Action)(() => Camera.SetShutter(99)), Result = RemoteResult.REMOTE_FAILED },
            new { Host = "", Call = (Action)(() => Camera.SetAperture(20)), Result = RemoteResult.REMOTE_FAILED },
            new { Host = "", Call = (Action)(() => Camera.SetZoom(0)), Result = RemoteResult.REMOTE_FAILED },
            new { Host = "", Call = (Action)(() => Camera.SetOutputDir("/no/such/directory")),
                  Result = RemoteResult.REMOTE_PATH_REFUSED },
        };
        int index = 0;
        foreach (var c in cases)
        {
            using (var world = new World())
            {
                world.StartHost(c.Host);
                RaisesCode(c.Result, c.Call, string.Format("case {0} ({1})", index++, c.Result));
            }
        }
    }

    private static void TextCallsWorkWithoutACamera(World world)
    {
        world.StartHost("--no-camera");
        Camera.SetComment("no camera yet");
        Camera.SetOutputDir(world.Root);
        Equal(world.Root, Camera.OutputDir(), "read back");
    }

    private static void WithoutAHostEveryCallThrowsNotRunning(World world)
    {
        var calls = new Action[]
        {
            () => Camera.Ping(), () => Camera.Release(1), () => Camera.SetShutter(1), () => Camera.SetAperture(1),
            () => Camera.SetZoom(1), () => Camera.SetOutputDir("/"), () => Camera.OutputDir(),
            () => Camera.SetComment("x"),
        };
        for (int i = 0; i < calls.Length; ++i) RaisesCode(RemoteResult.REMOTE_NOT_RUNNING, calls[i], "call " + i);
    }

    private static void ASaveSlowerThanTheTimeoutThrowsFailed(World world)
    {
        world.StartHost("--save-delay", "4000");
        var clock = Stopwatch.StartNew();
        RaisesCode(RemoteResult.REMOTE_FAILED, () => Camera.Release(1), "release with a 1 s wait");
        Assert(clock.ElapsedMilliseconds < 3500, "the wait ends at the timeout, not at the save");
    }

    // Each would be sent wrong or cut by the library: refused here, before
    // any call (there is no host: a call would throw REMOTE_NOT_RUNNING).
    private static void BadArgumentsAreRefusedBeforeAnyCall(World world)
    {
        Throws<ArgumentOutOfRangeException>(() => Camera.SetShutter(-1), "negative shutter step");
        Throws<ArgumentOutOfRangeException>(() => Camera.SetAperture(-1), "negative aperture step");
        Throws<ArgumentOutOfRangeException>(() => Camera.SetZoom(-1), "negative zoom");
        Throws<ArgumentOutOfRangeException>(() => Camera.Release(-1), "negative timeout");
        Throws<ArgumentOutOfRangeException>(() => Camera.Release(0), "a timeout that waits no time");
        Throws<ArgumentOutOfRangeException>(() => Camera.Release(61), "timeout over 60");
        Throws<ArgumentException>(() => Camera.SetComment(new string('x', 256)), "256-byte comment");
        Throws<ArgumentException>(() => Camera.SetComment(new string('\u00e9', 128)), "128 characters, 256 bytes");
        Throws<ArgumentException>(() => Camera.SetComment("a\0b"), "comment with a NUL");
        Throws<ArgumentException>(() => Camera.SetComment("\ud800"), "a lone surrogate has no bytes");
        Throws<ArgumentNullException>(() => Camera.SetComment(null), "null comment");
        Throws<ArgumentException>(() => Camera.SetOutputDir("/" + new string('d', 260)), "261-byte path");
        Throws<ArgumentException>(() => Camera.SetOutputDir("/tmp\0"), "path with a NUL");
        Throws<ArgumentNullException>(() => Camera.SetOutputDir(null), "null path");
    }

    private static void OverLimitMessageSaysTheBytes(World world)
    {
        try
        {
            Camera.SetOutputDir("/" + new string('\u5199', 87));  // 262 bytes
        }
        catch (ArgumentException e)
        {
            Assert(e.Message.Contains("262 bytes"), "message: " + e.Message);
            return;
        }
        throw new Exception("no ArgumentException");
    }

    private static void CallsFromThreadsDoNotCross(World world)
    {
        // Without the lock one thread's ping overwrites the reply another
        // waits for, and that one reads REMOTE_NOT_RUNNING.
        world.StartHost();
        var errors = CallTogether(4, () => { for (int i = 0; i < 25; ++i) Camera.Ping(); });
        Equal(0, errors.Count, "errors of concurrent pings (" + (errors.Count > 0 ? errors[0].Message : "") + ")");
    }

    private static void ReleasesFromThreadsEachGetTheirOwnPicture(World world)
    {
        // Overlapping releases would end each other's wait.
        world.StartHost("--save-delay", "200");
        var pictures = new List<string>();
        var errors = CallTogether(3, () =>
        {
            string path = Camera.Release(10);
            lock (pictures) pictures.Add(path);
        });
        Equal(0, errors.Count, "errors of concurrent releases (" + (errors.Count > 0 ? errors[0].Message : "") + ")");
        Equal(3, new HashSet<string>(pictures).Count, "distinct pictures");
        foreach (var path in pictures) Assert(File.Exists(path), path + " exists");
    }

    // The binding restates the header's limits in C#: they must agree.
    private static void LimitsAreTheHeaders(World world)
    {
        string text = File.ReadAllText(header);
        Func<string, int> macro = name =>
        {
            Match m = Regex.Match(text, @"#define " + name + @" +(\d+)");
            Assert(m.Success, name + " is defined in the header");
            return int.Parse(m.Groups[1].Value);
        };
        Equal(macro("QUENBYLIB_OUTPUT_PATH_MAX"), Camera.OutputDirLimit, "the output directory's limit");
        Equal(macro("QUENBYLIB_COMMENT_MAX"), Camera.CommentLimit, "the comment's limit");
    }

    private static void ExceptionNamesEveryCode(World world)
    {
        var declared = new Dictionary<string, int>();
        foreach (Match m in Regex.Matches(File.ReadAllText(header), @"\b(REMOTE_\w+) = (\d+)"))
            declared[m.Groups[1].Value] = int.Parse(m.Groups[2].Value);
        Equal(8, declared.Count, "codes in the header");
        Equal(declared.Count, Enum.GetValues(typeof(RemoteResult)).Length, "codes in the enum");
        foreach (var pair in declared)
        {
            var e = new QuenbyException("ReleaseShutter", pair.Value);
            Equal(pair.Key, e.Name, "name of " + pair.Value);
            Equal((RemoteResult?)pair.Value, e.Result, "result of " + pair.Value);
        }
        var unknown = new QuenbyException("PingCamera", 42);
        Equal("UNKNOWN", unknown.Name, "name of 42");
        Equal(null, unknown.Result, "result of 42");
        Assert(unknown.Message.Contains("42"), "the message has the number");
    }

    private static int Main(string[] args)
    {
        if (args.Length != 2)
        {
            Console.Error.WriteLine("usage: QuenbyTests.exe <quenby-host> <QuenbyLib.h>");
            return 2;
        }
        World.UseHost(args[0]);
        header = args[1];
        var tests = new List<Action<World>>
        {
            ReadyCameraTakesPictures, CardOnlyReleaseReturnsEmptyPath, SettingsOnTheScalesAreAccepted,
            OutputDirRoundTripsAndPicturesLandThere, NamesWhoseBytesDoNotDecodeComeBackAsPythonHasThem,
            OutputDirAtTheLimitRoundTripsWhole, RefusalsThrowTheirCode,
            TextCallsWorkWithoutACamera, WithoutAHostEveryCallThrowsNotRunning, ASaveSlowerThanTheTimeoutThrowsFailed,
            BadArgumentsAreRefusedBeforeAnyCall, OverLimitMessageSaysTheBytes, CallsFromThreadsDoNotCross,
            ReleasesFromThreadsEachGetTheirOwnPicture, ExceptionNamesEveryCode, LimitsAreTheHeaders,
        };
        int passed = 0, failed = 0;
        foreach (var test in tests)
        {
            try
            {
                using (var world = new World()) test(world);
                Console.WriteLine("PASS " + test.Method.Name);
                ++passed;
            }
            catch (Exception e)
            {
                Console.WriteLine("FAIL " + test.Method.Name + ": " + e);
                ++failed;
            }
        }
        Console.WriteLine("SKIP ReleaseRefused: quenby-host has no option to refuse a release "
                          + "(ExceptionNamesEveryCode checks its name)");
        Console.WriteLine("{0} passed, {1} failed, 1 skipped", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
