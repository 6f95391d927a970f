#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace wrenlings {

struct UpdateTransportError {
    enum class Kind {
        status,            // the final response's status, outside 200–399
        offSource,         // the URL, a redirect or the final address left the source, or it ended on a 3xx
        tooLarge,          // the announced or received body exceeded the limit
        network,           // connection, TLS, timeout, cancellation, too many redirects
        badServerResponse, // no HTTP response at all
    };
    Kind kind;
    long code = 0;       // the status for `status`
    std::string message; // what went wrong, for `network`

    static UpdateTransportError status(long code) { return {Kind::status, code, {}}; }
    static UpdateTransportError offSource() { return {Kind::offSource, 0, {}}; }
    static UpdateTransportError tooLarge() { return {Kind::tooLarge, 0, {}}; }
    static UpdateTransportError network(std::string message) {
        return {Kind::network, 0, std::move(message)};
    }
    static UpdateTransportError badServerResponse() { return {Kind::badServerResponse, 0, {}}; }

    friend bool operator==(const UpdateTransportError& a, const UpdateTransportError& b) {
        return a.kind == b.kind && a.code == b.code;
    }
};

// The updater's only way to the network.
class UpdateTransport {
  public:
    virtual ~UpdateTransport() = default;
    // GETs `url` and yields the whole body, never more than `limit` bytes (absent: no bound). Blocks the
    // calling thread; may run on several threads at once.
    virtual std::expected<std::string, UpdateTransportError> fetch(std::string_view url,
                                                                   std::optional<std::int64_t> limit) = 0;
    // Ends every fetch in flight and every later one with a network error (used when the app quits).
    virtual void cancel() {}
};

} // namespace wrenlings
