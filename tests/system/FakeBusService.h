/*
 * Runs a fake D-Bus service for tests on a thread of its own. The constructor starts the thread,
 * which makes a private GLib main context, connects to the bus address, registers each object's
 * interface and asks the bus for the well-known name. Only then does it signal readiness and run
 * its loop. Incoming method calls reach onCall on that thread and go to the test's handler, whose
 * reply or error is sent back. The destructor quits the loop and joins, and the thread itself
 * releases the nodes, the connection and the context.
 */
#pragma once

// One object of a service, played on a private bus from its own thread: it takes a well-known name and
// answers each method call through a handler the test gives.

#include <gio/gio.h>

#include <functional>
#include <future>
#include <string>
#include <thread>

namespace wrenlings::testing {

class FakeBusService {
  public:
    // Path and introspection XML for one exported object; only the first interface in the XML is
    // registered.
    struct Object {
        std::string path;
        std::string introspection; // one <interface> element
    };
    // Answers a call with a reply tuple (or nullptr for an empty reply), or sets `error`.
    using Handler = std::function<GVariant*(const std::string& path, const std::string& method,
                                            GVariant* parameters, GError** error)>;

    FakeBusService(const std::string& address, const std::string& name, std::vector<Object> objects,
                   Handler handler)
        : handler_(std::move(handler)) {
        // The constructor blocks on this promise, so by the time it returns the objects are
        // registered and the name has been requested. Capturing it by reference holds because the
        // wait keeps it alive until set_value.
        std::promise<void> ready;
        thread_ = std::thread([this, address, name, objects, &ready] {
            GMainContext* context = g_main_context_new();
            // Making the new context the thread default ties the connection and its callbacks to
            // this thread's loop instead of the test's thread.
            g_main_context_push_thread_default(context);
            loop_ = g_main_loop_new(context, FALSE);
            bus_ = g_dbus_connection_new_for_address_sync(
                address.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            // Static so that the table outlives every registration; it handles method calls only,
            // with no property get or set.
            static const GDBusInterfaceVTable vtable{&FakeBusService::onCall, nullptr, nullptr, {}};
            std::vector<GDBusNodeInfo*> nodes;
            for (const auto& object : objects) {
                GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
                    ("<node>" + object.introspection + "</node>").c_str(), nullptr);
                nodes.push_back(node);
                // A failed connect or bad XML leaves bus_ or the node null. Registration is then
                // skipped, but the node is still kept for cleanup.
                if (bus_ != nullptr && node != nullptr) {
                    g_dbus_connection_register_object(bus_, object.path.c_str(), node->interfaces[0], &vtable,
                                                      this, nullptr, nullptr);
                }
            }
            // RequestName is a blocking call to the bus daemon with flags 0 and a 5000 ms timeout.
            // Its reply is dropped, so a refused name goes unreported.
            if (bus_ != nullptr) {
                GVariant* owned = g_dbus_connection_call_sync(
                    bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "RequestName", g_variant_new("(su)", name.c_str(), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
                    5000, nullptr, nullptr);
                if (owned != nullptr) {
                    g_variant_unref(owned);
                }
            }
            // Readiness is signalled even when connecting failed, so the constructor returns and
            // bus() gives null.
            ready.set_value();
            g_main_loop_run(loop_);
            for (auto* node : nodes) {
                if (node != nullptr) {
                    g_dbus_node_info_unref(node);
                }
            }
            if (bus_ != nullptr) {
                g_object_unref(bus_);
            }
            // Runs pending sources once the connection is released, so nothing queued on this
            // context remains when it is freed.
            while (g_main_context_iteration(context, FALSE)) {
            }
            g_main_loop_unref(loop_);
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
        });
        ready.get_future().wait();
    }
    ~FakeBusService() {
        // loop_ was created before the constructor returned, so it exists here.
        g_main_loop_quit(loop_);
        thread_.join();
    }
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // The service's own connection, to call others the way the real service would.
    GDBusConnection* bus() const { return bus_; }

  private:
    static void onCall(GDBusConnection*, const gchar*, const gchar* path, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        GError* error = nullptr;
        // The handler runs on the service thread, so any state it shares with the test thread
        // needs its own guarding.
        GVariant* reply = static_cast<FakeBusService*>(self)->handler_(path, method, parameters, &error);
        if (error != nullptr) {
            g_dbus_method_invocation_return_gerror(invocation, error);
            g_error_free(error);
        } else {
            // A null reply from the handler gives an empty reply to the caller.
            g_dbus_method_invocation_return_value(invocation, reply);
        }
    }

    Handler handler_;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    std::thread thread_;
};

} // namespace wrenlings::testing
