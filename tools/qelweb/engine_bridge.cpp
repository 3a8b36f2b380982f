/*
 * Runs the engine child for one owner and feeds it from a queue. submit(), refuse(), restart() and
 * shutdown() append items under lock_ and wake the worker; run() takes them off one by one and
 * serve() talks to the engine, so answers keep the order of the queue. engine_ is left to the
 * worker once that runs, while state_, lastEnding_ and pid_ are shared under lock_. After start(),
 * the worker has to be joined through shutdown(), which the destructor calls if nobody else did.
 */
#include "qelweb/engine_bridge.h"

#include "qelrun/script_line.h"

#include <cstring>
#include <utility>

namespace qelweb {

std::string requestProblem(const std::string& request) {
    if (request.size() > qelrun::kMaxRequestLength)
        return "request too long: " + std::to_string(request.size()) + " bytes, at most " +
               std::to_string(qelrun::kMaxRequestLength);
    if (request.find('\0') != std::string::npos) return "a request cannot hold a zero byte";
    return {};
}

EngineBridge::EngineBridge(std::string enginePath, int replyTimeoutMs, Report report)
    : enginePath_(std::move(enginePath)), replyTimeoutMs_(replyTimeoutMs), report_(std::move(report)) {}

EngineBridge::~EngineBridge() {
    if (worker_.joinable()) shutdown();
}

bool EngineBridge::start(std::string& error) {
    // The first launch runs on the caller's thread, before the worker exists, so engine_ needs no
    // lock.
    if (!launch(error)) return false;
    worker_ = std::thread([this] { run(); });
    return true;
}

bool EngineBridge::launch(std::string& error) {
    auto child = std::make_unique<qelrun::EngineChild>();
    // On failure engine_ stays empty, and requests are answered with an 'x' frame until a restart
    // succeeds.
    if (!child->start(enginePath_, error, true)) {
        setState("ended: could not start " + enginePath_ + ": " + error);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        pid_ = child->pid();
    }
    engine_ = std::move(child);
    setState("running");
    return true;
}

bool EngineBridge::submit(std::uint64_t client, std::string request) {
    std::lock_guard<std::mutex> hold(lock_);
    if (items_.size() >= kMaxWaiting) return false;
    items_.push_back({Kind::Request, client, std::move(request)});
    wake_.notify_one();
    return true;
}

void EngineBridge::refuse(std::uint64_t client, std::string why) {
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_back({Kind::Refusal, client, std::move(why)});
    wake_.notify_one();
}

void EngineBridge::restart() {
    std::lock_guard<std::mutex> hold(lock_);
    items_.push_back({Kind::Restart, 0, {}});
    wake_.notify_one();
}

std::string EngineBridge::shutdown() {
    if (worker_.joinable()) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            items_.push_back({Kind::Stop, 0, {}});
            wake_.notify_one();
        }
        worker_.join();
    }
    std::lock_guard<std::mutex> hold(lock_);
    return lastEnding_;
}

std::string EngineBridge::state() const {
    std::lock_guard<std::mutex> hold(lock_);
    return state_;
}

long EngineBridge::enginePid() const {
    std::lock_guard<std::mutex> hold(lock_);
    return pid_;
}

// The report is made after the lock is released, since std::mutex is not recursive and a callback
// that asks for state() would otherwise block.
void EngineBridge::setState(std::string state) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        state_ = state;
    }
    report_(0, "s" + state);
}

void EngineBridge::run() {
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> hold(lock_);
            wake_.wait(hold, [this] { return !items_.empty(); });
            item = std::move(items_.front());
            items_.pop_front();
        }
        // Stop comes out after the items queued before it, so shutdown() waits for those requests
        // first.
        if (item.kind == Kind::Stop) {
            endEngine();
            return;
        }
        serve(item);
    }
}

void EngineBridge::serve(const Item& item) {
    switch (item.kind) {
    case Kind::Refusal:
        report_(item.client, "x" + item.text);
        return;
    case Kind::Restart: {
        endEngine();
        std::string error;
        // The error needs no handling here: launch() has already put it into the state and
        // reported it.
        launch(error);
        return;
    }
    case Kind::Stop:
        return;
    case Kind::Request:
        break;
    }
    if (!engine_) {
        report_(item.client, "x the engine is not running; restart it from the page");
        return;
    }
    // Only this exact text takes the path without a reply; anything else sent is followed by
    // receive().
    const bool exiting = item.text == "(exit)";
    if (!engine_->send(item.text)) {
        engine_->abandon(2000);
        report_(item.client, "x not sent: the engine had ended");
        ended(engine_->describeEnding());
        return;
    }
    if (exiting) {
        // "(exit)" has no reply: the engine ends.
        engine_->awaitEnd(replyTimeoutMs_);
        report_(item.client, "x (exit) has no reply; the engine ended");
        ended(engine_->describeEnding());
        return;
    }
    std::string reply;
    bool terminated = false;
    switch (engine_->receive(reply, terminated, replyTimeoutMs_)) {
    case qelrun::EngineChild::Receive::Reply:
        report_(item.client, "r" + reply);
        return;
    case qelrun::EngineChild::Receive::TimedOut:
        // Replies are matched to requests by order alone, so an engine that may still answer late
        // cannot be kept: its reply would be taken for the next request's.
        engine_->abandon(0);
        report_(item.client, "x no reply within " + std::to_string(replyTimeoutMs_ / 1000) +
                                 " s; the engine was stopped");
        ended(engine_->describeEnding());
        return;
    case qelrun::EngineChild::Receive::Closed:
        engine_->abandon(2000);
        report_(item.client, "x no reply: the engine ended");
        ended(engine_->describeEnding());
        return;
    }
}

// The ending and the pid are stored before the state is reported, so whoever reacts to the report
// finds them up to date.
void EngineBridge::ended(const std::string& how) {
    engine_.reset();
    {
        std::lock_guard<std::mutex> hold(lock_);
        lastEnding_ = how;
        pid_ = -1;
    }
    setState("ended: " + how);
}

// Does nothing when the engine is already gone, so lastEnding_ keeps the earlier reason and
// shutdown() returns that.
void EngineBridge::endEngine() {
    if (!engine_) return;
    if (engine_->send("(exit)"))
        engine_->awaitEnd(replyTimeoutMs_ < 0 ? 10000 : replyTimeoutMs_);
    else
        engine_->abandon(2000);
    ended(engine_->describeEnding());
}

}  // namespace qelweb
