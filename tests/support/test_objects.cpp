/*
 * Supplies small patch objects whose work a test can observe from outside. Some count their
 * process calls in a shared atomic; the control probes append to a mutex-guarded log that any
 * thread may fill. A test drains a log with take, which also empties it. The logs and the counter
 * last as long as the process, so leftovers of one test reach the next unless they are taken or
 * allowed for. The type names can be used in a patch once registerTestObjects has run.
 */
#include "tests/support/test_objects.h"

#include <memory>
#include <utility>

#include "objects/core/object_registry.h"
#include "objects/core/qel_error.h"
#include "objects/core/refusal.h"
#include "platform/thread.h"

std::atomic<long> testProcessCalls{0};

DeliveryLog& DeliveryLog::instance() {
    // Built on the first call; the language makes that safe when two threads arrive together.
    static DeliveryLog log;
    return log;
}

void DeliveryLog::add(Delivery delivery) {
    std::lock_guard<std::mutex> guard(lock_);
    deliveries_.push_back(delivery);
}

std::vector<Delivery> DeliveryLog::take() {
    std::lock_guard<std::mutex> guard(lock_);
    // Swapping under the lock hands over the whole batch and leaves an empty list, so a delivery
    // added meanwhile lands in exactly one take.
    return std::exchange(deliveries_, {});
}

MessageLog& MessageLog::instance() {
    static MessageLog log;
    return log;
}

void MessageLog::add(LoggedMessage message) {
    std::lock_guard<std::mutex> guard(lock_);
    messages_.push_back(message);
}

std::vector<LoggedMessage> MessageLog::take() {
    std::lock_guard<std::mutex> guard(lock_);
    return std::exchange(messages_, {});
}

namespace {

class TestSource final : public PatchObject {
public:
    TestSource() { aouts = 1; kins = 2; }
    bool isAudioSource() override { return true; }
    // Both inputs set the same level, since the input number is ignored. It is heard from the next
    // block on.
    bool kin(float v, int) override { value_ = v; return false; }
    void process(float**, float** outs) override {
        ++testProcessCalls;
        for (int i = 0; i < buffersize; ++i) outs[0][i] = value_;
    }
private:
    float value_ = 1.0f;
};

class TestFilter final : public PatchObject {
public:
    TestFilter() { ains = 1; aouts = 1; }
    void process(float** ins, float** outs) override {
        ++testProcessCalls;
        for (int i = 0; i < buffersize; ++i) outs[0][i] = 2.0f * ins[0][i];
    }
};

class TestSplitter final : public PatchObject {
public:
    TestSplitter() { ains = 1; aouts = 3; }
    void process(float** ins, float** outs) override {
        for (int i = 0; i < buffersize; ++i) {
            const float x = ins[0][i];
            // The sample is read once before the three writes, so the copies agree even if an
            // output shared the input's buffer.
            outs[0][i] = outs[1][i] = outs[2][i] = x;
        }
    }
};

class TestRelay final : public PatchObject {
public:
    TestRelay() { kins = 2; kouts = 1; }
    bool kin(float v, int input) override {
        // Only input 1 can name the relay. A first value of 7 there makes the tag 7 and is neither
        // logged nor passed on; the next one is. Values on input 0 before that are logged under
        // -1. A negative tag such as -2 leaves the relay unnamed, so the following value on input
        // 1 is swallowed too.
        if (input == 1 && tag_ < 0) { tag_ = int(v); return false; }  // the first "_kin=" names it
        DeliveryLog::instance().add({tag_, input, v});
        value_ = v;
        return true;
    }
    bool kout(float* v, int) override { *v = value_; return true; }
private:
    int tag_ = -1;
    float value_ = 0;
};

class TestRecorder final : public PatchObject {
public:
    TestRecorder() { kins = 3; }
    bool kin(float v, int input) override {
        // Unlike in the relay, the first value on whichever input names the recorder, so no
        // delivery is logged under -1.
        if (tag_ < 0) { tag_ = int(v); return false; }
        DeliveryLog::instance().add({tag_, input, v});
        return false;
    }
private:
    int tag_ = -1;
};

class TestPolled final : public PatchObject {
public:
    TestPolled() { kouts = 1; }
    bool isPolled() override { return true; }
    // Counts reads, starting at 1, so a gap or a repeat in the received values shows a lost or
    // doubled poll.
    bool kout(float* v, int) override { *v = float(++count_); return true; }
private:
    int count_ = 0;
};

class TestSender final : public PatchObject {
public:
    TestSender(EngineServices* engine, int id) : engine_(engine), id_(id) { aouts = 1; kouts = 1; }
    bool isAudioSource() override { return true; }
    void process(float**, float** outs) override {
        for (int i = 0; i < buffersize; ++i) outs[0][i] = 0.0f;
        // The count rises only when there is an engine to send to: the first block sends 1, the
        // second 2. A test can therefore check the received values for gaps.
        if (engine_) engine_->sendNow(float(++blocks_), id_, 0);
    }
private:
    EngineServices* engine_;
    int id_;
    int blocks_ = 0;
};

class TestThrower final : public PatchObject {
public:
    TestThrower() { kins = 1; }
    bool kin(float, int) override { throw QelError("testThrower:: refused"); }
};

class TestRefuser final : public PatchObject {
public:
    TestRefuser() { kins = 1; }
    bool kin(float, int) override { return refusal::refuse("testRefuser:: refused"); }
};

class TestMessageLog final : public PatchObject {
public:
    TestMessageLog() { aouts = 1; }
    bool isAudioSource() override { return true; }
    void process(float**, float** outs) override {
        for (int i = 0; i < buffersize; ++i) outs[0][i] = 0.0f;
        // Counted at the end of the block, so a message sees finished blocks only. Relaxed order
        // is enough because no other data depends on the number.
        blocks_.fetch_add(1, std::memory_order_relaxed);
    }
    bool conversate(char*) override {
        MessageLog::instance().add({blocks_.load(std::memory_order_relaxed), platform::onAudioThread()});
        return false;
    }
private:
    std::atomic<long> blocks_{0};
};

const ObjectType kTestTypes[] = {
    {"testSource", makeObject<TestSource>},
    {"testFilter", makeObject<TestFilter>},
    {"testRelay", makeObject<TestRelay>},
    {"testSplitter", makeObject<TestSplitter>},
    {"testRecorder", makeObject<TestRecorder>},
    {"testPolled", makeObject<TestPolled>},
    {"testSender", [](const ObjectContext& c) -> std::unique_ptr<PatchObject> {
         // The sender needs the engine and its own id from the context, which its constructor
         // takes directly, so it has its own factory in place of makeObject.
         return std::make_unique<TestSender>(c.engine, c.id);
     }},
    {"testThrower", makeObject<TestThrower>},
    {"testRefuser", makeObject<TestRefuser>},
    {"testMessageLog", makeObject<TestMessageLog>},
};

}  // namespace

void registerTestObjects() { ObjectRegistry::add(kTestTypes); }
