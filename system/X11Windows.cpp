/*
 * Reads window-manager and core X properties of windows through an X11Connection. Batches are sent
 * in full before any reply is collected, so each batch costs one round trip. requestProperty and
 * collect split one GetProperty into a send and a receive, and readProperty joins them for single
 * reads. windowPIDs pairs an X-Resource client-id query with a _NET_WM_PID read for each window
 * and prefers the server's answer; menuShownBy, windowInfo and appID build on it. Monitors come
 * from RandR, else from the root window's size, and displayMonitor picks one by output id, then
 * primary, then first.
 */
#include "system/X11Windows.h"

#include "system/SysfsText.h"

#include <xcb/randr.h>
#include <xcb/res.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace wrenlings {

namespace {

// A property's value as the server returned it: its type atom, its element width in bits (8, 16 or
// 32) and the raw bytes, copied so it outlives the reply.
struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::uint8_t format = 0;
    std::string bytes;

    // Reinterprets the bytes as 32-bit words only when the format is 32; any other format gives an
    // empty list. Bytes short of a whole word are dropped, so 10 bytes give 2 words.
    std::vector<std::uint32_t> words() const {
        std::vector<std::uint32_t> out;
        if (format != 32) {
            return out;
        }
        out.resize(bytes.size() / 4);
        // An empty list has no storage to copy into, and memcpy is not called with none.
        if (!out.empty()) {
            std::memcpy(out.data(), bytes.data(), out.size() * 4);
        }
        return out;
    }
};

// Caps what one property may bring in; the lists read here are small.
constexpr std::uint32_t maxPropertyWords = 1 << 16;

// Requests are sent first and their replies collected afterwards, so one window costs one round trip.
struct PropertyRequest {
    // Absent when the atom name could not be resolved; collect then answers absent without waiting
    // on the connection.
    std::optional<xcb_get_property_cookie_t> cookie;
};

// Resolves the name and sends GetProperty without waiting. Delete is 0, so reading leaves the
// property in place, and the length is in 32-bit units, so at most 65536 words (256 KiB) come
// back. When `type` is not ANY and differs from the stored type, the server answers with the real
// type and no value, which is why callers still check the type or get an empty list.
PropertyRequest requestProperty(X11Connection& x, xcb_window_t window, std::string_view name,
                                xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
    const xcb_atom_t atom = x.atom(name);
    if (atom == XCB_ATOM_NONE) {
        return {};
    }
    return {xcb_get_property(x.raw(), 0, window, atom, type, 0, maxPropertyWords)};
}

