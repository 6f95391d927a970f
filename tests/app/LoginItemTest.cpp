// The autostart entry: what status the session would see, the status rule of applying the setting, and an
// Exec line that starts exactly the running program, checked with desktop-file-validate and with GLib's own
// reading of the file and of the command line.
#include "Wrenlings/LoginItem.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX declares `environ` in no header, so it is declared here. `run` passes it by default, which
// lets a spawned program inherit this process's environment.
extern char** environ;

using namespace wrenlings;
using wrenlings::testing::TempDir;

namespace {

// Started as a copy of this binary by ReplacedWhileRunning: replaces its own file on disk, as an update
// does, and exits 0 when the running program is still found at its installed path.
const int replacedHelper = [] {
    // The lambda runs during static initialisation of every process started from this binary,
    // before gtest's main. Without the variable it returns at once, so only the copy that
    // ReplacedWhileRunning starts with the variable set does anything.
    if (std::getenv("WRENLINGS_TEST_REPLACE_SELF") == nullptr)
        return 0;
    std::error_code error;
    // The error_code overloads report failure instead of throwing. An exception escaping a static
    // initialiser would end the process with no exit status of its own.
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    // The helper removes the file first and then writes it anew, instead of overwriting it. The
    // running image is left as an unlinked file, and a different file sits at the same path, as a
    // package update's replacement leaves it.
    std::filesystem::remove(self, error);
    std::ofstream(self) << "the new version\n";
    const auto found = LoginItem::runningExecutable();
    // std::_Exit ends the process at once, without static destructors and without running any
    // test. The exit status alone carries the answer back to `run`: 0 when the path found equals
    // the installed path.
    std::_Exit(found && *found == self ? 0 : 1);
}();

// Runs a program; its exit status, with standard output and error gathered into `output`.
int run(std::vector<std::string> args, std::string* output = nullptr, char** env = environ) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error both go to the one write end, so `output` holds the two
    // interleaved in the order written.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The child closes its copy of the read end, so only the parent holds it.
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp searches PATH when argv[0] has no slash, which lets callers name
    // "desktop-file-validate" bare.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading. While any writer stays open, read never sees
    // end of file, and the loop would block forever.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    // Reads until end of file (0) or an error (-1). The loop is skipped entirely when the spawn
    // failed, since no child will ever write.
    for (ssize_t n; spawned == 0 && (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, std::size_t(n));
    close(fds[0]);
    if (output != nullptr)
        *output = text;
    int status = 0;
    // The child is reaped only after the pipe is drained. A child writing more than the pipe holds
    // would block, and waiting on it first would never return.
    if (spawned != 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// How a desktop session turns the entry into a command: the file format's unescaping (GKeyFile), "%%"
// to "%", then the shell-like splitting of the Exec rules (g_shell_parse_argv), as GLib's launcher does.
std::vector<std::string> launchedArguments(const std::filesystem::path& entry) {
    GKeyFile* file = g_key_file_new();
    std::vector<std::string> result;
    // A file that is missing or fails to parse yields an empty vector, which never equals the
    // single-element expectation.
    if (g_key_file_load_from_file(file, entry.c_str(), G_KEY_FILE_NONE, nullptr)) {
        // g_key_file_get_string undoes the key-file escapes (\s, \n, \t, \\). It returns null when
        // Exec is absent, and the loop below treats null as an empty line.
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr);
        std::string expanded;
        bool fieldCode = false;
        // Each character is copied. After a '%', the next character is consumed. For example,
        // "/opt/%%u/wrenlings" becomes "/opt/%u/wrenlings" with fieldCode still false, while "%u"
        // sets fieldCode.
        for (const char* p = exec; p != nullptr && *p != '\0'; ++p) {
            expanded.push_back(*p);
            if (*p == '%')
                fieldCode |= *++p != '%'; // only "%%" may appear: there are no arguments
        }
        g_free(exec);
        gchar** argv = nullptr;
        // Any field code, or a line g_shell_parse_argv rejects (such as an unclosed quote), leaves
        // the result empty. Otherwise quotes and backslash escapes are removed as a shell would
        // remove them.
        if (!fieldCode && g_shell_parse_argv(expanded.c_str(), nullptr, &argv, nullptr)) {
            for (gchar** a = argv; *a != nullptr; ++a)
                result.emplace_back(*a);
            g_strfreev(argv);
        }
    }
    g_key_file_free(file);
    return result;
}

TEST(LoginItem, EntryStartsExactlyTheRunningProgramWhateverItsPath) {
    struct Case {
        std::string path;
        const char* exec; // the Exec value as written, when the case pins it
    };
    const std::vector<Case> cases{
        {"/usr/bin/wrenlings", "/usr/bin/wrenlings"},
        {"/opt/My Apps/wrenlings", R"("/opt/My Apps/wrenlings")"},
        {R"(/opt/say "hi"/wrenlings)", R"("/opt/say \\"hi\\"/wrenlings")"},
        {"/opt/$HOME/wrenlings", R"("/opt/\\$HOME/wrenlings")"},
        {"/opt/100%/wrenlings", "/opt/100%%/wrenlings"},
        {"/opt/%u/wrenlings", "/opt/%%u/wrenlings"},
        {R"(/opt/back\slash/wrenlings)", R"("/opt/back\\\\slash/wrenlings")"},
        {"/opt/`id`/wrenlings", R"("/opt/\\`id\\`/wrenlings")"},
        {"/opt/it's; rm -rf ~ &/wrenlings", nullptr},
        {"/opt/ünïcødé ✓/wrenlings", nullptr},
        {"/opt/tab\there/new\nline/wrenlings", nullptr},
        {"/opt/all at once \"$`\\%'<>|&;*?#()~=/wren lings", nullptr},
    };
    // The path is fixed. When the validator is absent, the GLib checks still run for every case,
    // and the test is marked skipped only after them.
    const bool validator = std::filesystem::exists("/usr/bin/desktop-file-validate");
    for (const auto& c : cases) {
        // Each case gets a fresh directory, so no case can pass on a file another case wrote.
        TempDir dir;
        const LoginItem item(dir / "autostart/wrenlings.desktop", c.path);
        ASSERT_TRUE(item.registerItem().has_value()) << c.path;
        const auto text = dir.read("autostart/wrenlings.desktop");
        if (c.exec != nullptr) {
            // Matching from "\nExec=" to the next "\n" pins the whole value, not just a prefix of
            // it.
            EXPECT_NE(text.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos) << text;
        }
        // The session must see exactly one argument equal to the path: no splitting on spaces or
        // tabs, and no expansion of $, ` or ~.
        EXPECT_EQ(launchedArguments(item.entry()), std::vector<std::string>{c.path}) << text;
        EXPECT_EQ(item.status(), LoginItem::Status::enabled);
        if (validator) {
            std::string output;
            // The validator must exit 0 and also print nothing. Empty output rules out warnings
            // and hints as well as errors.
            EXPECT_EQ(run({"desktop-file-validate", item.entry().string()}, &output), 0) << output << text;
            EXPECT_EQ(output, "") << text;
        }
    }
    // The skip comes after the loop, so every case's other checks still count.
    if (!validator)
        GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
}

TEST(LoginItem, EntryHoldsWhatTheSessionNeeds) {
    // The whole entry is compared byte for byte: key order, the trailing newline, and no Hidden
    // key.
    EXPECT_EQ(LoginItem::desktopEntry("/usr/bin/wrenlings"), "[Desktop Entry]\n"
                                                             "Type=Application\n"
                                                             "Name=Wrenlings\n"
                                                             "Comment=Starts Wrenlings when you log in\n"
                                                             "Exec=/usr/bin/wrenlings\n"
                                                             "Icon=wrenlings\n"
                                                             "Terminal=false\n"
                                                             "X-GNOME-Autostart-enabled=true\n");
}

TEST(LoginItem, StatusIsWhatTheSessionWouldDo) {
    struct Case {
        const char* content; // nullptr: no file
        LoginItem::Status status;
    };
    using enum LoginItem::Status;
    // Hidden is read with spaces around '=' and with "1" as true. A key in another group, or on a
    // comment line, is ignored. CRLF lines are still read. An empty file counts as enabled.
    const std::vector<Case> cases{
        {nullptr, notRegistered},
        {"[Desktop Entry]\nType=Application\nExec=wrenlings\n", enabled},
        {"[Desktop Entry]\nExec=wrenlings\nHidden=true\n", notRegistered},
        {"[Desktop Entry]\nExec=wrenlings\nHidden = true\n", notRegistered},
        {"[Desktop Entry]\nExec=wrenlings\nHidden=1\n", notRegistered},
        {"[Desktop Entry]\nExec=wrenlings\nHidden=false\n", enabled},
        {"[Desktop Entry]\nExec=wrenlings\nX-GNOME-Autostart-enabled=false\n", notRegistered},
        {"[Desktop Entry]\r\nExec=wrenlings\r\nX-GNOME-Autostart-enabled=false\r\n", notRegistered},
        {"[Desktop Entry]\nExec=wrenlings\nX-GNOME-Autostart-enabled=true\n", enabled},
        {"[Desktop Entry]\nExec=wrenlings\n[Desktop Action quit]\nHidden=true\n", enabled},
        {"# Hidden=true\n[Desktop Entry]\nExec=wrenlings\n", enabled},
        {"", enabled},
    };
    for (const auto& c : cases) {
        TempDir dir;
        if (c.content != nullptr)
            dir.write("autostart/wrenlings.desktop", c.content);
        // The executable path is fixed; here status depends only on the file's content or its
        // absence.
        EXPECT_EQ(LoginItem(dir / "autostart/wrenlings.desktop", "/usr/bin/wrenlings").status(), c.status)
            << (c.content ? c.content : "(no file)");
    }
}

TEST(LoginItem, ApplyOnlyChangesWhatDisagreesWithTheSetting) {
    TempDir dir;
    const LoginItem item(dir / "config/autostart/wrenlings.desktop", "/opt/wrenlings/bin/wrenlings");

    // With no file present, turning the setting off succeeds and creates nothing.
    ASSERT_TRUE(item.apply(false).has_value()); // nothing there, nothing to do
    EXPECT_FALSE(std::filesystem::exists(item.entry()));

    // The first registration creates the missing "config" and "config/autostart" folders, then
    // writes exactly what desktopEntry produces for the item's executable.
    ASSERT_TRUE(item.apply(true).has_value());
    EXPECT_EQ(dir.read("config/autostart/wrenlings.desktop"),
              LoginItem::desktopEntry("/opt/wrenlings/bin/wrenlings"));
    // Masking with perms::all drops the set-id and sticky bits. The autostart folder must be
    // private to its owner (0700).
    EXPECT_EQ(std::filesystem::status(dir / "config/autostart").permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    // An enabled entry the user edited is left as it is.
    const std::string edited = "[Desktop Entry]\nType=Application\nExec=wrenlings --quiet\n";
    // This entry is already enabled but its content differs from desktopEntry. apply(true) keeps
    // it, so apply decides by status, not by content.
    dir.write("config/autostart/wrenlings.desktop", edited);
    ASSERT_TRUE(item.apply(true).has_value());
    EXPECT_EQ(dir.read("config/autostart/wrenlings.desktop"), edited);

    // Switched off by the desktop's own settings: turning start at login on writes the entry again.
    dir.write("config/autostart/wrenlings.desktop", edited + "X-GNOME-Autostart-enabled=false\n");
    // X-GNOME-Autostart-enabled=false reads as notRegistered. apply(true) therefore writes the
    // entry again, and it reads as enabled afterwards.
    ASSERT_TRUE(item.apply(true).has_value());
    EXPECT_EQ(item.status(), LoginItem::Status::enabled);

    // An enabled entry is removed when the setting is off.
    ASSERT_TRUE(item.apply(false).has_value());
    EXPECT_FALSE(std::filesystem::exists(item.entry()));

    // Hidden already: turning it off leaves the file alone.
    dir.write("config/autostart/wrenlings.desktop", edited + "Hidden=true\n");
    // Hidden=true already reads as notRegistered, so apply(false) leaves the file in place.
    ASSERT_TRUE(item.apply(false).has_value());
    EXPECT_TRUE(std::filesystem::exists(item.entry()));
    // The folder holds only the entry, with no other file beside it after the earlier writes.
    EXPECT_EQ(dir.list("config/autostart"), std::vector<std::string>{"wrenlings.desktop"})
        << "no temporary left";
}

TEST(LoginItem, FailuresAreDescribedForTheLog) {
    TempDir dir;
    // A regular file named "config" makes creating "config/autostart" fail.
    dir.write("config", "a file where the folder should be");
    const LoginItem blocked(dir / "config/autostart/wrenlings.desktop", "/usr/bin/wrenlings");
    const auto registered = blocked.apply(true);
    ASSERT_FALSE(registered.has_value());
    // The error must name the folder that could not be made.
    EXPECT_NE(registered.error().find((dir / "config/autostart").string()), std::string::npos)
        << registered.error();
    // The failure line format is "start at login (" plus the setting as true or false, then "): "
    // and the reason.
    EXPECT_EQ(LoginItem::failureLine(true, "disk full"), "start at login (true): disk full");
    EXPECT_EQ(LoginItem::failureLine(false, "read-only"), "start at login (false): read-only");

    // A folder in the entry's place cannot be removed; the error says so.
    std::filesystem::create_directories(dir / "other/autostart/wrenlings.desktop/inside");
    // The entry's path is a non-empty directory. status() reports enabled for it, yet apply(false)
    // fails.
    const LoginItem folder(dir / "other/autostart/wrenlings.desktop", "/usr/bin/wrenlings");
    EXPECT_EQ(folder.status(), LoginItem::Status::enabled);
    EXPECT_FALSE(folder.apply(false).has_value());

    // Paths the file format cannot hold, and no path at all, are refused before anything is written.
    for (const char* path : {"/opt/bell\a/wrenlings", "relative/wrenlings", ""}) {
        // The three paths are one holding a control character (BEL), a relative path, and an empty
        // one. After each attempt, nothing exists at the entry path.
        const LoginItem item(dir / "third/autostart/wrenlings.desktop", path);
        EXPECT_FALSE(item.registerItem().has_value()) << path;
        EXPECT_FALSE(std::filesystem::exists(dir / "third/autostart/wrenlings.desktop"));
    }
}

TEST(LoginItem, EntryLivesInTheUsersAutostartFolder) {
    using Env = LoginItem::Environment;
    // XDG_CONFIG_HOME is used only when it is absolute and non-empty. "config" (relative), "" and
    // an unset variable all fall back to HOME plus "/.config".
    EXPECT_EQ(LoginItem::entryPath(Env{{"XDG_CONFIG_HOME", "/x/config"}, {"HOME", "/home/u"}}),
              "/x/config/autostart/wrenlings.desktop");
    EXPECT_EQ(LoginItem::entryPath(Env{{"XDG_CONFIG_HOME", "config"}, {"HOME", "/home/u"}}),
              "/home/u/.config/autostart/wrenlings.desktop");
    EXPECT_EQ(LoginItem::entryPath(Env{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}),
              "/home/u/.config/autostart/wrenlings.desktop");
    EXPECT_EQ(LoginItem::entryPath(Env{{"HOME", "/home/u"}}), "/home/u/.config/autostart/wrenlings.desktop");

    // The running executable equals the canonical form of /proc/self/exe, with symlinks resolved.
    const auto running = LoginItem::runningExecutable();
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(*running, std::filesystem::canonical("/proc/self/exe"));
    // With XDG_CONFIG_HOME absolute, live() needs no HOME to place its entry.
    EXPECT_EQ(LoginItem::live(Env{{"XDG_CONFIG_HOME", "/x"}}).entry(), "/x/autostart/wrenlings.desktop");
}

TEST(LoginItem, ProgramReplacedWhileRunningIsFoundAtItsInstalledPath) {
    TempDir dir;
    const auto copy = dir / "wrenlings";
    // The copy is this test binary itself, made executable for its owner.
    std::filesystem::copy_file("/proc/self/exe", copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // The environment holds only this variable. The copy's static initialiser therefore runs the
    // replacement and exits before gtest runs any test, and 0 means runningExecutable still found
    // the installed path.
    std::vector<std::string> env{"WRENLINGS_TEST_REPLACE_SELF=1"};
    std::vector<char*> envp{env[0].data(), nullptr};
    EXPECT_EQ(run({copy.string()}, nullptr, envp.data()), 0);
    // The file holds what the helper wrote, confirming the replacement happened before the check.
    EXPECT_EQ(dir.read("wrenlings"), "the new version\n");
}

} // namespace
