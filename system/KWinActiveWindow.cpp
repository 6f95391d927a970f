#include "system/KWinActiveWindow.h"

#include "WrenlingsCore/FileStore.h"
#include "WrenlingsCore/RuntimeFolder.h"
#include "system/GLibLoop.h"
#include "system/SessionBus.h"
#include "system/SysfsText.h"
#include "system/X11Windows.h"

#include <gio/gio.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <expected>
#include <fstream>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>

namespace wrenlings {

namespace {

constexpr const char* kwinName = "org.kde.KWin";
constexpr std::string_view pluginPrefix = "wrenlings-active-window-";
constexpr const char* scriptingPath = "/Scripting";
constexpr const char* scriptingInterface = "org.kde.kwin.Scripting";

// Numbers have no fixed D-Bus type when a script passes them, so the pid travels as text.
constexpr std::string_view scriptTemplate = R"JS((function () {
    "use strict";
    var service = "@SERVICE@";
    function text(value) {
        if (value === undefined || value === null) {
            return "";
        }
        if (typeof value === "string") {
            return value;
        }
        if (value instanceof ArrayBuffer) {
            var bytes = new Uint8Array(value);
            var result = "";
            for (var i = 0; i < bytes.length; ++i) {
                result += String.fromCharCode(bytes[i]);
            }
            return result;
        }
        return String(value);
    }
    function active() {
        var window = workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient;
        return window ? window : null;
    }
    function frame(window) {
        var geometry = window ? window.frameGeometry : null;
        if (!geometry) {
            return "";
        }
        return [geometry.x, geometry.y, geometry.width, geometry.height].map(String).join(",");
    }
    function report() {
        var window = active();
        callDBus(service, "@PATH@", "@INTERFACE@", "Report",
                 window ? text(window.resourceClass) : "",
                 window ? text(window.desktopFileName) : "",
                 window ? String(window.pid) : "0",
                 window ? window.fullScreen === true : false,
                 frame(window));
    }
    // KWin 6 tells of a move to another screen with outputChanged, KWin 5 with screenChanged.
    function changes(window) {
        return [window.fullScreenChanged,
                window.outputChanged !== undefined ? window.outputChanged : window.screenChanged];
    }
    var followed = null;
    function follow() {
        if (followed !== null) {
            changes(followed).forEach(function (signal) {
                try {
                    signal.disconnect(report);
                } catch (error) {
                }
            });
        }
        followed = active();
        if (followed !== null) {
            changes(followed).forEach(function (signal) {
                if (signal !== undefined) {
                    signal.connect(report);
                }
            });
        }
        report();
    }
    (workspace.windowActivated !== undefined ? workspace.windowActivated : workspace.clientActivated).connect(follow);
    follow();
})();
)JS";

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

GDBusConnection* connectTo(const std::string& address, GError** error) {
    return g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error);
}

GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* parameters, const char* replyType, GError** error,
               int timeout = 2000) {
    return g_dbus_connection_call_sync(bus, name, path, interface, method, parameters,
                                       replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout, nullptr, error);
}

bool succeeds(GVariant* reply) {
    if (reply == nullptr) {
        return false;
    }
    g_variant_unref(reply);
    return true;
}

bool answersYes(GVariant* reply) {
    gboolean yes = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &yes);
        g_variant_unref(reply);
    }
    return yes != FALSE;
}

bool nameHasOwner(GDBusConnection* bus, const std::string& name) {
    return answersYes(call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name.c_str()), "(b)", nullptr));
}

void unloadScript(GDBusConnection* bus, const std::string& plugin) {
    succeeds(call(bus, kwinName, scriptingPath, scriptingInterface, "unloadScript",
                  g_variant_new("(s)", plugin.c_str()), nullptr, nullptr, 1000));
}

