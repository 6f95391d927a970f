#pragma once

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
// closes.
inline constexpr std::string_view greeting = "will answer";
inline constexpr std::string_view heldAnswer = "held";

std::string frame(std::string_view message);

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
    silent,   // no answer in time: a stopped or hung copy
    failed,   // something else; `why` says what
};

struct Result {
    Outcome outcome = Outcome::failed;
    std::string why; // for the log and standard error, never the text of a link
};

// Hands `bytes` (from `messages`) to the copy listening at the first of `sockets` where the listener is
// `holder` (the process that holds the lock; any process of this user where none is named), and waits up to
// `answerWait` from then for its answer, reading no more than an answer takes. A place that cannot be
// reached or where someone else listens is passed over for the next. Only that listener is sent anything.
Result send(std::span<const std::filesystem::path> sockets, std::string_view bytes,
            std::chrono::milliseconds answerWait, std::optional<pid_t> holder);

} // namespace wrenlings::HandOver
