// HTTParam sends control values to a web script as query parameters and
// reads values back from its answer; mailQel sends a text to a mail script.
// Their servers are the settings QEL_HTTPARAM_HOST and QEL_MAIL_HOST
// ("host" or "host:port", port 80 otherwise; empty by default). Each exchange
// opens a TCP link, waits at most kExchangeTimeoutMs in all, and closes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "io/net/host_setting.h"
#include "io/net/network_link.h"
#include "objects/core/helper_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/spsc_ring.h"

class EngineServices;

namespace net {

inline constexpr int kExchangeTimeoutMs = 2000;

class HttParam : public PatchObject {
public:
    // Texts of exchanges asked for at audio time go to `engine` under `id`,
    // and values they bring back are propagated through it.
    explicit HttParam(EngineServices* engine = nullptr, int id = -1);
    static constexpr size_t kQueuedExchanges = 16;

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;

    const HostSetting& server() const { return server_; }
    const std::string& path() const { return path_; }

private:
    struct Inputs {
        float values[10];
        bool changed[10];
        bool waited;  // the audio thread waits for the answer (unpaced renders)
    };
    Inputs takeChanged();
    void exchange();
    bool exchangeAtAudioTime();
    // Under exchangeLock_: one exchange; its answer goes to the outputs. Raises the failure text.
    void perform(const Inputs& inputs);
    void performQueuedLocked();

    EngineServices* engine_;
    int id_;
    NetworkLink link_;
    HostSetting server_;
    bool hasServer_ = false;
    std::string path_ = "/qel/HTTParam.php";
    float values_[10] = {};
    bool changed_[10] = {};
    // Written by whichever thread finished the exchange, read by kout.
    std::atomic<float> received_[10] = {};
    std::atomic<bool> pending_[10] = {};

    // The audio thread never exchanges itself: it queues the inputs for the
    // exchange thread. Every other thread exchanges under exchangeLock_,
    // after what is queued.
    std::mutex exchangeLock_;  // the link and the server settings
    SpscRing<Inputs> queued_{kQueuedExchanges};
    uint64_t asked_ = 0;                 // audio thread
    std::atomic<uint64_t> answered_{0};  // exchanges of the queue done
    std::atomic<bool> lastFailed_{false};
    std::atomic<bool> dropReported_{false};
    HelperThread exchanger_;  // last: it stops before the rest goes
};

class MailQel : public PatchObject {
public:
    MailQel();
    bool conversate(char* text) override;

private:
    void mail(const char* text);

    NetworkLink link_;
    HostSetting server_;
    bool hasServer_ = false;
};

}  // namespace net
