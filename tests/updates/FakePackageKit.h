/*
 * Stands in for the PackageKit daemon by connecting to a test bus, claiming the PackageKit name
 * and serving the manager object and every transaction object from a background thread. The
 * constructor connects, registers both vtables and takes the name before it starts the loop
 * thread, so no call can be dispatched before its handler exists. Handlers run on that thread and
 * share hints_ and received_ with the test thread under mutex_, while the transaction counter is
 * atomic. The destructor wakes the loop through an eventfd, joins the thread and only then closes
 * the bus.
 */
#pragma once

// Plays PackageKit on a private bus: CreateTransaction, SetHints and InstallFiles, then the outcome the test
// chose. It records every file it was asked to install together with the file's bytes, mode and
// quarantine mark at that moment.

#include "updates/Quarantine.h"

#include <systemd/sd-bus.h>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace wrenlings::testing {

class FakePackageKit {
  public:
    // Chosen once per instance, so every InstallFiles call on any transaction answers the same
    // way.
    enum class Behaviour {
        install,    // Finished(success)
        refuse,     // ErrorCode(not-authorized) then Finished(failed)
        rejectCall, // InstallFiles answers with a D-Bus error
        fail,       // Finished(failed) without an error code
        silent,     // never says how it went
    };

    // One entry per file named in an InstallFiles call, filled in while that call is handled, so a
    // test sees the file as it was at hand-over even if it is later changed or removed.
    struct Received {
        std::string path;
        std::string bytes;
        mode_t mode = 0;
        // Quarantine::value of the file at hand-over; empty when the file carried no mark.
        std::optional<std::string> quarantine;
        // The hints from the latest SetHints on any transaction, because hints_ is a single list
        // and not kept per transaction.
        std::vector<std::string> hints;
        std::uint64_t flags = 0;
    };

    FakePackageKit(const std::string& address, Behaviour behaviour) : behaviour_(behaviour) {
        // Created before connecting, so the destructor has a descriptor to write to even when the
        // connection fails.
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (!connect(address)) {
            ADD_FAILURE() << "the fake PackageKit could not connect";
            // On failure bus_ stays null and thread_ is never started, so the destructor finds
            // nothing to join.
            return;
        }
        sd_bus_add_object_vtable(bus_, nullptr, "/org/freedesktop/PackageKit", "org.freedesktop.PackageKit",
                                 managerTable, this);
        // A fallback vtable answers for every path below the transactions prefix, so each t<n>
        // path handed out by CreateTransaction works without being registered one by one.
        sd_bus_add_fallback_vtable(bus_, nullptr, "/org/freedesktop/PackageKit/transactions",
                                   "org.freedesktop.PackageKit.Transaction", transactionTable, nullptr, this);
        if (sd_bus_request_name(bus_, "org.freedesktop.PackageKit", 0) < 0) {
            ADD_FAILURE() << "the fake PackageKit could not take its name";
        }
        // Started last; from here on only this thread touches the bus until the destructor joins
        // it.
        thread_ = std::thread([this] { loop(); });
    }
    ~FakePackageKit() {
        const std::uint64_t one = 1;
        // Makes the eventfd readable, which the poll in loop sees and returns on.
        [[maybe_unused]] auto written = ::write(stop_, &one, sizeof one);
        if (thread_.joinable()) {
            thread_.join();
        }
        // Closed only after the join, so the loop thread can no longer be inside sd_bus_process.
        sd_bus_flush_close_unref(bus_);
        ::close(stop_);
    }
    FakePackageKit(const FakePackageKit&) = delete;
    FakePackageKit& operator=(const FakePackageKit&) = delete;

    // Returns a copy taken under the lock, so the test can inspect it while the loop thread keeps
    // appending.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Counts transactions created, including ones that never reach InstallFiles.
    int transactions() const { return transactions_.load(); }

