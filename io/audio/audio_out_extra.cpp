/*
 * Writes the object's inputs into the interleaved output buffer of the device manager, starting at
 * the manager's channel offset. The constructor and destructor register and unregister the object,
 * and process writes only while the manager names it as the current one.
 */
#include "io/audio/audio_out_extra.h"

#include <cstring>

#include "io/audio/audio_device_manager.h"

namespace audio {

AudioOutExtra::AudioOutExtra() {
    ains = 2;
    AudioDeviceManager::instance().registerExtra(this);
}

AudioOutExtra::~AudioOutExtra() { AudioDeviceManager::instance().unregisterExtra(this); }

bool AudioOutExtra::conversate(char* text) {
    if (!text) return false;
    if (std::strcmp(text, "_UP") == 0) {
        // Starts at 2 and moves in pairs, so 6 becomes 8 and there it stops.
        if (ains <= 7) ains += 2;
    } else if (std::strcmp(text, "_DWN") == 0) {
        if (ains >= 3) ains -= 2;
    }
    return false;
}

void AudioOutExtra::process(float** ins, float**) {
    AudioDeviceManager& manager = AudioDeviceManager::instance();
    float* out = manager.extraOutput();
    if (!out || !manager.isCurrentExtra(this)) return;
    const int channels = manager.extraChannels();
    const int offset = manager.extraOffset();
    const int inputs = ains;
    for (int frame = 0; frame < buffersize; ++frame, out += channels) {
        // With 4 channels, offset 2 and 4 inputs, inputs 0 and 1 go to channels 2 and 3 and the
        // rest are not heard.
        for (int channel = offset; channel < channels; ++channel) {
            const int input = channel - offset;
            out[channel] = input < inputs ? ins[input][frame] : 0.0f;
        }
    }
}

}  // namespace audio
