#include "Wrenlings/StandardStreams.h"
#include "WrenlingsCore/Log.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace wrenlings::StandardStreams {

namespace {

struct sigaction launcherPipeAction {};

extern "C" void restorePipeAction() {
    ::sigaction(SIGPIPE, &launcherPipeAction, nullptr);
}

void writeToolkitMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const QString formatted = qFormatLogMessage(type, context, message);
    if (formatted.isNull())
        return;
    const QByteArray line = (formatted + QLatin1Char('\n')).toLocal8Bit();
    // After a fatal one the toolkit aborts, and the abort writes out what is queued.
    writeStandardError(std::string_view(line.constData(), static_cast<std::size_t>(line.size())));
}

} // namespace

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

void ignoreBrokenPipes() {
    // Once: a second call would take our own SIG_IGN for the launcher's.
    static bool ignored = false;
    if (ignored)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGPIPE, &ignore, &launcherPipeAction) != 0)
        return;
    ignored = true;
    ::pthread_atfork(nullptr, nullptr, restorePipeAction);
}

void routeToolkitMessages() {
    qInstallMessageHandler(writeToolkitMessage);
}

} // namespace wrenlings::StandardStreams
