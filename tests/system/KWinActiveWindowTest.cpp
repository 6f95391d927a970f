/*
 * Tests the KWin active-window reporter and LiveFrontmostObserver's use of it under Wayland. The
 * generated KWin script is loaded through FakeKWin, which records what loadScript, run and
 * unloadScript receive. The script then runs under node against a fake workspace for KWin 5 and 6,
 * and runScript captures each callDBus call as JSON. replay sends those calls from KWin's own
 * connection so the observer receives them as if from KWin. Further tests check frame parsing,
 * where the script file is written, and a real headless kwin_wayland. When the binary is started
 * with the two copy variables, a static initializer turns it into a long-running copy of the
 * reporter instead.
 */
#include "system/KWinActiveWindow.h"
#include "system/LiveFrontmostObserver.h"

#include "DbusClient.h"
#include "FakeBusService.h"
#include "X11Displays.h"
#include "X11Fixture.h"
#include "support/TempDir.h"

#include "WrenlingsCore/Json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace wrenlings;
using wrenlings::testing::DbusDaemon;
using wrenlings::testing::FakeBusService;
using wrenlings::testing::TempDir;
using wrenlings::testing::XvfbTest;

namespace {

// The observer's clock always returns this time, so durations are measured from it: t0 plus 90 s
// counts as 1.5 minutes.
const Date t0 = Date{800'000'000};

// The test binary started again with these two variables is a copy of the app on that bus: it loads its
// script into KWin, writing it to that folder, and waits to be killed.
constexpr const char* copyBusVariable = "WRENLINGS_TEST_KWIN_COPY_BUS";
constexpr const char* copyFolderVariable = "WRENLINGS_TEST_KWIN_COPY_FOLDER";
// Runs during static initialization, before any test, in every process of this binary. In an
// ordinary run both variables are unset, so it returns false. In a copy it starts a reporter with
// no log and then blocks in pause forever, so the copy only ends by a signal.
[[maybe_unused]] const bool runsAsCopy = [] {
    const char* bus = std::getenv(copyBusVariable);
    const char* folder = std::getenv(copyFolderVariable);
    if (bus == nullptr || folder == nullptr) {
        return false;
    }
    KWinActiveWindow reporter({bus, folder, {}}, {});
    reporter.start();
    for (;;) {
        pause();
    }
}();

// Polls up to 500 times, 10 ms apart (about 5 s), and returns true as soon as the condition holds.
bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 500; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// KWin's scripting interface on a private bus. It keeps what it was given; the test then plays the
// script's calls from this connection, as KWin would.
class FakeKWin {
  public:
    // With `reportAtRun`, running the script reports that class as the active window, as the script does
    // when it starts.
    explicit FakeKWin(const std::string& address, std::optional<std::string> reportAtRun = std::nullopt)
        : reportAtRun(std::move(reportAtRun)),
          service(address, "org.kde.KWin",
                  {{"/Scripting", "<interface name='org.kde.kwin.Scripting'>"
                                  "<method name='loadScript'><arg type='s' direction='in'/>"
                                  "<arg type='s' direction='in'/><arg type='i' direction='out'/></method>"
                                  "<method name='unloadScript'><arg type='s' direction='in'/>"
                                  "<arg type='b' direction='out'/></method>"
                                  "<method name='start'/></interface>"},
                   // KWin 5 names a loaded script by its number alone.
                   {"/7", "<interface name='org.kde.kwin.Script'><method name='run'/></interface>"}},
                  [this](const std::string& path, const std::string& method, GVariant* parameters, GError**) {
                      // Every call to the fake service goes through handle; the GError
                      // out-parameter is never set.
                      return handle(path, method, parameters);
                  }) {}

    // Empty strings and false mean that call never arrived: scriptPath and plugin come from
    // loadScript, ran from run on "/7", and unloaded from unloadScript.
    struct Record {
        std::string scriptPath;
        std::string scriptText;
        std::string plugin;
        bool ran = false;
        std::string unloaded;
    };
    // Returns a copy taken under the lock, because handle may run on the service's own thread.
    Record record() {
        std::lock_guard guard(mutex);
        return recorded;
    }
    GDBusConnection* bus() const { return service.bus(); }