  private:
    bool connect(const std::string& address) {
        sd_bus* bus = nullptr;
        // With bus client set, sd_bus_start sends the Hello a bus connection needs before
        // sd_bus_request_name can succeed; on any failure the half-built connection is released
        // and bus_ stays null.
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
            sd_bus_unref(bus);
            return false;
        }
        bus_ = bus;
        return true;
    }

    static int createTransaction(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& self = *static_cast<FakePackageKit*>(data);
        // Numbering starts at 1: the first transaction is .../t1, the second .../t2.
        const int n = ++self.transactions_;
        return sd_bus_reply_method_return(
            m, "o", ("/org/freedesktop/PackageKit/transactions/t" + std::to_string(n)).c_str());
    }
    static int setHints(sd_bus_message* m, void* data, sd_bus_error*) {
        auto& self = *static_cast<FakePackageKit*>(data);
        char** hints = nullptr;
        // sd-bus hands back a newly allocated array of newly allocated strings, which are freed
        // here one by one and then the array itself.
        sd_bus_message_read_strv(m, &hints);
        std::lock_guard lock(self.mutex_);
        // Each call replaces the stored hints rather than adding to them.
        self.hints_.clear();
        for (char** h = hints; h != nullptr && *h != nullptr; ++h) {
            self.hints_.emplace_back(*h);
            free(*h);
        }
        free(hints);
        return sd_bus_reply_method_return(m, "");
    }
    static int installFiles(sd_bus_message* m, void* data, sd_bus_error* error) {
        auto& self = *static_cast<FakePackageKit*>(data);
        std::uint64_t flags = 0;
        sd_bus_message_read(m, "t", &flags);
        char** files = nullptr;
        // Arguments are read in signature order, the t flags first and then the as list of files.
        sd_bus_message_read_strv(m, &files);
        {
            std::lock_guard lock(self.mutex_);
            for (char** f = files; f != nullptr && *f != nullptr; ++f) {
                Received r;
                r.path = *f;
                // A file that cannot be opened yields empty bytes, and since info starts zeroed a
                // failed stat gives mode 0.
                std::ifstream in(r.path, std::ios::binary);
                r.bytes.assign(std::istreambuf_iterator<char>(in), {});
                struct stat info {};
                ::stat(r.path.c_str(), &info);
                // Keeps the permission, setuid, setgid and sticky bits and drops the file-type
                // bits, so a read-only regular file reads as 0400.
                r.mode = info.st_mode & 07777;
                r.quarantine = Quarantine::value(r.path);
                r.hints = self.hints_;
                r.flags = flags;
                self.received_.push_back(std::move(r));
                free(*f);
            }
            free(files);
        }
        // Files are recorded before the rejection, so even a rejected call shows up in received().
        if (self.behaviour_ == Behaviour::rejectCall) {
            return sd_bus_error_set(error, "org.freedesktop.PackageKit.Transaction.RefusedByPolicy",
                                    "installing local files is not allowed here");
        }
        // The reply is queued before any signal, so the caller sees InstallFiles return before the
        // transaction emits ErrorCode or Finished.
        const int replied = sd_bus_reply_method_return(m, "");
        // Signals are emitted from the same transaction path the call addressed.
        const char* path = sd_bus_message_get_path(m);
        const char* iface = "org.freedesktop.PackageKit.Transaction";
        switch (self.behaviour_) {
        case Behaviour::install:
            sd_bus_emit_signal(sd_bus_message_get_bus(m), path, iface, "Finished", "uu", 1u, 20u);
            break;
        case Behaviour::refuse:
            sd_bus_emit_signal(sd_bus_message_get_bus(m), path, iface, "ErrorCode", "us", 4u,
                               "Not authorized to install local files");
            sd_bus_emit_signal(sd_bus_message_get_bus(m), path, iface, "Finished", "uu", 2u, 5u);
            break;
        case Behaviour::fail:
            sd_bus_emit_signal(sd_bus_message_get_bus(m), path, iface, "Finished", "uu", 3u, 5u);
            break;
        // Reached by silent and rejectCall; silent has already replied and then never emits
        // anything.
        default:
            break;
        }
        // Returns the reply's result, so a failed reply is reported to sd-bus even when signals
        // were emitted.
        return replied;
    }

    void loop() {
        while (true) {
            int r;
            // Drains every queued message before blocking; sd_bus_process returns 0 once nothing
            // is left to do.
            while ((r = sd_bus_process(bus_, nullptr)) > 0) {
            }
            // A negative result, such as a dropped connection, ends the thread.
            if (r < 0) {
                return;
            }
            // Waits for bus traffic or the stop eventfd; the one-second timeout only makes
            // processing run again at least once a second.
            pollfd fds[2] = {{sd_bus_get_fd(bus_), static_cast<short>(sd_bus_get_events(bus_)), 0},
                             {stop_, POLLIN, 0}};
            ::poll(fds, 2, 1000);
            // Checked after the poll, so messages that arrive together with the stop request are
            // left unprocessed.
            if (fds[1].revents & POLLIN) {
                return;
            }
        }
    }

    static constexpr sd_bus_vtable managerTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("CreateTransaction", "", "o", createTransaction, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END,
    };
    static constexpr sd_bus_vtable transactionTable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("SetHints", "as", "", setHints, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_METHOD("InstallFiles", "tas", "", installFiles, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_SIGNAL("ErrorCode", "us", 0),
        SD_BUS_SIGNAL("Finished", "uu", 0),
        SD_BUS_VTABLE_END,
    };

    Behaviour behaviour_;
    sd_bus* bus_ = nullptr;
    int stop_ = -1;
    std::thread thread_;
    // Guards received_ and hints_, which handlers on the loop thread and received() on the test
    // thread both touch; mutable so the const received() can lock it.
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    std::vector<std::string> hints_;
    std::atomic<int> transactions_{0};
};

} // namespace wrenlings::testing