// The process id in a script file's name, for the names this class gives its scripts.
std::optional<std::int32_t> scriptPID(const std::string& fileName) {
    const std::string_view prefix = pluginPrefix;
    if (!fileName.starts_with(prefix) || !fileName.ends_with(".js")) {
        return std::nullopt;
    }
    const auto digits = fileName.substr(prefix.size(), fileName.size() - prefix.size() - 3);
    if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const auto number = sysfs::parseInteger(digits);
    if (!number || *number <= 0 || *number > INT32_MAX) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(*number);
}

// A copy killed before it could unload its script leaves it running in KWin for the rest of the session,
// and its file in this folder. A copy that runs its script holds its name on the bus for as long as it
// lives, so a file whose name nobody holds is a leftover: its script is unloaded and the file removed.
// A script under this process's own name can only be a leftover of an earlier process with the same id.
void unloadLeftovers(GDBusConnection* bus, const std::filesystem::path& folder, std::int32_t own) {
    const std::string ownPlugin = KWinActiveWindow::pluginName(own);
    if (answersYes(call(bus, kwinName, scriptingPath, scriptingInterface, "isScriptLoaded",
                        g_variant_new("(s)", ownPlugin.c_str()), "(b)", nullptr))) {
        unloadScript(bus, ownPlugin);
    }
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto pid = scriptPID(it->path().filename().string());
        if (!pid || *pid == own || nameHasOwner(bus, KWinActiveWindow::busName(*pid))) {
            continue;
        }
        unloadScript(bus, KWinActiveWindow::pluginName(*pid));
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

} // namespace

std::optional<std::string> KWinActiveWindow::Report::appID(const std::filesystem::path& procRoot) const {
    if (!resourceClass.empty()) {
        return resourceClass;
    }
    if (!desktopFileName.empty()) {
        return desktopFileName;
    }
    if (pid <= 0) {
        return std::nullopt;
    }
    std::ifstream in(procRoot / std::to_string(pid) / "cgroup");
    std::string text;
    std::string line;
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
        text += line;
        text += '\n';
    }
    return X11Windows::flatpakIDFromCgroup(text);
}

std::string KWinActiveWindow::busName(std::int32_t pid) {
    return std::string(interfaceName) + ".p" + std::to_string(pid);
}

std::string KWinActiveWindow::pluginName(std::int32_t pid) {
    return std::string(pluginPrefix) + std::to_string(pid);
}

std::string KWinActiveWindow::script(std::string_view service) {
    std::string text(scriptTemplate);
    replaceAll(text, "@SERVICE@", service);
    replaceAll(text, "@PATH@", objectPath);
    replaceAll(text, "@INTERFACE@", interfaceName);
    return text;
}

std::optional<ScreenRect> KWinActiveWindow::parseFrame(std::string_view text) {
    double values[4];
    std::size_t at = 0;
    for (double& value : values) {
        const auto end = std::min(text.find(',', at), text.size());
        const auto part = text.substr(std::min(at, text.size()), end - std::min(at, text.size()));
        // Not strtod: the user's locale may want a decimal comma.
        const auto [stop, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || error != std::errc() || stop != part.data() + part.size() ||
            !std::isfinite(value)) {
            return std::nullopt;
        }
        at = end + 1;
    }
    if (at != text.size() + 1 || !(values[2] > 0) || !(values[3] > 0)) {
        return std::nullopt;
    }
    return ScreenRect{values[0], values[1], values[2], values[3]};
}

struct KWinActiveWindow::State {
    Options options;
    std::function<void(const Report&)> onReport;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    mutable std::mutex mutex;
    std::optional<Report> last;
    std::atomic<bool> loaded{false};
    // The unique bus name of KWin: only its calls are reports (anyone on the session bus could call).
    std::string kwinOwner;

