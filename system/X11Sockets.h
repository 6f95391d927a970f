#pragma once

#include <chrono>

namespace wrenlings {

// The process's connections to its X server (the app's own and Qt's), found by the server at their other
// end, so that a quit held up by a server that no longer answers can cut them all: every wait on one of
// them then ends with the connection's error instead of the server's answer. Connections still waiting for
// the server's first answer are found too, which a list kept by whoever connects could not hold.
namespace X11Sockets {

// Notes the server at the other end of `fd`, a connection to it. Main thread, before any cut. False when
// `fd` is not a connected socket.
bool noteServer(int fd);

// Whether the noted server leaves a fresh connection's greeting unanswered for `within` (a stopped or hung
// server; one that is gone counts too). False when no server was noted. Async-signal-safe.
bool serverIsMute(std::chrono::milliseconds within);

// Async-signal-safe: shuts down every socket of the process whose other end is the noted server.
void shutDownAll();

} // namespace X11Sockets

} // namespace wrenlings
