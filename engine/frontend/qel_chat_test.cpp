/*
 * Drives a chat object from both sides: values given to kin must turn up as appended reports, and
 * text messages must leave through kout. An output's messages are kept only once it has been
 * asked, so the tests call requestAll first unless they examine that rule. collect then polls
 * repeatedly and gathers what leaves, in order, which shows both lost and reordered messages.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/frontend/frontend_testing.h"
#include "engine/frontend/qel_chat.h"

namespace {

constexpr int kId = 11;

// Both numbers travel as bit patterns in decimal: message(0.25f, 0.0f) gives "1048576000 0".
std::string message(float value, float output) {
    return std::to_string(text::bitsAsInt(value)) + " " + std::to_string(text::bitsAsInt(output));
}

// Marks every output as asked, as the control thread's first poll does.
void requestAll(PatchObject& chat) { poll(chat); }

// All values the chat hands out over `polls` polls, as (output, value).
std::vector<std::pair<int, float>> collect(PatchObject& chat, int polls = 40) {
    std::vector<std::pair<int, float>> out;
    // The default of 40 polls is ample: the queue keeps at most 15 entries, and a poll of all
    // outputs frees at least one while any is pending.
    for (int p = 0; p < polls; ++p) {
        const Poll got = poll(chat);
        for (size_t f = 0; f < got.has.size(); ++f)
            if (got.has[f]) out.push_back({int(f), got.values[f]});
    }
    return out;
}

using Delivered = std::vector<std::pair<int, float>>;

}  // namespace

TEST(QelChat, StartsWithOneControlPortEachAndIsPolled) {
    AppendingServices services;
    auto chat = makeFrontEnd("qelChat", &services, kId);
    ASSERT_NE(chat, nullptr);
    EXPECT_EQ(chat->kins, 1);
    EXPECT_EQ(chat->kouts, 1);
    EXPECT_EQ(chat->ains, 0);
    EXPECT_EQ(chat->aouts, 0);
    EXPECT_TRUE(chat->isPolled());
}

TEST(QelChat, ValuesFromThePatchReachTheFrontEndAsUnmergedPairs) {
    AppendingServices services;
    auto chat = makeFrontEnd("qelChat", &services, kId);
    EXPECT_FALSE(chat->kin(0.5f, 0));
    EXPECT_FALSE(chat->kin(0.75f, 3));
    // Two reports for each kin, the value and then the input number, so 0.75 at input 3 appends
    // 0.75 and 3.
    ASSERT_EQ(services.appendedKouts.size(), 4u);
    const float expected[] = {0.5f, 0.0f, 0.75f, 3.0f};
    for (int n = 0; n < 4; ++n) {
        EXPECT_EQ(services.appendedKouts[n].id, kId);
        EXPECT_EQ(services.appendedKouts[n].value, expected[n]);
    }
    EXPECT_TRUE(services.kouts.empty());  // nothing went through the coalescing write
}

TEST(QelChat, MessagesFromTheFrontEndLeaveOnceAndBitExact) {
    AppendingServices services;
    auto chat = makeFrontEnd("qelChat", &services, kId);
    requestAll(*chat);
    const float denormal = text::intAsBits(0x00403C90);  // a packed MIDI note-on
    EXPECT_EQ(ask(*chat, message(0.25f, 0.0f)), "");
    EXPECT_EQ(ask(*chat, message(denormal, 0.0f)), "");
    EXPECT_EQ(ask(*chat, std::to_string(text::bitsAsInt(2.0f))), "");  // no output number: output 0
    const Delivered got = collect(*chat);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0], (std::pair<int, float>{0, 0.25f}));
    // Compared as bits, since the value must arrive unchanged even as a denormal.
    EXPECT_EQ(text::bitsAsInt(got[1].second), 0x00403C90);
    EXPECT_EQ(got[2], (std::pair<int, float>{0, 2.0f}));
}

TEST(QelChat, AMessageForAnOutputNeverAskedIsOverwrittenByTheNext) {
    AppendingServices services;
    auto chat = makeFrontEnd("qelChat", &services, kId);
    // The entry is written but the write position stays, as output 0 has not been asked. The 2
    // therefore lands on the 1, and the poll below still finds the queue empty.
    ask(*chat, message(1.0f, 0.0f));
    ask(*chat, message(2.0f, 0.0f));
    EXPECT_EQ(collect(*chat, 1), Delivered{});  // this poll asks output 0 for the first time
    ask(*chat, message(3.0f, 0.0f));
    EXPECT_EQ(collect(*chat), (Delivered{{0, 3.0f}}));

    ask(*chat, "_UP");  // output 1 is new and not asked yet
    // The 4 sits in the free entry without being counted, and the 5 for output 0 takes its place,
    // so 4 never leaves.
    ask(*chat, message(4.0f, 1.0f));
    ask(*chat, message(5.0f, 0.0f));
    EXPECT_EQ(collect(*chat), (Delivered{{0, 5.0f}}));
}

TEST(QelChat, EntriesLeaveStrictlyInOrderAcrossOutputs) {
    AppendingServices services;
    auto chat = makeFrontEnd("qelChat", &services, kId);
    ask(*chat, "_UP");
    requestAll(*chat);
    ask(*chat, message(1.0f, 1.0f));
    ask(*chat, message(2.0f, 0.0f));
    ask(*chat, message(3.0f, 1.0f));
    // Output 0 is asked first in each poll, so the head entry for output 1
    // holds the message for output 0 back until the next poll.
    EXPECT_EQ(collect(*chat, 1), (Delivered{{1, 1.0f}}));
    // Output 0 takes the 2, which brings the 3 to the head just in time for output 1 in the same
    // poll.
    EXPECT_EQ(collect(*chat, 1), (Delivered{{0, 2.0f}, {1, 3.0f}}));
    EXPECT_EQ(collect(*chat, 1), Delivered{});
}

TEST(QelChat, AFullQueueKeepsWhatIsPendingInsteadOfLosingIt) {
    AppendingServices services;
    auto chat = makeFrontEnd("qelChat", &services, kId);
    requestAll(*chat);
    // Of 20 messages, 1 to 15 are kept and 16 to 20 overwrite one another in the sixteenth entry,
    // which must stay free because equal read and write positions mean an empty queue.
    for (int n = 1; n <= QelChat::kQueue + 4; ++n) ask(*chat, message(float(n), 0.0f));
    Delivered expected;
    for (int n = 1; n < QelChat::kQueue; ++n) expected.push_back({0, float(n)});
    EXPECT_EQ(collect(*chat), expected);
    // The 77 overwrites the 20 left in the free entry, so the stale message does not come out with
    // it.
    ask(*chat, message(77.0f, 0.0f));
    EXPECT_EQ(collect(*chat), (Delivered{{0, 77.0f}}));
}

TEST(QelChat, MessagesForOutputsThatDoNotExistAreDropped) {
    // With one output just 0 is valid. -0.5 would turn into 0 if it were cut to an integer before
    // the range check, and the NaN and the infinity must be refused before that conversion too.
    const float bad[] = {1.0f, 9.0f, -1.0f, std::nanf(""), INFINITY, -0.5f};
    for (float output : bad) {
        SCOPED_TRACE(output);
        AppendingServices services;
        auto chat = makeFrontEnd("qelChat", &services, kId);
        requestAll(*chat);
        ask(*chat, message(8.0f, output));
        ask(*chat, message(9.0f, 0.0f));  // nothing blocks the queue
        EXPECT_EQ(collect(*chat), (Delivered{{0, 9.0f}}));
    }
}

TEST(QelChat, UpAndDownChangeBothCountsWithinOneAndNine) {
    AppendingServices services;
    auto chat = makeFrontEnd("qelChat", &services, kId);
    // Eight of the twelve raise the counts from 1 to 9; the other four change nothing.
    for (int n = 0; n < 12; ++n) EXPECT_EQ(ask(*chat, "_UP"), "");
    EXPECT_EQ(chat->kins, 9);
    EXPECT_EQ(chat->kouts, 9);
    for (int n = 0; n < 3; ++n) ask(*chat, "_DWN");
    EXPECT_EQ(chat->kins, 6);
    EXPECT_EQ(chat->kouts, 6);
    for (int n = 0; n < 12; ++n) EXPECT_EQ(ask(*chat, "_DWN"), "");
    EXPECT_EQ(chat->kins, 1);
    EXPECT_EQ(chat->kouts, 1);
}

TEST(QelChat, RemovingAnOutputDropsItsPendingMessagesAndKeepsTheRest) {
    AppendingServices services;
    auto chat = makeFrontEnd("qelChat", &services, kId);
    ask(*chat, "_UP");
    ask(*chat, "_UP");
    requestAll(*chat);
    ask(*chat, message(1.0f, 2.0f));
    ask(*chat, message(2.0f, 0.0f));
    ask(*chat, message(3.0f, 1.0f));
    ask(*chat, message(4.0f, 2.0f));
    ask(*chat, message(5.0f, 0.0f));
    // Removes output 2 with its messages 1 and 4. What remains is 2, 3 and 5 in their old order:
    // one poll gives 2 and 3, the next gives 5.
    ask(*chat, "_DWN");
    EXPECT_EQ(collect(*chat), (Delivered{{0, 2.0f}, {1, 3.0f}, {0, 5.0f}}));

    ask(*chat, "_UP");  // the output is back but has not been asked since
    // Removal cleared the output's asked mark, so the 6 is not kept and the 7 overwrites it.
    ask(*chat, message(6.0f, 2.0f));
    ask(*chat, message(7.0f, 0.0f));
    EXPECT_EQ(collect(*chat), (Delivered{{0, 7.0f}}));
}
