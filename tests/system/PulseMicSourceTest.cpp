/*
 * Tests the PulseAudio microphone source against a private PulseAudio server started for the
 * suite. The pure rule runningInput is checked on hand-made stream lists. The other tests connect
 * a source, start or stop recorders, and ask isLive or processesRunningInput on the source's
 * serial queue, since the source is only called there. onQueue blocks the test thread until that
 * queue has run the work, and becomes polls until the server's view catches up. Further tests
 * cover a monitor driven only by server notifications, a server dying mid-question, and an address
 * with no server.
 */
#include "system/PulseMicSource.h"
#include "system/MicMonitor.h"
#include "system/SerialQueue.h"

#include "PulseServer.h"

#include <gtest/gtest.h>

#include <pulse/pulseaudio.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

using namespace wrenlings;
using wrenlings::testing::PulseServer;

namespace {

TEST(PulseMicSourceRule, RunningInputSkipsCorkedAndMonitorStreams) {
    using Stream = PulseMicSource::Stream;
    struct Case {
        const char* name;
        // Each Stream is a process id as text or nullopt, then whether it is corked, then whether
        // it records a monitor.
        std::vector<Stream> streams;
        std::vector<std::int32_t> expected;
    };
    for (const auto& c : std::vector<Case>{
             {"none", {}, {}},
             {"recording", {{"1234", false, false}}, {1234}},
             {"corked", {{"1234", true, false}}, {}},
             {"monitor", {{"1234", false, true}}, {}},
             {"no pid", {{std::nullopt, false, false}}, {-1}},
             {"bad pid",
              {{"12x", false, false}, {"-5", false, false}, {"99999999999", false, false}},
              {-1, -1, -1}},
             {"mixed", {{"1", true, false}, {"2", false, true}, {"3", false, false}}, {3}},
         }) {
        // Corked and monitor streams are left out. A running stream whose id is missing, not a
        // number, negative or too large for 32 bits is kept as -1, so it still counts.
        EXPECT_EQ(PulseMicSource::runningInput(c.streams), c.expected) << c.name;
    }
}

class PulseMic : public ::testing::Test {
  protected:
    // One server is shared by the suite and created only when pulseaudio is installed; SetUp skips
    // every test otherwise, so a null server is never used.
    static void SetUpTestSuite() {
        if (PulseServer::installed()) {
            server = new PulseServer();
        }
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!PulseServer::installed()) {
            GTEST_SKIP() << "pulseaudio is not installed";
        }
        ASSERT_TRUE(server->ready()) << "the test's PulseAudio server did not start";
        queue = std::make_shared<SerialQueue>("test.mic");
        source = PulseMicSource::create({server->server(), {}});
        // Sources are only called on their queue.
        onQueue([&] { source->attach(queue, [] {}); });
    }
    void TearDown() override {
        if (source) {
            onQueue([&] { source->detach(); });
        }
    }

    // Posts the work and blocks until it has run. The task sets done under the mutex, so the
    // wake-up cannot be missed.
    template <class F> void onQueue(F&& work) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        queue->post([&] {
            work();
            std::lock_guard lock(m);
            done = true;
            cv.notify_all();
        });
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; })) {
            // The task still refers to this frame; ending here is the only way not to hang.
            std::fputs("the microphone queue did not answer within 30 s\n", stderr);
            std::abort();
        }
    }
    bool live() {
        bool answer = false;
        onQueue([&] { answer = source->isLive(); });
        return answer;
    }
    // The server registers a new stream shortly after the client starts; wait for the expected answer.
    bool becomes(bool expected) {
        // Polls at most 400 times at 25 ms, about 10 s, before giving up.
        for (int i = 0; i < 400; ++i) {
            if (live() == expected) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }

    static PulseServer* server;
    std::shared_ptr<SerialQueue> queue;
    std::shared_ptr<PulseMicSource> source;
};

PulseServer* PulseMic::server = nullptr;

TEST_F(PulseMic, AnotherProcessRecordingTheMicrophoneIsLive) {
    EXPECT_FALSE(live());
    const pid_t recorder = server->record("mic");
    EXPECT_TRUE(becomes(true));
    std::optional<std::vector<std::int32_t>> pids;
    onQueue([&] { pids = source->processesRunningInput(); });
    ASSERT_TRUE(pids.has_value());
    // The recorder's own process id must be the only running input.
    EXPECT_EQ(*pids, std::vector<std::int32_t>{recorder});
    server->stop(recorder);
    // Once the recorder stops, the source must fall back to not live.
    EXPECT_TRUE(becomes(false));
}

