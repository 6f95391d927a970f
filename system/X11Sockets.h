#pragma once

namespace wrenlings {

// The process's connections to its X server (the app's own and Qt's), found by the server at their other
// end, so that a quit held up by a server that no longer answers can cut them all: every wait on one of
// them then ends with the connection's error instead of the server's answer. Connections still waiting for
// the server's first answer are found too, which a list kept by whoever connects could not hold.
namespace X11Sockets {

// Notes the server at the other end of `fd`, a connection to it. Main thread, before any cut. False when
// `fd` is not a connected socket.
bool noteServer(int fd);

// Async-signal-safe: shuts down every socket of the process whose other end is the noted server.
void shutDownAll();

} // namespace X11Sockets

} // namespace wrenlings
