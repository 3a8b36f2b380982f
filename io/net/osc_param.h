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

#include <cstdint>

#include "io/net/network_link.h"
#include "io/net/nice_parser.h"
#include "objects/core/patch_object.h"

namespace net {

class OscParam : public PatchObject {
public:
    static constexpr int kPacketBytes = 10000;
    static constexpr int kRawReceiveBytes = 2048;
    static constexpr int kConnectTimeoutMs = 2000;
    // The longest time a TCP packet may take to arrive whole once it began.
    static constexpr int kPartialPacketMs = 2000;

    OscParam();

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool isPolled() override { return true; }
    bool conversate(char* text) override;

    NetworkLink& link() { return link_; }
    bool standardFormat() const { return standard_; }

private:
    void sendChanged();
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
};

}  // namespace net
