#pragma once

namespace wrenlings::StandardStreams {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed. A launcher may hand the process
// closed standard streams; the next files opened would take those numbers, and every line meant for
// standard error would be written into them (the lock, a state file mid-save). Called first in main,
// before anything else is opened.
void openClosed();

} // namespace wrenlings::StandardStreams
