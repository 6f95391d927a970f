#pragma once

#include "WrenlingsCore/Log.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace wrenlings::HandOver {

// How a later launch hands its links to the running copy. Both sides send messages framed by a 4-byte
// big-endian length. The launch sends "open <link>" for each link (or "reopen" for none) and then ends its
// side of the connection; the copy greets each connection it takes, and answers once it holds the links
// (after they were taken on its main thread). A copy that begins to quit closes without that answer. A copy
// of an earlier version neither greets nor answers: it takes the links when the launch's side ends, then
// closes. A launch that cannot tell the copy by its process id (one of them runs in another pid namespace)
// first asks which data folder the copy holds, and sends its links only when that is its own. A copy still
// starting, which holds all it can for later already, answers that it refuses them instead.
inline constexpr std::string_view greeting = "will answer";
inline constexpr std::string_view heldAnswer = "held";
inline constexpr std::string_view fullAnswer = "full";
inline constexpr std::string_view folderQuestion = "which folder";
inline constexpr std::string_view folderAnswer = "holds ";

// A data folder as the kernel knows it, whatever path or mount namespace it is seen through.
struct Folder {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Folder&, const Folder&) = default;
};
std::optional<Folder> folderOf(int descriptor);
// The copy's answer to the question: "holds <device> <inode>" in decimal.
std::string holding(Folder folder);

std::string frame(std::string_view message);
bool isUtf8(std::string_view bytes);

// The framed messages for `links`: "open <link>" each, or "reopen" for none.
std::string messages(const std::vector<std::string>& links);

// Cuts a stream into messages of at most `maxMessage` bytes, holding at most one unfinished message.
class Frames {
  public:
    explicit Frames(std::size_t maxMessage) : maxMessage(maxMessage) {}

    void append(std::string_view bytes) { buffer.append(bytes); }
    // The next whole message; absent until one is whole, and for good once one announced more than the
    // bound (`oversized` then names its size).
    std::optional<std::string> next();
    std::optional<std::uint32_t> oversized() const { return tooLong; }
    // Bytes of a message not yet whole.
    std::size_t pending() const { return buffer.size(); }
    void clear() { buffer.clear(); }

  private:
    std::size_t maxMessage;
    std::string buffer;
    std::optional<std::uint32_t> tooLong;
};

// What the running copy reads from one connection: the links in arrival order, whether the launch asked it to
// show itself, and the answer it owes at once (to the question which folder it holds). Each message is
// bounded; messages that are not UTF-8 or not known are dropped and told by their length only.
class Intake {
  public:
    static constexpr std::size_t maxMessageBytes = 64 * 1024;
    static constexpr std::size_t maxMessages = 100;

    explicit Intake(std::optional<Folder> held) : held(held), frames(maxMessageBytes) {}

    enum class Read {
        waiting, // for more
        ended,   // the launch ended its side: everything it sent is here
        refused, // the connection must end unanswered, `why` says why
    };
    // Reads what the launch sent so far, without waiting, and answers at once what it asks.
    Read readFrom(int fd, const LogFunction& log, std::string& why);
    // Takes what arrived. `reply` gets what to send back at once. Answers why the connection must end
    // unanswered, when it must.
    std::optional<std::string> take(std::string_view bytes, std::string& reply, const LogFunction& log);
    // Bytes a launch sent so far, and of a message not yet whole.
    std::size_t received() const { return bytes; }
    std::size_t pending() const { return frames.pending(); }

    std::vector<std::string> urls;
    bool reopen = false;

  private:
    std::optional<Folder> held;
    Frames frames;
    std::size_t bytes = 0;
    std::size_t messages = 0;
};

// Greets a connection the running copy took, when it comes from `expectedUid`: that tells the launch an
// answer will follow, so that a close without one means its links were not taken. Otherwise refuses it:
// closes it and tells `log`.
bool welcome(int fd, uid_t expectedUid, const LogFunction& log);
// Sends a short message on a connection without waiting: a fresh connection always has room for it, and a
// launch that is already gone is no matter.
void tell(int fd, std::string_view message);

// The uid of the process at the other end of a connected local socket (of the listener, from a client).
std::optional<uid_t> peerUid(int socketDescriptor);

// Who is at the other end of a connected local socket: from a client, the process that made the listener.
struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
};
std::optional<Peer> peer(int socketDescriptor);

enum class Outcome {
    held,     // the copy said it holds them (or an earlier version took them as the connection ended)
    absent,   // nothing listens there (yet)
    stranger, // something else listens there: another user's or another process than the lock's holder
    dropped,  // the copy closed without taking them: it is quitting, or it refused the connection
    silent,   // no answer in time: a stopped or hung copy; `sent` says whether the links went out whole
    refused,  // the copy, still starting, holds all it can for later
    stopped,  // the wait was ended from this side (`stop` read ready); `sent` says whether the links went out
    failed,   // something else; `why` says what
};

struct Result {
    Outcome outcome = Outcome::failed;
    std::string why;   // for the log and standard error, never the text of a link
    bool sent = false; // stopped or silent: the copy may have them, only its answer did not come
};

// Waits `wait`, or less once `stop` reads ready (a descriptor of the caller's; -1: none); answers whether it
// did. A signal that interrupts the wait does not end it early.
bool stoppedWithin(int stop, std::chrono::milliseconds wait);

// Who holds the lock: its process id as this launch sees it, where it could be read, and the data folder.
// Neither: any process of this user.
struct Holder {
    std::optional<pid_t> pid;
    std::optional<Folder> folder;
};

// Hands `bytes` (from `messages`) to the copy listening at the first of `sockets` where the listener is
// `holder`: the process with its id, or, where the ids of the two cannot be compared (the listener's reads 0
// from another pid namespace, or the holder's could not be read), the one that says it holds the folder.
// Waits up to `answerWait` from the connection for its answers, reading no more than they take. A place
// that cannot be reached or where someone else listens is passed over for the next. Only that listener is
// sent a link. Ends at once when `stop` reads ready.
Result send(std::span<const std::filesystem::path> sockets, std::string_view bytes,
            std::chrono::milliseconds answerWait, const Holder& holder, int stop = -1);

} // namespace wrenlings::HandOver
