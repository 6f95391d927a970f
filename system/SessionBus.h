#pragma once

namespace wrenlings::SessionBus {

// Whether the desktop session has a message bus to ask, judged without connecting (connecting to a
// missing bus could start one).
bool available();

} // namespace wrenlings::SessionBus
