#pragma once

namespace wrenlings::StandardStreams {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A launcher may hand the process
// closed standard streams; the next files opened would take those numbers, and every line meant for
// standard error would be written into them (the lock, a state file mid-save). Called first in main,
// before anything else is opened.
void openClosed();

// Ignores SIGPIPE for the whole process, before any thread exists: a write to a pipe or socket whose reader
// has gone (standard error among them) fails with EPIPE instead of ending the app. Nothing in the app waits
// for SIGPIPE to end it; sockets are written with MSG_NOSIGNAL anyway. A child made by fork gets back the
// disposition the launcher gave, as a program the app starts expects.
void ignoreBrokenPipes();

// Qt's warnings go to standard error as before, in Qt's own format, but through the app's writer that drops
// a line it cannot write at once (Qt's own writes and waits on a pipe that nobody reads).
void routeToolkitMessages();

} // namespace wrenlings::StandardStreams
