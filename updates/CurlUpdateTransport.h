#pragma once

#include "updates/UpdateSource.h"
#include "updates/UpdateTransport.h"

#include <atomic>

namespace wrenlings {

// UpdateTransport over the program's one HTTP request. Every URL, every redirect hop and the final address
// are checked against the source; redirects are followed only within it. No cache, no compression (the
// limit counts bytes as sent).
class CurlUpdateTransport final : public UpdateTransport {
  public:
    struct Options {
        long connectTimeoutSeconds = 30;
        long idleTimeoutSeconds = 60; // a transfer that moves no byte for this long fails
        int maxRedirects = 16;
    };

    explicit CurlUpdateTransport(UpdateSource source);
    CurlUpdateTransport(UpdateSource source, Options options);

    std::expected<std::string, UpdateTransportError> fetch(std::string_view url,
                                                           std::optional<std::int64_t> limit) override;
    void cancel() override { cancelled_ = true; }

    const UpdateSource& source() const { return source_; }

  private:
    UpdateSource source_;
    Options options_;
    std::atomic<bool> cancelled_{false};
};

} // namespace wrenlings