TEST_F(PulseMic, RecordingAMonitorOfTheOutputIsNotLive) {
    const pid_t recorder = server->record("speakers.monitor");
    // Wait until the server lists the stream, then check that it does not count.
    bool listed = false;
    // grep -q succeeds only when pactl lists at least one source output, so the loop ends once the
    // server has registered the recorder.
    for (int i = 0; i < 400 && !listed; ++i) {
        const std::string command =
            "PULSE_SERVER=" + server->server() + " pactl list short source-outputs | grep -q .";
        listed = std::system(command.c_str()) == 0;
        if (!listed) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
    }
    ASSERT_TRUE(listed);
    // Only a monitor of the output is being recorded, which is not the microphone.
    EXPECT_FALSE(live());
    server->stop(recorder);
}

TEST_F(PulseMic, OwnRecordingAndCorkedStreamsAreNotLive) {
    // A recording stream of this very process, first corked, then running.
    pa_threaded_mainloop* loop = pa_threaded_mainloop_new();
    pa_context* context = pa_context_new(pa_threaded_mainloop_get_api(loop), "own");
    // The state callbacks only wake the loop, so the waits below can recheck the state.
    pa_context_set_state_callback(
        context,
        [](pa_context*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop);
    // Because the lock is held before start, the loop thread cannot run callbacks until a wait
    // releases the lock, so no signal is missed.
    pa_threaded_mainloop_lock(loop);
    ASSERT_GE(pa_threaded_mainloop_start(loop), 0);
    ASSERT_GE(pa_context_connect(context, server->server().c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr), 0);
    while (pa_context_get_state(context) != PA_CONTEXT_READY) {
        // Fails the test if the context reaches a failed or terminated state instead of READY.
        ASSERT_TRUE(PA_CONTEXT_IS_GOOD(pa_context_get_state(context)));
        pa_threaded_mainloop_wait(loop);
    }
    const pa_sample_spec format{PA_SAMPLE_S16LE, 44100, 1};
    pa_stream* stream = pa_stream_new(context, "own-recording", &format, nullptr);
    pa_stream_set_state_callback(
        stream,
        [](pa_stream*, void* l) { pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(l), 0); },
        loop);
    // PA_STREAM_START_CORKED makes the server know the stream without it running.
    ASSERT_GE(pa_stream_connect_record(stream, "mic", nullptr, PA_STREAM_START_CORKED), 0);
    while (pa_stream_get_state(stream) != PA_STREAM_READY) {
        ASSERT_TRUE(PA_STREAM_IS_GOOD(pa_stream_get_state(stream)));
        pa_threaded_mainloop_wait(loop);
    }
    pa_threaded_mainloop_unlock(loop);

    // The server knows the stream now; corked, it is not running input at all.
    std::optional<std::vector<std::int32_t>> corked;
    onQueue([&] { corked = source->processesRunningInput(); });
    ASSERT_TRUE(corked.has_value());
    // A corked stream is not listed, so the list is empty rather than nullopt.
    EXPECT_TRUE(corked->empty());
    EXPECT_FALSE(live());
    // Uncorked, it records, but it is this process.
    pa_threaded_mainloop_lock(loop);
    // Uncorking is asynchronous; the operation is released at once, and the loop below polls until
    // the server reports the stream.
    if (pa_operation* op = pa_stream_cork(stream, 0, nullptr, nullptr)) {
        pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(loop);
    std::optional<std::vector<std::int32_t>> pids;
    for (int i = 0; i < 400; ++i) {
        onQueue([&] { pids = source->processesRunningInput(); });
        if (pids && !pids->empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(pids.has_value());
    // The only running input is this process, and isLive leaves out its own id, so the microphone
    // still reads as not live.
    EXPECT_EQ(*pids, std::vector<std::int32_t>{getpid()});
    EXPECT_FALSE(live());

    // Stream and context are released under the loop lock; the loop is stopped and freed only
    // after unlocking.
    pa_threaded_mainloop_lock(loop);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    pa_context_disconnect(context);
    pa_context_unref(context);
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    pa_threaded_mainloop_free(loop);
}

TEST_F(PulseMic, MonitorDeliversRiseAndFallFromTheServersEvents) {
    struct MainQueue final : Executor {
        void post(std::function<void()> work) override {
            std::lock_guard lock(mutex);
            work_.push_back(std::move(work));
            cv.notify_all();
        }
        // Runs delivered work until `done` holds; false if nothing arrives for a long while.
        bool runUntil(const std::function<bool()>& done) {
            // Work runs after the lock is released, so it may post more work without deadlocking.
            while (!done()) {
                std::unique_lock lock(mutex);
                // Twenty seconds with nothing posted ends the wait with false.
                if (!cv.wait_for(lock, std::chrono::seconds(20), [&] { return !work_.empty(); })) {
                    return false;
                }
                auto w = std::move(work_.front());
                work_.erase(work_.begin());
                lock.unlock();
                w();
            }
            return true;
        }
        std::mutex mutex;
        std::condition_variable cv;
        std::vector<std::function<void()>> work_;
    };
    auto main = std::make_shared<MainQueue>();
    auto monitor = MicMonitor::create(PulseMicSource::create({server->server(), {}}), main);
    std::vector<bool> changes;
    monitor->setOnChange([&](bool value) { changes.push_back(value); });
    monitor->start();
    const pid_t recorder = server->record("mic");
    // No refresh is called: the server's own notifications drive the monitor.
    ASSERT_TRUE(main->runUntil([&] { return !changes.empty(); }));
    EXPECT_EQ(changes, std::vector<bool>{true});
    EXPECT_TRUE(monitor->micInUse());
    server->stop(recorder);
    // Stopping the recorder must arrive as a second change, false.
    ASSERT_TRUE(main->runUntil([&] { return changes.size() == 2; }));
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    monitor->stop();
}

TEST(PulseMicServerDeath, AQuestionInFlightWhenTheServerDiesIsAnswered) {
    if (!PulseServer::installed()) {
        GTEST_SKIP() << "pulseaudio is not installed";
    }
    PulseServer server;
    ASSERT_TRUE(server.ready());
    auto queue = std::make_shared<SerialQueue>("test.mic");
    auto source = PulseMicSource::create({server.server(), {}});
    // The promise is shared with the task, so it stays valid even if the task outlives this frame.
    auto connected = std::make_shared<std::promise<bool>>();
    queue->post([=] {
        source->attach(queue, [] {});
        // has_value shows the source reached the server and listed its streams.
        connected->set_value(source->processesRunningInput().has_value());
    });
    auto first = connected->get_future();
    ASSERT_EQ(first.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    ASSERT_TRUE(first.get());

    // The question reaches a server that no longer answers, and the server then goes away.
    server.freeze();
    auto answer = std::make_shared<std::promise<bool>>();
    queue->post([=] { answer->set_value(source->isLive()); });
    // The short sleep lets the question reach the frozen server before it crashes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.crash();
    auto answered = answer->get_future();
    // A stuck isLive would never set the promise, so the future is awaited for at most 20 s.
    if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The queue is stuck for good; leave it behind rather than wait on it at the end of the test.
        new std::shared_ptr<SerialQueue>(queue);
        new std::shared_ptr<PulseMicSource>(source);
        FAIL() << "the microphone queue waits for ever on a dead server";
    }
    // A question left in flight when the server dies must come back as not live.
    EXPECT_FALSE(answered.get());
    queue->post([=] { source->detach(); });
}

TEST(PulseMicUnreachable, NoServerIsNeverLiveAndLoggedOnce) {
    auto queue = std::make_shared<SerialQueue>("test.mic");
    std::vector<std::string> lines;
    std::mutex m;
    // No server listens at this address. Lines are collected under the mutex because the log
    // callback may run on the queue thread.
    auto source = PulseMicSource::create({"unix:/nonexistent/pulse/native", [&](std::string_view line) {
                                              std::lock_guard lock(m);
                                              lines.emplace_back(line);
                                          }});
    std::promise<bool> answer;
    // Both questions and the detach run in one task, so the source is used only on its queue.
    queue->post([&] {
        source->attach(queue, [] {});
        const bool first = source->isLive();
        const bool second = source->isLive();
        source->detach();
        answer.set_value(first || second);
    });
    EXPECT_FALSE(answer.get_future().get());
    std::lock_guard lock(m);
    // Two failed questions produce a single log line.
    EXPECT_EQ(lines.size(), 1u);
}

} // namespace