    void log(const std::string& line) const {
        if (options.log) {
            options.log(line);
        }
    }

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<State*>(data);
        const gchar* sender = g_dbus_method_invocation_get_sender(invocation);
        if (sender == nullptr || self->kwinOwner != sender) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                       "only KWin reports the active window");
            return;
        }
        const gchar* resourceClass = nullptr;
        const gchar* desktopFileName = nullptr;
        const gchar* pid = nullptr;
        gboolean fullScreen = FALSE;
        const gchar* frame = nullptr;
        g_variant_get(parameters, "(&s&s&sb&s)", &resourceClass, &desktopFileName, &pid, &fullScreen, &frame);
        Report report{resourceClass, desktopFileName, 0, fullScreen != FALSE, parseFrame(frame)};
        const auto number = sysfs::parseInteger(pid);
        if (number && *number > 0 && *number <= INT32_MAX) {
            report.pid = static_cast<std::int32_t>(*number);
        }
        {
            std::lock_guard guard(self->mutex);
            self->last = report;
        }
        if (self->onReport) {
            self->onReport(report);
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // Asks KWin to run the loaded script: KWin 6 names it /Scripting/Script<id>, KWin 5 /<id>; the
    // Scripting object's start() runs every loaded script that is not running yet.
    static bool runScript(GDBusConnection* bus, int id) {
        for (const auto& path : {"/Scripting/Script" + std::to_string(id), "/" + std::to_string(id)}) {
            if (succeeds(call(bus, kwinName, path.c_str(), "org.kde.kwin.Script", "run", nullptr, nullptr,
                              nullptr))) {
                return true;
            }
        }
        return succeeds(
            call(bus, kwinName, scriptingPath, scriptingInterface, "start", nullptr, nullptr, nullptr));
    }

    void run(const std::shared_ptr<std::promise<void>>& ready) {
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        GDBusConnection* bus = nullptr;
        if (options.busAddress) {
            bus = connectTo(*options.busAddress, &error);
        } else if (SessionBus::available()) {
            gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
            if (address != nullptr) {
                bus = connectTo(address, &error);
                g_free(address);
            }
        }
        g_clear_error(&error);
        const std::int32_t pid = getpid();
        const std::string name = busName(pid);
        const std::string plugin = pluginName(pid);
        std::filesystem::path file;
        guint object = 0;
        bool kwin = false;
        if (bus != nullptr) {
            GVariant* owned =
                call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "NameHasOwner", g_variant_new("(s)", kwinName), "(b)", nullptr);
            if (owned != nullptr) {
                gboolean has = FALSE;
                g_variant_get(owned, "(b)", &has);
                g_variant_unref(owned);
                kwin = has != FALSE;
            }
        }
        if (kwin) {
            GVariant* owner =
                call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "GetNameOwner", g_variant_new("(s)", kwinName), "(s)", nullptr);
            if (owner != nullptr) {
                const gchar* unique = nullptr;
                g_variant_get(owner, "(&s)", &unique);
                kwinOwner = unique;
                g_variant_unref(owner);
            }
            kwin = !kwinOwner.empty();
        }
        if (kwin) {
            // Only this user's private folder: KWin reads the script by its path, and a folder others can
            // write to would let them swap it or plant a link under its name.
            if (auto folder = scriptFolder()) {
                file = *folder / (pluginName(pid) + ".js");
                object = load(bus, name, plugin, file);
            } else {
                log("system: KWin does not report native windows; no private folder for its script: " +
                    folder.error());
            }
        }
        ready->set_value();
        if (object != 0) {
            g_main_loop_run(loop);
            GVariant* unloaded = call(bus, kwinName, scriptingPath, scriptingInterface, "unloadScript",
                                      g_variant_new("(s)", plugin.c_str()), nullptr, nullptr, 1000);
            succeeds(unloaded);
            g_dbus_connection_unregister_object(bus, object);
            // Given back before stop returns: a launch judges copies by who holds their names, and the
            // bus would otherwise drop it only once it notices the connection closed.
            succeeds(call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "ReleaseName", g_variant_new("(s)", name.c_str()), "(u)", nullptr, 1000));
        }
        if (!file.empty()) {
            std::error_code ec;
            std::filesystem::remove(file, ec);
        }
        if (bus != nullptr) {
            g_dbus_connection_flush_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }

    std::expected<std::filesystem::path, std::string> scriptFolder() const {
        if (!options.scriptDirectory.empty())
            return options.scriptDirectory;
        return RuntimeFolder::find(FileStore::processEnvironment());
    }

    // Exports the object, takes the name and has KWin run the script; the object's registration id, 0
    // when any step failed (and was logged).
    guint load(GDBusConnection* bus, const std::string& name, const std::string& plugin,
               const std::filesystem::path& file) {
        const std::string xml = "<node><interface name='" + std::string(interfaceName) +
                                "'><method name='Report'><arg type='s' direction='in'/><arg type='s' "
                                "direction='in'/><arg type='s' direction='in'/><arg type='b' direction='in'/>"
                                "<arg type='s' direction='in'/>"
                                "</method></interface></node>";
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml.c_str(), nullptr);
        static const GDBusInterfaceVTable vtable{&State::onCall, nullptr, nullptr, {}};
        guint object = g_dbus_connection_register_object(bus, objectPath.data(), node->interfaces[0], &vtable,
                                                         this, nullptr, nullptr);
        g_dbus_node_info_unref(node);
        GError* error = nullptr;
        GVariant* reply = nullptr;
        const auto fail = [&](const std::string& what) {
            log("system: KWin does not report native windows; " + what +
                (error != nullptr ? std::string(": ") + error->message : std::string()));
            g_clear_error(&error);
            if (object != 0) {
                g_dbus_connection_unregister_object(bus, object);
            }
            return 0u;
        };
        if (object == 0) {
            return fail("could not export the report object");
        }
        // 1: this connection is now the name's primary owner.
        reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                     "RequestName", g_variant_new("(su)", name.c_str(), 4u), "(u)", &error);
        guint32 result = 0;
        if (reply != nullptr) {
            g_variant_get(reply, "(u)", &result);
            g_variant_unref(reply);
        }
        if (result != 1) {
            return fail("could not take the name " + name);
        }
        unloadLeftovers(bus, file.parent_path(), static_cast<std::int32_t>(getpid()));
        if (auto written =
                RuntimeFolder::writeFile(file.parent_path(), file.filename().string(), script(name));
            !written) {
            return fail(written.error());
        }
        reply = call(bus, kwinName, scriptingPath, scriptingInterface, "loadScript",
                     g_variant_new("(ss)", file.c_str(), plugin.c_str()), "(i)", &error);
        gint32 id = -1;
        if (reply != nullptr) {
            g_variant_get(reply, "(i)", &id);
            g_variant_unref(reply);
        }
        if (id < 0) {
            return fail("it refused the script");
        }
        if (!runScript(bus, id)) {
            call(bus, kwinName, scriptingPath, scriptingInterface, "unloadScript",
                 g_variant_new("(s)", plugin.c_str()), nullptr, nullptr, 1000);
            return fail("it did not run the script");
        }
        loaded = true;
        return object;
    }
};