  private:
    // Returns the reply tuple for loadScript and unloadScript; run and any other method return
    // nullptr.
    GVariant* handle(const std::string& path, const std::string& method, GVariant* parameters) {
        std::lock_guard guard(mutex);
        if (method == "loadScript") {
            const gchar* file = nullptr;
            const gchar* plugin = nullptr;
            // The &s format borrows the strings from parameters, so they are copied into the
            // record before returning.
            g_variant_get(parameters, "(&s&s)", &file, &plugin);
            recorded.scriptPath = file;
            recorded.plugin = plugin;
            // The file is read while the load is in progress, so the text stays available even
            // after the reporter deletes the file at stop.
            std::ifstream in(file);
            recorded.scriptText.assign(std::istreambuf_iterator<char>(in), {});
            // Always id 7, which matches the "/7" object path on which run is served.
            return g_variant_new("(i)", 7);
        }
        if (method == "run" && path == "/7") {
            recorded.ran = true;
            // The Report call passes reportAtRun as its first string, then an empty string,
            // "4242", false and another empty string.
            if (reportAtRun) {
                // Not waited for: the loader is still waiting for this reply.
                g_dbus_connection_call(service.bus(), KWinActiveWindow::busName(getpid()).c_str(),
                                       KWinActiveWindow::objectPath.data(),
                                       KWinActiveWindow::interfaceName.data(), "Report",
                                       g_variant_new("(sssbs)", reportAtRun->c_str(), "", "4242", FALSE, ""),
                                       nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
            }
            return nullptr;
        }
        if (method == "unloadScript") {
            const gchar* plugin = nullptr;
            g_variant_get(parameters, "(&s)", &plugin);
            recorded.unloaded = plugin;
            // Unloading always reports success.
            return g_variant_new("(b)", TRUE);
        }
        return nullptr;
    }

    std::mutex mutex;
    Record recorded;
    std::optional<std::string> reportAtRun;
    FakeBusService service;
};

// Runs a KWin script under node against a stand-in workspace: window A is active at the start, then B
// becomes active, B goes full screen, B moves to the other screen, A (no longer followed) changes, and
// finally no window is active.
// Prints each callDBus call as a JSON array. KWin 5 hands window classes over as byte arrays and names the
// active window `activeClient`; KWin 6 uses strings and `activeWindow`.
constexpr const char* harness = R"JS(
const fs = require("fs");
const kwin6 = process.argv[3] === "6";
function signal() {
    const slots = [];
    return {
        connect(f) { slots.push(f); },
        disconnect(f) { const i = slots.indexOf(f); if (i < 0) throw new Error("not connected"); slots.splice(i, 1); },
        emit() { slots.slice().forEach(f => f()); },
    };
}
function bytes(s) {
    return kwin6 ? s : new Uint8Array([...s].map(c => c.charCodeAt(0))).buffer;
}
function window(resourceClass, desktopFileName, pid, frameGeometry) {
    const w = { resourceClass: bytes(resourceClass), desktopFileName: kwin6 ? desktopFileName : bytes(desktopFileName),
                pid, fullScreen: false, fullScreenChanged: signal(), frameGeometry };
    if (kwin6) w.outputChanged = signal(); else w.screenChanged = signal();
    return w;
}
function moved(w, frameGeometry) {
    w.frameGeometry = frameGeometry;
    (kwin6 ? w.outputChanged : w.screenChanged).emit();
}
const activated = signal();
const workspace = kwin6 ? { activeWindow: null, windowActivated: activated }
                        : { activeClient: null, clientActivated: activated };
function activate(w) {
    if (kwin6) workspace.activeWindow = w; else workspace.activeClient = w;
    activated.emit();
}
const a = window("org.telegram.desktop", "org.telegram.desktop", 4242, { x: 0, y: 0, width: 800, height: 600 });
const b = window("", "mpv", 4343, undefined);
activate(a);
new Function("workspace", "callDBus", fs.readFileSync(process.argv[2], "utf8"))(
    workspace, (...args) => console.log(JSON.stringify(args)));
activate(b);
b.fullScreen = true;
b.fullScreenChanged.emit();
moved(b, { x: 1920, y: 0, width: 1280.5, height: 1024 });
a.fullScreenChanged.emit();
moved(a, { x: 10, y: 10, width: 800, height: 600 });
activate(null);
)JS";

// Writes the script and the harness into folder, then runs node with the harness, the script path
// and the KWin version. stderr is merged into stdout so that node's errors show up in the
// exit-status message. Each output line is parsed as JSON and becomes one call, so the harness's
// five steps yield five calls. If popen fails, the result is empty.
std::vector<json::Value> runScript(const std::filesystem::path& folder, const std::string& text,
                                   int version) {
    const auto script = folder / "script.js";
    const auto driver = folder / "harness.js";
    std::ofstream(script) << text;
    std::ofstream(driver) << harness;
    const std::string command =
        "node " + driver.string() + " " + script.string() + " " + std::to_string(version) + " 2>&1";
    std::vector<json::Value> calls;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return calls;
    }
    std::string output;
    char buffer[4096];
    // fread returns 0 at end of file, which ends the loop.
    while (const size_t got = fread(buffer, 1, sizeof buffer, pipe)) {
        output.append(buffer, got);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << output;
    // Splits on '\n'. For "a\nb\n", start goes 0, 2, 4 and stops at the size, so a trailing
    // newline adds no empty line; a last line without a newline runs to the end.
    std::size_t start = 0;
    while (start < output.size()) {
        const auto end = output.find('\n', start);
        const auto line = output.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? output.size() : end + 1;
        const auto value = json::parse(line);
        EXPECT_TRUE(value.has_value()) << line;
        if (value) {
            calls.push_back(*value);
        }
    }
    return calls;
}

// Sends one recorded callDBus call from KWin's connection, typing each argument the way a script's value
// reaches the bus: text as a string, true/false as a boolean, a number as an int or a double.
bool replay(GDBusConnection* bus, const json::Value& call, std::string& error) {
    // Elements 0 to 3 name the destination, path, interface and method, so arguments start at
    // index 4.
    std::vector<GVariant*> arguments;
    for (std::size_t i = 4; i < call.size(); ++i) {
        const auto& argument = call[i];
        if (argument.is_string()) {
            arguments.push_back(g_variant_new_string(argument.get<std::string>().c_str()));
        } else if (argument.is_boolean()) {
            arguments.push_back(g_variant_new_boolean(argument.get<bool>()));
        } else if (argument.is_number_integer()) {
            // JSON integers are sent as int32 and every other number as a double; for example, the
            // frame width 1280.5 goes as a double and 1920 as an int32.
            arguments.push_back(g_variant_new_int32(argument.get<int>()));
        } else {
            arguments.push_back(g_variant_new_double(argument.get<double>()));
        }
    }
    GError* failure = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, call[0].get<std::string>().c_str(), call[1].get<std::string>().c_str(),
        call[2].get<std::string>().c_str(), call[3].get<std::string>().c_str(),
        g_variant_new_tuple(arguments.data(), arguments.size()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &failure);
    if (reply == nullptr) {
        // The message is copied into error before g_clear_error frees failure.
        error = failure != nullptr ? failure->message : "no reply";
        g_clear_error(&failure);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// A valid frame is exactly four comma-separated numbers, all finite, with a width above zero.
// Negative and fractional positions are accepted. Extra or missing fields, empty fields, stray
// spaces and other separators all give nullopt.
TEST(KWinScriptFrame, IsFourFiniteNumbersWithASize) {
    struct Case {
        std::string_view text;
        std::optional<ScreenRect> frame;
    };
    const Case cases[] = {
        {"0,0,1920,1080", ScreenRect{0, 0, 1920, 1080}},
        {"-1920,12.5,1280.5,1024", ScreenRect{-1920, 12.5, 1280.5, 1024}},
        {"", std::nullopt},
        {"0,0,1920", std::nullopt},
        {"0,0,1920,1080,5", std::nullopt},
        {"0,0,0,1080", std::nullopt},
        {"0,0,-5,1080", std::nullopt},
        {"0,0,NaN,1080", std::nullopt},
        {"0,0,inf,1080", std::nullopt},
        {"0,,1920,1080", std::nullopt},
        {"0,0,1920,1080 ", std::nullopt},
        {"0;0;1920;1080", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KWinActiveWindow::parseFrame(c.text), c.frame) << c.text;
    }
}

class KWinScript : public XvfbTest {
  protected:
    // Options for a Wayland or X11 session: the Xvfb display, the fixed clock, a log collected
    // under a mutex, the private session bus, and the temporary proc root. The system bus path
    // does not exist, so the login manager cannot be reached.
    LiveFrontmostObserver::Options options(bool wayland) {
        LiveFrontmostObserver::Options o;
        o.display = server->display();
        o.clock = [] { return t0; };
        o.log = [this](std::string_view line) {
            std::lock_guard guard(linesMutex);
            lines.emplace_back(line);
        };
        o.systemBusAddress = "unix:path=/nonexistent/bus";
        o.sessionBusAddress = bus.address();
        o.waylandSession = wayland;
        o.procRoot = proc.path();
        return o;
    }

    // What was logged about KWin; the login manager's missing bus is logged too.
    std::vector<std::string> loggedAboutKWin() {
        std::lock_guard guard(linesMutex);
        std::vector<std::string> result;
        for (const auto& line : lines) {
            if (line.find("KWin") != std::string::npos) {
                result.push_back(line);
            }
        }
        return result;
    }

    // Asks the bus daemon whether the reporter's per-process bus name has an owner; a failed call
    // counts as not taken.
    bool nameTaken(GDBusConnection* connection) {
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", KWinActiveWindow::busName(getpid()).c_str()),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean has = FALSE;
        if (reply != nullptr) {
            g_variant_get(reply, "(b)", &has);
            g_variant_unref(reply);
        }
        return has != FALSE;
    }

    DbusDaemon bus;
    TempDir proc;
    TempDir scratch;
    std::mutex linesMutex;
    std::vector<std::string> lines;
};

TEST_F(KWinScript, ReportsTheActiveNativeWindowAndIsUnloadedAtStop) {
    if (!DbusDaemon::installed() || !std::filesystem::exists("/usr/bin/node")) {
        GTEST_SKIP() << "dbus-daemon or node is not installed";
    }
    struct Expected {
        std::optional<std::string> appID;
        bool fullScreen;
        std::optional<ScreenRect> frame;
    };
    // One entry per harness step: A active with its frame; B active with no frame; B full screen;
    // B moved to x 1920, 1280.5 wide; and no active window. The changes to A after B took over are
    // expected to produce no call.
    const std::vector<Expected> expected{{"org.telegram.desktop", false, ScreenRect{0, 0, 800, 600}},
                                         {"mpv", false, std::nullopt},
                                         {"mpv", true, std::nullopt},
                                         {"mpv", true, ScreenRect{1920, 0, 1280.5, 1024}},
                                         {std::nullopt, false, std::nullopt}};
    const auto editor = windows->window(0, 0, 100, 100);
    windows->setClass(editor, "gedit", "Gedit");
    for (const int version : {5, 6}) {
        SCOPED_TRACE(::testing::Message() << "KWin " << version);
        FakeKWin kwin(bus.address());
        // The editor is listed but nothing is active in X11, so only the script's reports decide
        // what is in front.
        windows->publish({editor}, XCB_WINDOW_NONE);
        LiveFrontmostObserver observer(options(true));
        observer.start();
        const auto loaded = kwin.record();
        ASSERT_TRUE(loaded.ran) << "the script was loaded and run";
        EXPECT_EQ(loaded.plugin, KWinActiveWindow::pluginName(getpid()));
        // Loading and running the script does not report anything by itself with this fake,
        // because reportAtRun is unset.
        EXPECT_EQ(observer.nativeWindow(), std::nullopt) << "nothing reported yet";

        const auto calls = runScript(scratch.path(), loaded.scriptText, version);
        ASSERT_EQ(calls.size(), expected.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            SCOPED_TRACE(calls[i].dump());
            ASSERT_GE(calls[i].size(), 4u);
            EXPECT_EQ(calls[i][0], KWinActiveWindow::busName(getpid()));
            std::string error;
            ASSERT_TRUE(replay(kwin.bus(), calls[i], error)) << error;
            const auto native = observer.nativeWindow();
            ASSERT_TRUE(native.has_value());
            EXPECT_EQ(native->appID, expected[i].appID);
            EXPECT_EQ(native->fullScreen, expected[i].fullScreen);
            EXPECT_EQ(native->place.frame, expected[i].frame);
            // With no active X11 window, the snapshot's current app follows the latest report from
            // the script.
            EXPECT_EQ(observer.snapshot().current, expected[i].appID) << "no X11 window is active";
        }

        // Anyone else on the session bus cannot pose as KWin.
        GDBusConnection* stranger = connectTo(bus);
        ASSERT_NE(stranger, nullptr);
        std::string refused;
        // Replays the full-screen mpv report from a different connection; the reporter is expected
        // to reject it.
        EXPECT_FALSE(replay(stranger, calls[2], refused));
        g_object_unref(stranger);
        // The state is still the last accepted report (no active window), so the stranger's report
        // changed nothing.
        ASSERT_TRUE(observer.nativeWindow().has_value());
        EXPECT_FALSE(observer.nativeWindow()->fullScreen);
        EXPECT_EQ(observer.nativeWindow()->appID, std::nullopt);

        // An X11 window in front is read from X11, whatever the script said last.
        std::string ignored;
        // Makes mpv the reported window again, then brings the X11 editor to the front; the
        // snapshot must switch to the editor's class.
        ASSERT_TRUE(replay(kwin.bus(), calls[1], ignored));
        windows->activate(editor);
        ASSERT_TRUE(
            eventually([&] { return observer.snapshot().current == std::optional<std::string>{"Gedit"}; }));
        // A later script report of full-screen mpv still leaves the X11 window as current.
        ASSERT_TRUE(replay(kwin.bus(), calls[2], ignored));
        EXPECT_EQ(observer.snapshot().current, std::optional<std::string>{"Gedit"});

        // Stopping is expected to unload the plugin under its per-process name, delete the script
        // file and give up the bus name.
        observer.stop();
        EXPECT_EQ(kwin.record().unloaded, KWinActiveWindow::pluginName(getpid()));
        EXPECT_FALSE(std::filesystem::exists(loaded.scriptPath));
        EXPECT_FALSE(nameTaken(kwin.bus()));
    }
    // Neither KWin version produced a log line about KWin.
    EXPECT_EQ(loggedAboutKWin(), std::vector<std::string>{});
}

TEST_F(KWinScript, WithoutAnX11DisplayTheScriptAloneNamesTheFrontmostApp) {
    if (!DbusDaemon::installed()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    FakeKWin kwin(bus.address(), "org.telegram.desktop");
    auto o = options(true);
    // A display number expected to have no X server, so nothing can be read from X11.
    o.display = ":987654";
    LiveFrontmostObserver observer(o);
    observer.start();
    // The fake KWin reports telegram when the script runs, and that report alone must make it the
    // frontmost app.
    ASSERT_TRUE(eventually([&] { return observer.nativeWindow().has_value(); }));
    EXPECT_EQ(observer.snapshot().current, std::optional<std::string>{"org.telegram.desktop"});
    // With the clock fixed at t0, asking for t0 plus 90 seconds gives 1.5 minutes for that app.
    EXPECT_DOUBLE_EQ(observer.minutes(t0.adding(90)), 1.5);
    observer.stop();
}

TEST_F(KWinScript, StaysOffAwayFromKWinOnWayland) {
    if (!DbusDaemon::installed()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    {
        // KWin on X11: every window is an X11 one, so no script.
        FakeKWin kwin(bus.address());
        LiveFrontmostObserver observer(options(false));
        observer.start();
        EXPECT_FALSE(kwin.record().ran);
        EXPECT_FALSE(nameTaken(kwin.bus()));
        observer.stop();
        EXPECT_EQ(kwin.record().unloaded, "");
    }
    // Another Wayland desktop: nobody owns KWin's name.
    LiveFrontmostObserver observer(options(true));
    observer.start();
    GDBusConnection* connection = connectTo(bus);
    ASSERT_NE(connection, nullptr);
    EXPECT_FALSE(nameTaken(connection));
    EXPECT_EQ(observer.nativeWindow(), std::nullopt);
    observer.stop();
    g_object_unref(connection);
    EXPECT_EQ(loggedAboutKWin(), std::vector<std::string>{});
}

// The script is written where only this user can write: never in a runtime folder others may change, and
// never through a link someone planted under its name.
TEST_F(KWinScript, TheScriptGoesToThePrivateFolderNeverThroughALink) {
    if (!DbusDaemon::installed()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    TempDir dir;
    const auto shared = dir / "shared";
    const auto privateRuntime = dir / "private";
    const auto home = dir / "home";
    // The shared folder is world-writable with the sticky bit (01777); the runtime and home
    // folders are owner-only (0700).
    for (const auto& [folder, mode] : {std::pair{shared, 01777}, {privateRuntime, 0700}, {home, 0700}}) {
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), mode_t(mode));
    }
    const auto victim = dir.write("home/notes.txt", "the user's own words");
    const std::string scriptName = KWinActiveWindow::pluginName(getpid()) + ".js";
    // Links under the script's exact name in both runtime folders point at the user's notes;
    // following either link when writing would overwrite them.
    std::filesystem::create_symlink(victim, shared / scriptName);
    std::filesystem::create_symlink(victim, privateRuntime / scriptName);

    const auto saved = [](const char* key) {
        const char* value = std::getenv(key);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto runtimeBefore = saved("XDG_RUNTIME_DIR");
    const auto homeBefore = saved("HOME");
    struct Case {
        std::filesystem::path runtime;
        std::filesystem::path expected;
    };
    // A world-writable runtime folder is avoided in favour of home/.cache/wrenlings; the
    // owner-only runtime folder is used directly.
    const std::vector<Case> cases{{shared, home / ".cache" / "wrenlings" / scriptName},
                                  {privateRuntime, privateRuntime / scriptName}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runtime.string());
        ::setenv("XDG_RUNTIME_DIR", c.runtime.c_str(), 1);
        ::setenv("HOME", home.c_str(), 1);
        FakeKWin kwin(bus.address());
        LiveFrontmostObserver observer(options(true));
        observer.start();
        const auto loaded = kwin.record();
        EXPECT_TRUE(loaded.ran);
        EXPECT_EQ(loaded.scriptPath, c.expected.string());
        EXPECT_NE(loaded.scriptText.find(KWinActiveWindow::busName(getpid())), std::string::npos);
        struct stat info {};
        // lstat does not follow links, so a regular file with mode 0600 shows the planted link was
        // replaced and not written through.
        ASSERT_EQ(::lstat(c.expected.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        observer.stop();
    }
    // Restores both variables, unsetting any that were unset before, so later tests see the
    // original environment.
    for (const auto& [key, value] : {std::pair{"XDG_RUNTIME_DIR", runtimeBefore}, {"HOME", homeBefore}}) {
        if (value)
            ::setenv(key, value->c_str(), 1);
        else
            ::unsetenv(key);
    }
    EXPECT_EQ(dir.read("home/notes.txt"), "the user's own words");
    // The link in the shared folder is still there, so the reporter did not touch that folder.
    EXPECT_TRUE(std::filesystem::is_symlink(shared / scriptName)) << "another's folder is left alone";
    EXPECT_EQ(loggedAboutKWin(), std::vector<std::string>{});
}

// A headless KWin with XWayland on a private session bus. The installed binary carries a file capability
// that unprivileged sandboxes refuse to execute, so a copy without it runs.
class HeadlessKWin {
  public:
    static constexpr const char* binary = "/usr/bin/kwin_wayland";
    static bool installed() { return std::filesystem::exists(binary); }

    // Forks kwin_wayland from the copied binary. The child gets its own process group so the
    // destructor can signal KWin and its session together. It also gets a private runtime folder,
    // home and config, the given session bus, and no inherited display variables. The session
    // command writes the XWayland DISPLAY to a file that the parent polls.
    explicit HeadlessKWin(const std::string& busAddress) {
        wrenlings::testing::prepareX11SocketFolder();
        const auto copy = dir.path() / "kwin_wayland";
        std::error_code ec;
        std::filesystem::copy_file(binary, copy, ec);
        const auto runtime = dir.path() / "run";
        std::filesystem::create_directories(runtime, ec);
        ::chmod(runtime.c_str(), 0700);
        const auto displayFile = dir.path() / "display";
        const std::string session =
            "sh -c 'echo \"$DISPLAY\" > " + displayFile.string() + "; exec sleep 600'";
        const auto logFile = dir.path() / "kwin.log";
        pid = fork();
        if (pid == 0) {
            setpgid(0, 0);
            setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
            setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), 1);
            setenv("HOME", dir.path().c_str(), 1);
            setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
            setenv("KWIN_COMPOSE", "Q", 1);
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            if (FILE* log = std::freopen(logFile.c_str(), "w", stdout)) {
                dup2(fileno(log), STDERR_FILENO);
            }
            execl(copy.c_str(), "kwin_wayland", "--virtual", "--xwayland", "--socket", "wrenlings-test",
                  "--exit-with-session", session.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails; _exit avoids running the test process's exit handlers
            // in the child.
            _exit(127);
        }
        // KWin starts the session command once XWayland is up.
        for (int i = 0; i < 600 && display_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::ifstream in(displayFile);
            std::string line;
            if (std::getline(in, line) && !line.empty()) {
                display_ = line;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
        }
    }
    ~HeadlessKWin() {
        if (pid > 0) {
            // The negative pid signals the whole process group, including the session's sleep.
            kill(-pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    HeadlessKWin(const HeadlessKWin&) = delete;
    HeadlessKWin& operator=(const HeadlessKWin&) = delete;

    const std::string& display() const { return display_; }
    std::string log() const {
        std::ifstream in(dir.path() / "kwin.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    TempDir dir;
    pid_t pid = -1;
    std::string display_;
};

// Calls KWin's well-known name with a 5 s timeout, checks the reply type when one is given, and
// discards errors, so a failure is just nullptr.
GVariant* callKWin(GDBusConnection* bus, const char* path, const char* interface, const char* method,
                   GVariant* parameters, const char* replyType) {
    return g_dbus_connection_call_sync(bus, "org.kde.KWin", path, interface, method, parameters,
                                       replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                       G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// Reports false when the call fails, as well as when KWin answers false.
bool scriptLoaded(GDBusConnection* bus, pid_t pid) {
    GVariant* reply = callKWin(bus, "/Scripting", "org.kde.kwin.Scripting", "isScriptLoaded",
                               g_variant_new("(s)", KWinActiveWindow::pluginName(pid).c_str()), "(b)");
    gboolean loaded = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &loaded);
        g_variant_unref(reply);
    }
    return loaded != FALSE;
}

// A headless KWin on a private bus, and a folder for the scripts.
class KWinScriptUnderKWin : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!DbusDaemon::installed() || !HeadlessKWin::installed()) {
            // Skipping in SetUp also skips the test body.
            GTEST_SKIP() << "dbus-daemon or kwin_wayland (kwin-wayland) is not installed";
        }
        headless = std::make_unique<HeadlessKWin>(bus.address());
        ASSERT_FALSE(headless->display().empty()) << headless->log();
    }
    DbusDaemon bus;
    std::unique_ptr<HeadlessKWin> headless;
    TempDir scratch;
};

TEST_F(KWinScriptUnderKWin, ReportsTheActiveWindowAndItsFullScreenAndIsUnloaded) {
    std::vector<std::string> lines;
    KWinActiveWindow reporter(
        {bus.address(), scratch.path(), [&](std::string_view line) { lines.emplace_back(line); }}, {});
    reporter.start();
    // If start failed, the message shows the first logged line, or KWin's own log when nothing was
    // logged.
    ASSERT_TRUE(reporter.running()) << (lines.empty() ? headless->log() : lines.front());
    ASSERT_TRUE(eventually([&] { return reporter.last().has_value(); })) << "the script reports at its start";

    // An X11 window through XWayland: KWin gives it the focus.
    auto x = X11Connection::open(headless->display().c_str());
    ASSERT_NE(x, nullptr);
    const xcb_window_t window = xcb_generate_id(x->raw());
    xcb_create_window(x->raw(), XCB_COPY_FROM_PARENT, window, x->root(), 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // WM_CLASS is the instance name and then the class name, each ending in NUL. That is 15 + 14 =
    // 29 bytes, so the length is given explicitly to keep the embedded NULs.
    constexpr std::string_view wmClass{"wrenlings-test\0WrenlingsTest\0", 29};
    xcb_change_property(x->raw(), XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        static_cast<uint32_t>(wmClass.size()), wmClass.data());
    xcb_map_window(x->raw(), window);
    xcb_flush(x->raw());
    const auto isTestWindow = [&] {
        const auto last = reporter.last();
        // The reported resource class is compared with the window's class name, ignoring case.
        return last && g_ascii_strcasecmp(last->resourceClass.c_str(), "WrenlingsTest") == 0;
    };
    ASSERT_TRUE(eventually(isTestWindow))
        << "last class: " << (reporter.last() ? reporter.last()->resourceClass : "");
    EXPECT_FALSE(reporter.last()->fullScreen);

    // Another script makes the active window full screen, as a player's full-screen button would.
    GDBusConnection* connection = connectTo(bus);
    ASSERT_NE(connection, nullptr);
    const auto fullScreen = scratch.path() / "fullscreen.js";
    // Uses activeWindow when it is defined and activeClient otherwise, so the script works under
    // both KWin versions.
    std::ofstream(fullScreen) << "var w = workspace.activeWindow !== undefined ? workspace.activeWindow : "
                                 "workspace.activeClient;\nif (w) { w.fullScreen = true; }\n";
    GVariant* loaded =
        callKWin(connection, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
                 g_variant_new("(ss)", fullScreen.c_str(), "wrenlings-test-fullscreen"), "(i)");
    ASSERT_NE(loaded, nullptr);
    gint32 id = -1;
    g_variant_get(loaded, "(i)", &id);
    g_variant_unref(loaded);
    bool ran = false;
    // Tries both object paths under which a loaded script's run method may appear, stopping at the
    // first that answers.
    for (const auto& path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
        if (GVariant* reply =
                callKWin(connection, path.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr)) {
            g_variant_unref(reply);
            ran = true;
            break;
        }
    }
    ASSERT_TRUE(ran);
    // Waits until the reporter sees the same test window and its full-screen flag.
    ASSERT_TRUE(eventually([&] { return isTestWindow() && reporter.last()->fullScreen; }));

    ASSERT_TRUE(reporter.last()->frame.has_value()) << "where the window is";
    EXPECT_GT(reporter.last()->frame->width, 0);

    reporter.stop();
    // Stopping the reporter removed its plugin from KWin.
    EXPECT_FALSE(scriptLoaded(connection, getpid()));
    g_object_unref(connection);
    EXPECT_EQ(lines, std::vector<std::string>{});
}

// A copy killed before it could unload its script leaves it loaded in KWin for the rest of the session. The
// next launch unloads the scripts of copies that are gone, leaves those of copies that run, and takes over
// a script left under its own process id by an earlier process.
TEST_F(KWinScriptUnderKWin, ALaunchUnloadsTheScriptsOfCopiesThatAreGone) {
    // Copies are this same binary, started through /proc/self/exe, so runsAsCopy turns them into
    // reporters.
    const auto self = std::filesystem::read_symlink("/proc/self/exe");
    const std::string busEntry = std::string(copyBusVariable) + "=" + bus.address();
    const std::string folderEntry = std::string(copyFolderVariable) + "=" + scratch.path().string();
    const auto startCopy = [&] {
        char* argv[] = {const_cast<char*>(self.c_str()), nullptr};
        // The environment holds only the two copy variables, so each copy finds the private bus
        // and the scratch folder.
        char* envp[] = {const_cast<char*>(busEntry.c_str()), const_cast<char*>(folderEntry.c_str()), nullptr};
        const pid_t pid = fork();
        if (pid == 0) {
            execve(argv[0], argv, envp);
            _exit(127);
        }
        return pid;
    };
    GDBusConnection* connection = connectTo(bus);
    ASSERT_NE(connection, nullptr);

    const pid_t killed = startCopy();
    const pid_t running = startCopy();
    ASSERT_TRUE(
        eventually([&] { return scriptLoaded(connection, killed) && scriptLoaded(connection, running); }));
    // SIGKILL gives the copy no chance to unload its own script.
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    EXPECT_TRUE(scriptLoaded(connection, killed)) << "nothing unloads a killed copy's script by itself";

    // A script under this process's id, as an earlier process with the same id would have left it.
    const auto leftover = scratch.path() / (KWinActiveWindow::pluginName(getpid()) + ".js");
    std::ofstream(leftover) << KWinActiveWindow::script(KWinActiveWindow::busName(getpid()));
    GVariant* loaded = callKWin(
        connection, "/Scripting", "org.kde.kwin.Scripting", "loadScript",
        g_variant_new("(ss)", leftover.c_str(), KWinActiveWindow::pluginName(getpid()).c_str()), "(i)");
    ASSERT_NE(loaded, nullptr);
    g_variant_unref(loaded);

    std::vector<std::string> lines;
    KWinActiveWindow reporter(
        {bus.address(), scratch.path(), [&](std::string_view line) { lines.emplace_back(line); }}, {});
    reporter.start();
    EXPECT_TRUE(reporter.running()) << (lines.empty() ? headless->log() : lines.front());
    // After start, a script under this process's id is loaded.
    EXPECT_TRUE(scriptLoaded(connection, getpid()));
    EXPECT_FALSE(scriptLoaded(connection, killed));
    // The killed copy's plugin is unloaded and its file deleted, while the running copy's plugin
    // and file are kept.
    EXPECT_FALSE(std::filesystem::exists(scratch.path() / (KWinActiveWindow::pluginName(killed) + ".js")));
    EXPECT_TRUE(scriptLoaded(connection, running));
    EXPECT_TRUE(std::filesystem::exists(scratch.path() / (KWinActiveWindow::pluginName(running) + ".js")));

    reporter.stop();
    // The running copy only ends by a signal, so it is killed and reaped here.
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    g_object_unref(connection);
}

} // namespace
