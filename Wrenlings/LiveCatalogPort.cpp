#include "Wrenlings/LiveCatalogPort.h"

namespace wrenlings {

LiveCatalogPort::LiveCatalogPort(std::shared_ptr<CatalogService> service) : service_(std::move(service)) {
    // The controller sets its hook after construction; the service calls through to it.
    service_->onInstalled = [this](const std::string& id) {
        if (onInstalled)
            onInstalled(id);
    };
}

} // namespace wrenlings