// Blocks for the reply. A failed request (null reply) or a property that does not exist (type
// None) gives absent; a negative length is rejected before it is cast to a size.
std::optional<Property> collect(X11Connection& x, const PropertyRequest& request) {
    if (!request.cookie) {
        return std::nullopt;
    }
    auto reply = ownReply(xcb_get_property_reply(x.raw(), *request.cookie, nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const int length = xcb_get_property_value_length(reply.get());
    if (length < 0) {
        return std::nullopt;
    }
    Property property{reply->type, reply->format,
                      std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                                  static_cast<std::size_t>(length))};
    return property;
}

// One request followed at once by its reply, so each call is a round trip of its own; batched
// readers use requestProperty and collect instead.
std::optional<Property> readProperty(X11Connection& x, xcb_window_t window, std::string_view name,
                                     xcb_atom_t type = XCB_GET_PROPERTY_TYPE_ANY) {
    return collect(x, requestProperty(x, window, name, type));
}

// Empty unless the property exists with type ATOM; words() adds the format-32 check.
std::vector<xcb_atom_t> atomsOf(const std::optional<Property>& property) {
    return property && property->type == XCB_ATOM_ATOM ? property->words() : std::vector<xcb_atom_t>{};
}

// Takes the first CARDINAL word as a pid only in 1..0x7fffffff, the positive int32 range. A 0, or
// a word with the top bit set such as 0x80000000, gives absent instead of a negative pid.
std::optional<std::int32_t> pidFromProperty(const std::optional<Property>& property) {
    if (property && property->type == XCB_ATOM_CARDINAL) {
        const auto words = property->words();
        if (!words.empty() && words.front() > 0 && words.front() <= 0x7fffffff) {
            return static_cast<std::int32_t>(words.front());
        }
    }
    return std::nullopt;
}

// Walks the client-id values of an X-Resource reply and returns the first that carries the
// local-client-pid mask, holds at least four bytes and lies in the positive int32 range. A null
// reply, from a missing extension or a failed request, gives absent. This pid is reported by the
// server, not set by the client as _NET_WM_PID is.
std::optional<std::int32_t> pidFromResReply(xcb_res_query_client_ids_reply_t* ids) {
    if (ids == nullptr) {
        return std::nullopt;
    }
    for (auto it = xcb_res_query_client_ids_ids_iterator(ids); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
        const auto& [wanted, valueLength] = *it.data;
        if ((wanted.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            valueLength >= sizeof(std::uint32_t)) {
            const std::uint32_t pid = *xcb_res_client_id_value_value(it.data);
            if (pid > 0 && pid <= 0x7fffffff) {
                return static_cast<std::int32_t>(pid);
            }
        }
    }
    return std::nullopt;
}

// An unresolved atom (None) never matches, so a name the server does not know cannot match a None
// entry in the list.
bool contains(const std::vector<xcb_atom_t>& atoms, xcb_atom_t atom) {
    return atom != XCB_ATOM_NONE && std::ranges::find(atoms, atom) != atoms.end();
}

} // namespace

// Reads the root's _NET_ACTIVE_WINDOW. An unset or empty property, or a value of 0 (None), means
// no active window.
std::optional<xcb_window_t> X11Windows::activeWindow(X11Connection& x) {
    const auto property = readProperty(x, x.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    if (!property) {
        return std::nullopt;
    }
    const auto words = property->words();
    if (words.empty() || words.front() == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    return words.front();
}

// The supporting-WM check window carries the manager's name. Its _NET_WM_NAME is read with any
// type and accepted only in 8-bit format; the bytes are moved out of the local property.
std::optional<std::string> X11Windows::windowManagerName(X11Connection& x) {
    const auto check = readProperty(x, x.root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    const auto words = check ? check->words() : std::vector<std::uint32_t>{};
    if (words.empty() || words.front() == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    auto name = readProperty(x, words.front(), "_NET_WM_NAME");
    if (!name || name->format != 8) {
        return std::nullopt;
    }
    return std::move(name->bytes);
}

// _NET_CLIENT_LIST_STACKING lists windows bottom to top, so reversing puts the topmost first: [a,
// b, c] becomes [c, b, a].
std::vector<xcb_window_t> X11Windows::stackingFrontToBack(X11Connection& x) {
    const auto property = readProperty(x, x.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    if (!property) {
        return {};
    }
    auto windows = property->words();
    std::ranges::reverse(windows);
    return windows;
}

// A one-element batch; windowPIDs returns one entry per input window, so front() always exists.
std::optional<std::int32_t> X11Windows::windowPID(X11Connection& x, xcb_window_t window) {
    return windowPIDs(x, std::span<const xcb_window_t>(&window, 1)).front();
}

// Sends every request first and then collects replies in the same order, so all windows share one
// round trip. Each entry prefers the server-reported pid and falls back to the window's own
// _NET_WM_PID. The output has one entry per input window, absent when neither source gives a pid.
std::vector<std::optional<std::int32_t>> X11Windows::windowPIDs(X11Connection& x,
                                                                std::span<const xcb_window_t> windows) {
    // Without the X-Resource extension no query is sent, and the empty cookie slot keeps indices
    // aligned with `windows`.
    const bool withRes = x.has(xcb_res_id);
    std::vector<std::optional<xcb_res_query_client_ids_cookie_t>> resCookies;
    std::vector<PropertyRequest> pidRequests;
    resCookies.reserve(windows.size());
    pidRequests.reserve(windows.size());
    for (const auto window : windows) {
        xcb_res_client_id_spec_t pidQuery{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        resCookies.push_back(withRes ? std::optional{xcb_res_query_client_ids(x.raw(), 1, &pidQuery)}
                                     : std::nullopt);
        pidRequests.push_back(requestProperty(x, window, "_NET_WM_PID", XCB_ATOM_CARDINAL));
    }
    std::vector<std::optional<std::int32_t>> pids;
    pids.reserve(windows.size());
    for (std::size_t i = 0; i < windows.size(); ++i) {
        // Both replies for window i are read even when the first already gives a pid, so none is
        // left unclaimed on the connection.
        auto ids = ownReply(resCookies[i] ? xcb_res_query_client_ids_reply(x.raw(), *resCookies[i], nullptr)
                                          : nullptr);
        auto claimed = collect(x, pidRequests[i]);
        const auto pid = pidFromResReply(ids.get());
        pids.push_back(pid ? pid : pidFromProperty(claimed));
    }
    return pids;
}

// Three batched rounds: attributes of every direct child of the root; then window types of those
// that are viewable and override-redirect; then the owners of those typed as popup or drop-down
// menus. True when any menu's owner equals `pid`. Absent only when the root's tree cannot be read;
// a menu whose owner is unknown does not count.
std::optional<bool> X11Windows::menuShownBy(X11Connection& x, std::int32_t pid) {
    auto tree = ownReply(xcb_query_tree_reply(x.raw(), xcb_query_tree(x.raw(), x.root()), nullptr));
    if (!tree)
        return std::nullopt;
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    const int count = xcb_query_tree_children_length(tree.get());
    std::vector<xcb_get_window_attributes_cookie_t> attributes;
    // The child count is an int, so it is clamped at 0 before sizing the reservation.
    attributes.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i)
        attributes.push_back(xcb_get_window_attributes(x.raw(), children[i]));
    std::vector<xcb_window_t> popups;
    for (int i = 0; i < count; ++i) {
        auto reply = ownReply(xcb_get_window_attributes_reply(x.raw(), attributes[i], nullptr));
        if (reply && reply->override_redirect && reply->map_state == XCB_MAP_STATE_VIEWABLE)
            popups.push_back(children[i]);
    }
    std::vector<PropertyRequest> types;
    types.reserve(popups.size());
    for (const xcb_window_t window : popups)
        types.push_back(requestProperty(x, window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM));
    std::vector<xcb_window_t> menus;
    for (std::size_t i = 0; i < popups.size(); ++i) {
        // A popup without _NET_WM_WINDOW_TYPE gives an empty list, so untyped override-redirect
        // windows never count as menus.
        const auto kinds = atomsOf(collect(x, types[i]));
        if (contains(kinds, x.atom("_NET_WM_WINDOW_TYPE_POPUP_MENU")) ||
            contains(kinds, x.atom("_NET_WM_WINDOW_TYPE_DROPDOWN_MENU")))
            menus.push_back(popups[i]);
    }
    const auto owners = windowPIDs(x, menus);
    // Comparing against an optional that holds `pid` means owners that stayed absent never match.
    return std::find(owners.begin(), owners.end(), std::optional<std::int32_t>(pid)) != owners.end();
}

// Looks up the owner with a round trip of its own and uses -1 when it is unknown; callers that
// already batched pids use the four-argument form.
WindowInfo X11Windows::windowInfo(X11Connection& x, xcb_window_t window,
                                  const std::vector<Monitor>& monitors) {
    return windowInfo(x, window, monitors, windowPID(x, window).value_or(-1));
}

// Sends seven requests before collecting any reply. Layer 0 marks an ordinary window that is
// shown. Bounds are the window's screen origin and size, widened by the frame extents and replaced
// by the containing monitor when the window is full-screen.
WindowInfo X11Windows::windowInfo(X11Connection& x, xcb_window_t window, const std::vector<Monitor>& monitors,
                                  std::int32_t ownerPID) {
    WindowInfo info;
    info.ownerPID = ownerPID;

    const auto attributesCookie = xcb_get_window_attributes(x.raw(), window);
    const auto geometryCookie = xcb_get_geometry(x.raw(), window);
    const auto translateCookie = xcb_translate_coordinates(x.raw(), window, x.root(), 0, 0);
    const auto typeRequest = requestProperty(x, window, "_NET_WM_WINDOW_TYPE", XCB_ATOM_ATOM);
    const auto stateRequest = requestProperty(x, window, "_NET_WM_STATE", XCB_ATOM_ATOM);
    const auto extentsRequest = requestProperty(x, window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
    const auto opacityRequest = requestProperty(x, window, "_NET_WM_WINDOW_OPACITY", XCB_ATOM_CARDINAL);

    auto attributes = ownReply(xcb_get_window_attributes_reply(x.raw(), attributesCookie, nullptr));
    auto geometry = ownReply(xcb_get_geometry_reply(x.raw(), geometryCookie, nullptr));
    auto translated = ownReply(xcb_translate_coordinates_reply(x.raw(), translateCookie, nullptr));
    const auto types = atomsOf(collect(x, typeRequest));
    const auto states = atomsOf(collect(x, stateRequest));
    const auto extents = collect(x, extentsRequest);
    const auto opacity = collect(x, opacityRequest);
    if (!attributes || !geometry || !translated) {
        return info; // a window that went away has no layer and no bounds
    }

    // A window with no type set counts as ordinary.
    const bool ordinaryType = types.empty() || contains(types, x.atom("_NET_WM_WINDOW_TYPE_NORMAL")) ||
                              contains(types, x.atom("_NET_WM_WINDOW_TYPE_DIALOG"));
    const bool hidden = contains(states, x.atom("_NET_WM_STATE_HIDDEN"));
    const bool viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    // All three conditions must hold for layer 0: a normal window that is minimized (HIDDEN) or
    // unmapped gets layer 1, as does every dock, menu or other type.
    info.layer = ordinaryType && !hidden && viewable ? 0 : 1;

    // Geometry x and y are relative to the parent, so the origin comes from translating (0, 0) to
    // root coordinates instead, which covers nesting inside frames.
    ScreenRect bounds{static_cast<double>(translated->dst_x), static_cast<double>(translated->dst_y),
                      static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
    if (extents) {
        const auto words = extents->words();
        // Extents are left, right, top, bottom, and each must be below 10000 pixels or all are
        // ignored. Origin (100, 50) with size 800x600 and extents 2, 2, 30, 2 gives (98, 20) with
        // size 804x632.
        if (words.size() >= 4 && std::ranges::all_of(words, [](std::uint32_t w) { return w < 10'000; })) {
            bounds = ScreenRect{bounds.x - words[0], bounds.y - words[2], bounds.width + words[0] + words[1],
                                bounds.height + words[2] + words[3]};
        }
    }
    // A full-screen window covers its monitor, whatever size it claims while the change is on its way.
    if (contains(states, x.atom("_NET_WM_STATE_FULLSCREEN"))) {
        // The monitor holding the window's centre wins. Edges are half-open on the right and
        // bottom, so a centre on a shared edge belongs to one monitor only: x 1920 picks a monitor
        // spanning 1920..3840 over one spanning 0..1920. When no monitor holds the centre, the
        // frame-adjusted bounds stay.
        const double cx = bounds.x + bounds.width / 2;
        const double cy = bounds.y + bounds.height / 2;
        for (const auto& monitor : monitors) {
            const auto& m = monitor.bounds;
            if (cx >= m.x && cx < m.x + m.width && cy >= m.y && cy < m.y + m.height) {
                bounds = m;
                break;
            }
        }
    }
    info.bounds = bounds;

    if (opacity) {
        const auto words = opacity->words();
        if (!words.empty()) {
            // Opacity spans 0..0xffffffff, so dividing by 4294967295 gives 1.0 for fully opaque
            // and about 0.5 for 0x7fffffff. Without the property, alpha keeps WindowInfo's own
            // value.
            info.alpha = static_cast<double>(words.front()) / 4294967295.0;
        }
    }
    return info;
}

// WM_CLASS holds the instance and then the class, each ended by a NUL; the text between the first
// and second NUL is returned. No NUL at all, or an empty class, gives absent, while a class
// missing its final NUL still counts: "a\0b" gives "b".
std::optional<std::string> X11Windows::classFromWMClass(std::string_view value) {
    const auto end = value.find('\0');
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = value.substr(end + 1);
    rest = rest.substr(0, rest.find('\0'));
    if (rest.empty()) {
        return std::nullopt;
    }
    return std::string(rest);
}

// Finds the first "app-flatpak-" anywhere in the text and keeps what follows up to the next '/' or
// newline, which must end in ".scope". For example,
// "0::/user.slice/app-flatpak-com.example.Viewer-1234.scope\n" leaves "com.example.Viewer-1234"
// once the suffix is gone, and dropping the digits after the last dash gives "com.example.Viewer".
std::optional<std::string> X11Windows::flatpakIDFromCgroup(std::string_view cgroup) {
    constexpr std::string_view marker = "app-flatpak-";
    const auto start = cgroup.find(marker);
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view rest = cgroup.substr(start + marker.size());
    rest = rest.substr(0, rest.find_first_of("/\n"));
    if (!rest.ends_with(".scope")) {
        return std::nullopt;
    }
    // 6 is the length of ".scope".
    rest.remove_suffix(6);
    // The unit is "<id>-<number>": the number follows the last dash.
    const auto dash = rest.rfind('-');
    // The id must be non-empty and the tail all digits: "x-.scope" and "x-1a.scope" give absent.
    // Only the last dash splits, so an id may itself hold dashes: "a-b-12" gives "a-b".
    if (dash == std::string_view::npos || dash == 0 || dash + 1 == rest.size() ||
        !std::ranges::all_of(rest.substr(dash + 1), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    return std::string(rest.substr(0, dash));
}

// Prefers the class from the window's own WM_CLASS. Otherwise it finds the owning pid and reads
// <procRoot>/<pid>/cgroup for a Flatpak scope, with procRoot standing in the place of /proc.
std::optional<std::string> X11Windows::appID(X11Connection& x, xcb_window_t window,
                                             const std::filesystem::path& procRoot) {
    if (const auto wmClass = readProperty(x, window, "WM_CLASS", XCB_ATOM_STRING)) {
        if (auto name = classFromWMClass(wmClass->bytes)) {
            return name;
        }
    }
    const auto pid = windowPID(x, window);
    if (!pid || *pid <= 0) {
        return std::nullopt;
    }
    std::ifstream in(procRoot / std::to_string(*pid) / "cgroup");
    std::string text;
    std::string line;
    // Reads at most 64 lines and rejoins them with newlines, so flatpakIDFromCgroup still sees the
    // line ends. A file that fails to open gives empty text and so absent.
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
        text += line;
        text += '\n';
    }
    return flatpakIDFromCgroup(text);
}

// Asks RandR for active monitors (get_active is 1). Each takes its first output as id and its name
// atom resolved in a round trip of its own. When RandR is missing or lists none, a single primary
// monitor with id 0 covering the root window's size is returned; the list is empty only when the
// root's geometry fails too.
std::vector<X11Windows::Monitor> X11Windows::monitors(X11Connection& x) {
    std::vector<Monitor> result;
    auto reply = ownReply(
        x.has(xcb_randr_id)
            ? xcb_randr_get_monitors_reply(x.raw(), xcb_randr_get_monitors(x.raw(), x.root(), 1), nullptr)
            : nullptr);
    if (reply) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
             xcb_randr_monitor_info_next(&it)) {
            Monitor monitor;
            monitor.primary = it.data->primary != 0;
            monitor.bounds =
                ScreenRect{static_cast<double>(it.data->x), static_cast<double>(it.data->y),
                           static_cast<double>(it.data->width), static_cast<double>(it.data->height)};
            if (xcb_randr_monitor_info_outputs_length(it.data) > 0) {
                // A monitor without outputs keeps id 0, the same id as the root-sized monitor, so
                // displayMonitor cannot tell them apart by id.
                monitor.id = *xcb_randr_monitor_info_outputs(it.data);
            }
            auto name = ownReply(
                xcb_get_atom_name_reply(x.raw(), xcb_get_atom_name(x.raw(), it.data->name), nullptr));
            if (name) {
                monitor.name.assign(xcb_get_atom_name_name(name.get()),
                                    static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
            }
            result.push_back(std::move(monitor));
        }
    }
    if (result.empty()) {
        auto geometry =
            ownReply(xcb_get_geometry_reply(x.raw(), xcb_get_geometry(x.raw(), x.root()), nullptr));
        if (geometry) {
            result.push_back(Monitor{0,
                                     {},
                                     true,
                                     ScreenRect{0, 0, static_cast<double>(geometry->width),
                                                static_cast<double>(geometry->height)}});
        }
    }
    return result;
}

// Queries the monitors afresh on every call.
std::optional<ScreenRect> X11Windows::displayBounds(X11Connection& x, std::optional<std::uint32_t> display) {
    return displayBounds(monitors(x), display);
}

std::optional<ScreenRect> X11Windows::displayBounds(const std::vector<Monitor>& all,
                                                    std::optional<std::uint32_t> display) {
    const auto monitor = displayMonitor(all, display);
    return monitor ? std::optional<ScreenRect>(monitor->bounds) : std::nullopt;
}

// An id match comes first, then the first primary monitor, then the first entry; absent only for
// an empty list. If display 0x42 is not listed and the second monitor is primary, the second is
// chosen.
std::optional<X11Windows::Monitor> X11Windows::displayMonitor(const std::vector<Monitor>& all,
                                                              std::optional<std::uint32_t> display) {
    if (all.empty()) {
        return std::nullopt;
    }
    if (display) {
        for (const auto& monitor : all) {
            if (monitor.id == *display) {
                return monitor;
            }
        }
    }
    for (const auto& monitor : all) {
        if (monitor.primary) {
            return monitor;
        }
    }
    return all.front();
}

} // namespace wrenlings