KWinActiveWindow::KWinActiveWindow(Options options, std::function<void(const Report&)> onReport)
    : state(std::make_shared<State>()) {
    state->options = std::move(options);
    state->onReport = std::move(onReport);
}

KWinActiveWindow::~KWinActiveWindow() {
    stop();
}

void KWinActiveWindow::start() {
    if (state->thread.joinable()) {
        return;
    }
    state->context = g_main_context_new();
    state->loop = g_main_loop_new(state->context, FALSE);
    auto ready = std::make_shared<std::promise<void>>();
    auto future = ready->get_future();
    state->thread = std::thread([s = state, ready] { s->run(ready); });
    future.wait_for(std::chrono::seconds(2));
}

void KWinActiveWindow::stop() {
    if (!state->thread.joinable()) {
        return;
    }
    quitLoopFromAnyThread(state->loop, state->context);
    state->thread.join();
    g_main_loop_unref(state->loop);
    g_main_context_unref(state->context);
    state->loop = nullptr;
    state->context = nullptr;
    state->loaded = false;
}

bool KWinActiveWindow::running() const {
    return state->loaded;
}

std::optional<KWinActiveWindow::Report> KWinActiveWindow::last() const {
    std::lock_guard guard(state->mutex);
    return state->last;
}

} // namespace wrenlings
