/*
 * Checks the object made by makeFrontEnd against services that record what is sent: its port
 * counts, the values from two successive blocks, and a run with no engine.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/frontend/frontend_testing.h"

TEST(AudioControl, OneAudioInputAndOneControlOutput) {
    RecordingServices services;
    auto object = makeFrontEnd("audioControl", &services, 5);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->ains, 1);
    EXPECT_EQ(object->aouts, 0);
    EXPECT_EQ(object->kins, 0);
    EXPECT_EQ(object->kouts, 1);
    EXPECT_FALSE(object->isPolled());
    EXPECT_FALSE(object->isAudioSource());
}

TEST(AudioControl, EveryBlockGoesOutWholeInSampleOrder) {
    for (int block : {512, 64, 1}) {
        SCOPED_TRACE(block);
        RecordingServices services;
        services.block = block;
        auto object = makeFrontEnd("audioControl", &services, 5);
        object->setbuffersize(block);
        std::vector<float> first(block), second(block);
        for (int i = 0; i < block; ++i) {
            // The blocks differ at every index, so a swapped or repeated block fails: at i = 1
            // they hold -0.249 and -1.
            first[i] = float(i) * 0.001f - 0.25f;
            second[i] = -float(i);
        }
        float* ins[] = {first.data()};
        // Null outputs are fine here, since process ignores them and the object has no audio
        // outputs.
        object->process(ins, nullptr);
        ins[0] = second.data();
        object->process(ins, nullptr);

        ASSERT_EQ(services.sent.size(), size_t(2 * block));
        for (int i = 0; i < 2 * block; ++i) {
            // Both blocks form one sequence: with block 64, i = 70 expects second[6], which is -6.
            const float expected = i < block ? first[i] : second[i - block];
            EXPECT_EQ(services.sent[i].value, expected) << i;
            EXPECT_EQ(services.sent[i].id, 5);
            EXPECT_EQ(services.sent[i].output, 0);
        }
        float value = 0.0f;
        EXPECT_FALSE(object->kout(&value, 0));  // values leave only through the block
    }
}

TEST(AudioControl, MadeAloneItProcessesSafely) {
    // With a null engine, process must skip the send instead of dereferencing it.
    auto object = makeFrontEnd("audioControl", nullptr, -1);
    std::vector<float> block(2, 0.5f);
    float* ins[] = {block.data()};
    object->process(ins, nullptr);
    EXPECT_EQ(block[0], 0.5f);
}
