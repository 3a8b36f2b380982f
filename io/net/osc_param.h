// OSCparam: exchanges control values with other programs as OSC bundles of
// "/qel/param" messages (input number, value) over TCP or UDP, and doubles as
// a raw text link. Polled: the control thread's questions to its outputs
// read the link without ever waiting.
//
// By default messages carry no type-tag string and TCP packets no size, as
// the peers of the original format expect. With QEL_OSC_STANDARD=1 the
// object writes OSC 1.0 type tags and frames TCP packets with their 4-byte
// size, and reads TCP packets by that size, so liblo, Pd and SuperCollider
// peers understand it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "io/net/network_link.h"
#include "io/net/nice_parser.h"
#include "objects/core/helper_thread.h"
#include "objects/core/patch_object.h"
#include "objects/core/spsc_ring.h"

class EngineServices;

namespace net {

class OscParam : public PatchObject {
public:
    static constexpr int kPacketBytes = 10000;
    static constexpr int kRawReceiveBytes = 2048;
    static constexpr int kConnectTimeoutMs = 2000;
    // The longest time a TCP packet may take to arrive whole once it began.
    static constexpr int kPartialPacketMs = 2000;

    // Texts of sends made at audio time go to `engine` under `id`.
    explicit OscParam(EngineServices* engine = nullptr, int id = -1);
    static constexpr size_t kQueuedBytes = 64 * 1024;  // packets sent at audio time, waiting

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }
    bool conversate(char* text) override;

    NetworkLink& link() { return link_; }
    bool standardFormat() const { return standard_; }

private:
    void sendChanged();
    // Under linkLock_: frames and sends one packet that starts 4 bytes into `buffer`.
    void transmit(char* buffer, size_t size);
    void sendQueuedLocked();
    void pull();
    // Takes one whole packet from the link into packet_; its size, or 0.
    size_t takePacket();
    size_t takeFramedTcpPacket();
    void apply(const NiceData& packet);

    NetworkLink link_;
    float values_[9] = {};
    bool changed_[9] = {};
    float received_[9] = {};
    bool pending_[9] = {};
    bool autoPull_ = true;
    int rawSendLength_ = 0;
    int rawReceived_ = 0;
    bool standard_ = false;
    bool partial_ = false;       // a framed TCP packet has begun to arrive
    uint32_t partialSince_ = 0;
    NiceParser parser_;
    char packet_[4 + kPacketBytes + 1];  // room for the TCP size and a terminator

    // The audio thread never touches the link: it queues its packets for the
    // sender thread. Every other thread takes linkLock_ around the link and
    // sends what is queued before its own packets, so the order stays.
    EngineServices* engine_;
    int id_;
    std::mutex linkLock_;
    SpscRing<char> queued_{kQueuedBytes};  // a 4-byte size, then the packet
    char record_[4 + kPacketBytes];         // audio thread
    char sending_[4 + kPacketBytes];        // under linkLock_
    std::atomic<bool> dropReported_{false};
    HelperThread sender_;  // last: it stops before the rest goes
};

}  // namespace net
