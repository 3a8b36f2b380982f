#include "engine/frontend/qel_chat.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "objects/core/engine_services.h"
#include "objects/core/text.h"

QelChat::QelChat(EngineServices* engine, int id) : engine_(engine), id_(id) {
    kins = 1;
    kouts = 1;
}

bool QelChat::kin(float value, int index) {
    if (engine_) {
        engine_->appendKout(id_, value);
        engine_->appendKout(id_, float(index));
    }
    return false;
}

bool QelChat::kout(float* value, int index) {
    if (index < 0 || index >= kouts) return false;
    requested_[index] = true;
    if (read_ == write_ || queue_[read_].output != index) return false;
    *value = queue_[read_].value;
    read_ = next(read_);
    return true;
}

void QelChat::queueMessage(float value, float output) {
    // A message for an output that does not exist could never leave and
    // would block every message behind it.
    if (!std::isfinite(output) || output < 0.0f || output >= float(kouts)) return;
    const int target = int(output);
    queue_[write_] = {value, target};
    // Full: the unadvanced entry is replaced by the next message, and the
    // pending ones stay (advancing would make the ring look empty).
    if (requested_[target] && next(write_) != read_) write_ = next(write_);
}

void QelChat::dropOutput(int output) {
    requested_[output] = false;
    int kept = read_;
    for (int at = read_; at != write_; at = next(at)) {
        if (queue_[at].output == output) continue;
        queue_[kept] = queue_[at];
        kept = next(kept);
    }
    write_ = kept;
}

bool QelChat::conversate(char* text) {
    if (std::strcmp(text, "_UP") == 0) {
        if (kouts < kMaxPorts) {
            ++kins;
            ++kouts;
        }
        return false;
    }
    if (std::strcmp(text, "_DWN") == 0) {
        if (kouts > 1) {
            --kins;
            --kouts;
            dropOutput(kouts);
        }
        return false;
    }
    const std::vector<std::string> numbers = text::words(text);
    if (numbers.empty()) return false;
    const float output = numbers.size() > 1 ? text::readControlValue(numbers[1].c_str()) : 0.0f;
    queueMessage(text::readControlValue(numbers[0].c_str()), output);
    return false;
}
