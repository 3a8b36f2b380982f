// The device selection crosses from the command thread to the audio thread
// without a lock: a reader never sees half of one selection and half of another.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "io/audio/device_mode.h"

namespace {

TEST(SharedSelection, ReadersNeverSeeATornSelection) {
    audio::SharedSelection shared;
    audio::Selection a, b;
    a.mode = audio::DeviceMode::DirectSound;
    a.waveDevice = 1;
    a.buffers = 9;
    a.setPcm("hw:first,0");
    b.mode = audio::DeviceMode::Asio;
    b.waveDevice = 7;
    b.asioDevice = 3;
    b.buffers = 40;
    b.setPcm("a much longer device name that covers more of the bytes");
    shared.store(a);
    std::atomic<bool> done{false}, reading{false};
    std::thread writer([&] {
        // On a loaded machine the writer could otherwise finish before the
        // first read.
        while (!reading.load()) std::this_thread::yield();
        for (int i = 0; i < 200000; ++i) shared.store(i % 2 ? a : b);
        done.store(true);
    });
    long torn = 0, reads = 0;
    reading.store(true);
    do {
        const audio::Selection seen = shared.load();
        const audio::Selection& like = seen.mode == audio::DeviceMode::Asio ? b : a;
        if (seen.waveDevice != like.waveDevice || seen.asioDevice != like.asioDevice || seen.buffers != like.buffers ||
            std::strcmp(seen.pcm, like.pcm) != 0)
            ++torn;
        ++reads;
    } while (!done.load());
    writer.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
    EXPECT_GT(reads, 0);
}

}  // namespace
