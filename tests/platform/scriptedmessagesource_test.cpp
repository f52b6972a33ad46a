/*
 * Checks that scripted window messages reach the listener in order of their time, whatever order
 * they were added in, and that messages with equal times keep the order of adding. Advance takes
 * the time passed since the last call and returns how many messages it posted.
 */
#include "platform/scriptedmessagesource.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

class Recorder : public WindowMessageListener {
public:
    void HandleWindowMessage(const WindowMessage& message) override { keys.push_back(message.virtualKey); }
    void OnFocusGained() override {}
    std::vector<uint32_t> keys;
};

TEST(ScriptedMessageSource, PostsEachStepOnceItsTimeHasComeInTimeOrder) {
    ScriptedMessageSource source;
    source.Add(0.5f, WindowMessage::Key(WindowMessage::KeyDown, 3));
    source.Add(0.0f, WindowMessage::Key(WindowMessage::KeyDown, 1));
    source.Add(0.5f, WindowMessage::Key(WindowMessage::KeyUp, 4));  // same time: after the one added first
    source.Add(0.25f, WindowMessage::Key(WindowMessage::KeyDown, 2));

    Recorder recorder;
    EXPECT_EQ(source.Advance(0.0f, recorder), 1u);
    EXPECT_EQ(source.Advance(0.2f, recorder), 0u);
    // The steps add up to 0.5, which releases the message at 0.25 and both at 0.5.
    EXPECT_EQ(source.Advance(0.3f, recorder), 3u);
    EXPECT_TRUE(source.IsDone());
    EXPECT_EQ(recorder.keys, (std::vector<uint32_t>{1, 2, 3, 4}));

    // A step added for a time already passed goes out with the next advance.
    source.Add(0.1f, WindowMessage::Key(WindowMessage::KeyDown, 5));
    EXPECT_FALSE(source.IsDone());
    EXPECT_EQ(source.Advance(0.0f, recorder), 1u);
    EXPECT_EQ(recorder.keys.back(), 5u);
}

}  // namespace
