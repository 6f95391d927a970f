#include "Wrenlings/StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace wrenlings::StandardStreams {

void openClosed() {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lowest free number is this one, as the lower ones are open by now. Not close-on-exec: a
        // child is owed its standard streams too.
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

} // namespace wrenlings::StandardStreams
