// HTTParam sends control values to a web script as query parameters and
// reads values back from its answer; mailQel sends a text to a mail script.
// Their servers are the settings QEL_HTTPARAM_HOST and QEL_MAIL_HOST
// ("host" or "host:port", port 80 otherwise; empty by default). Each exchange
// opens a TCP link, waits at most kExchangeTimeoutMs in all, and closes it.
#pragma once

#include <cstdint>
#include <string>

#include "io/net/host_setting.h"
#include "io/net/network_link.h"
#include "objects/core/patch_object.h"

namespace net {

inline constexpr int kExchangeTimeoutMs = 2000;

class HttParam : public PatchObject {
public:
    HttParam();

    bool kin(float value, int index) override;
    bool kout(float* value, int index) override;
    bool conversate(char* text) override;

    const HostSetting& server() const { return server_; }
    const std::string& path() const { return path_; }

private:
    void exchange();

    NetworkLink link_;
    HostSetting server_;
    bool hasServer_ = false;
    std::string path_ = "/qel/HTTParam.php";
    float values_[10] = {};
    bool changed_[10] = {};
    float received_[10] = {};
    bool pending_[10] = {};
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
