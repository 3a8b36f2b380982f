// The engine as qelweb's child: one worker thread sends the page's requests
// one at a time, in order, and hands back each reply exactly as the engine
// wrote it. Nothing here makes up a reply: a request that could not be
// delivered is answered as "not sent", a different kind of frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "qelrun/engine_child.h"

namespace qelweb {

class EngineBridge {
public:
    // Frames for the page: 'r' + reply, 'x' + why a request was not sent, 's' + engine state
    // ("running" or "ended: ..."). `client` is the page connection a frame belongs to, 0 for all.
    using Report = std::function<void(std::uint64_t client, std::string frame)>;

    EngineBridge(std::string enginePath, int replyTimeoutMs, Report report);
    ~EngineBridge();

    // Starts the engine and the worker. False with `error` set when the engine cannot start.
    bool start(std::string& error);

    // Queues one request of `client`; it is answered by exactly one 'r' or 'x' frame, in order.
    // False when too many requests are waiting (the caller drops the page).
    bool submit(std::uint64_t client, std::string request);
    // Queues a refusal, kept in order with the requests before it.
    void refuse(std::uint64_t client, std::string why);
    // Ends the running engine with "(exit)" (if any) and starts a new, empty one.
    void restart();
    // "(exit)" to the engine, then the worker ends. Returns how the engine ended.
    std::string shutdown();

    std::string state() const;  // "running" or "ended: ..."
    long enginePid() const;

    static constexpr std::size_t kMaxWaiting = 1024;

private:
    enum class Kind { Request, Refusal, Restart, Stop };
    struct Item {
        Kind kind;
        std::uint64_t client;
        std::string text;
    };

    void run();
    void serve(const Item& item);
    bool launch(std::string& error);       // worker thread or before it runs
    void ended(const std::string& how);    // the engine is gone
    void endEngine();                      // "(exit)" and wait
    void setState(std::string state);

    const std::string enginePath_;
    const int replyTimeoutMs_;
    const Report report_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<Item> items_;
    std::string state_ = "ended: not started";
    std::string lastEnding_;
    long pid_ = -1;

    std::unique_ptr<qelrun::EngineChild> engine_;  // worker thread only, once started
    std::thread worker_;
};

// A request the engine can take in one block: at most 2047 bytes, no zero byte.
// Empty when it can be sent, else why not.
std::string requestProblem(const std::string& request);

}  // namespace qelweb
