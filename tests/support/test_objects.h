// Object types that exist only for the engine's own tests: they make the
// scheduler's and the control thread's work observable. Registered under
// "test..." names by registerTestObjects(); never part of the engine.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "objects/core/engine_services.h"
#include "objects/core/patch_object.h"

struct Delivery {
    int object;  // the recorder's number (its "_kin=" tag)
    int input;
    float value;
};

// Every value that reached a recorder, in arrival order, across threads.
class DeliveryLog {
public:
    static DeliveryLog& instance();
    void add(Delivery delivery);
    std::vector<Delivery> take();

private:
    std::mutex lock_;
    std::vector<Delivery> deliveries_;
};

// Every object message that reached a testMessageLog, in arrival order.
struct LoggedMessage {
    long blocksBefore;   // the blocks the probe had processed when it came
    bool onAudioThread;  // whether it came on the audio thread
};
class MessageLog {
public:
    static MessageLog& instance();
    void add(LoggedMessage message);
    std::vector<LoggedMessage> take();

private:
    std::mutex lock_;
    std::vector<LoggedMessage> messages_;
};

// testSource: an audio source writing a constant (its "_kin=" value, first 1).
// testFilter: 1 in, 1 out: out = 2 * in.
// testSplitter: 1 in, 3 outs, each a copy of the input.
// testRelay: 1 control in, 1 out: passes each value on; logs it with its tag.
// testRecorder: 3 control ins: logs every value; fires nothing.
// testPolled: polled, 1 control out: sends a counter each poll.
// testSender: an audio source that sends its block count from inside `process`
//             through sendNow on output 0.
// testThrower: 1 control in: throws "testThrower:: refused" on every value.
// testRefuser: the same through refusal::refuse ("testRefuser:: refused").
// testMessageLog: an audio source of silence that logs each object message it gets.
void registerTestObjects();

// Process calls of every testSource and testFilter, for pacing measurements.
extern std::atomic<long> testProcessCalls;
