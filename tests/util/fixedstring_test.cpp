#include <gtest/gtest.h>

#include <string>

#include "util/fixedstring.h"

namespace {

TEST(FixedString1000, InsertAndOverwriteAtTheLimit) {
    FixedString1000 s;
    const std::string full(999, 'a');
    s.Assign(full.c_str());
    s.HandleEditKey(FixedString1000::HOME);
    s.InsertChar('b');
    EXPECT_EQ(std::string(s.GetText()), full);  // insert mode: full, nothing changes

    s.HandleEditKey(FixedString1000::TOGGLE_MODE);
    s.HandleEditKey(FixedString1000::CURSOR_RIGHT);
    s.InsertChar('b');
    EXPECT_EQ(std::string(s.GetText()).substr(0, 3), "aba");
    // At full length the cursor stays put, so the next byte replaces the same one.
    EXPECT_EQ(s.GetCursor(), 1u);
    s.InsertChar('\t');
    EXPECT_EQ(s.GetLength(), 999u);
    EXPECT_EQ(std::string(s.GetText()).substr(0, 3), "a a");

    s.Assign(std::string(1200, 'z').c_str());
    EXPECT_EQ(s.GetLength(), 999u);
    EXPECT_EQ(s.GetCursor(), 999u);
    EXPECT_EQ(std::string(s.GetText()), std::string(999, 'z'));
}

TEST(FixedString1000, OverwriteAtTheEndAppendsAndInsertShiftsTheRest) {
    FixedString1000 s;
    s.Assign("ab");
    s.HandleEditKey(FixedString1000::TOGGLE_MODE);
    s.InsertChar('c');
    EXPECT_STREQ(s.GetText(), "abc");
    EXPECT_EQ(s.GetLength(), 3u);
    s.HandleEditKey(FixedString1000::TOGGLE_MODE);
    s.HandleEditKey(FixedString1000::HOME);
    s.InsertChar('>');
    s.InsertChar('\0');  // refused: the text ends at its first zero byte
    EXPECT_STREQ(s.GetText(), ">abc");
    EXPECT_EQ(s.GetCursor(), 1u);
}

TEST(FixedString1000, Utf8AwareDeleteBackspaceAndCursor) {
    FixedString1000 s;
    s.Assign("a\xC3\xA9z");  // a é z
    s.HandleEditKey(FixedString1000::CURSOR_LEFT);
    EXPECT_EQ(s.GetCursor(), 3u);
    s.HandleEditKey(FixedString1000::BACKSPACE);
    EXPECT_STREQ(s.GetText(), "az");
    EXPECT_EQ(s.GetCursor(), 1u);
    EXPECT_EQ(s.GetLength(), 2u);

    s.Assign("\xE2\x82\xAC!");
    s.HandleEditKey(FixedString1000::HOME);
    s.HandleEditKey(FixedString1000::CURSOR_RIGHT);
    EXPECT_EQ(s.GetCursor(), 3u);
    s.HandleEditKey(FixedString1000::HOME);
    s.HandleEditKey(FixedString1000::DELETE_CHAR);
    EXPECT_STREQ(s.GetText(), "!");
    s.HandleEditKey(FixedString1000::END);
    s.HandleEditKey(FixedString1000::DELETE_CHAR);  // at the end: nothing
    s.HandleEditKey(99);
    EXPECT_STREQ(s.GetText(), "!");
    EXPECT_EQ(s.GetCursor(), 1u);
}

TEST(FixedString1000, WordMotions) {
    // "one two three": words start at 0, 4 and 8.
    struct Case {
        uint32_t from;
        uint32_t command;
        uint32_t to;
    };
    const Case cases[] = {
        {5, FixedString1000::WORD_LEFT, 4},  // inside the second word: its start
        {4, FixedString1000::WORD_LEFT, 0},  // at its start: the previous word
        {3, FixedString1000::WORD_LEFT, 0},    {0, FixedString1000::WORD_LEFT, 0}, {13, FixedString1000::WORD_LEFT, 8},
        {0, FixedString1000::WORD_RIGHT, 4},   // from the first word: start of the second
        {3, FixedString1000::WORD_RIGHT, 8},   // from the blank after it: start of the third
        {9, FixedString1000::WORD_RIGHT, 13},  // no further word: the end
        {13, FixedString1000::WORD_RIGHT, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " cmd " << c.command);
        FixedString1000 s;
        s.Assign("one two three");
        s.HandleEditKey(FixedString1000::HOME);
        while (s.GetCursor() < c.from) s.HandleEditKey(FixedString1000::CURSOR_RIGHT);
        s.HandleEditKey(c.command);
        EXPECT_EQ(s.GetCursor(), c.to);
    }
}

TEST(FixedString1000, History) {
    FixedString1000 s;
    s.HandleEditKey(FixedString1000::HISTORY_BACK);  // empty history: nothing
    EXPECT_STREQ(s.GetText(), "");
    s.AddHistory("first");
    s.AddHistory("second");
    s.HandleEditKey(FixedString1000::HISTORY_BACK);  // at index 0: reloads entry 0
    EXPECT_STREQ(s.GetText(), "first");
    EXPECT_EQ(s.GetCursor(), 5u);
    s.HandleEditKey(FixedString1000::HISTORY_FORWARD);
    EXPECT_STREQ(s.GetText(), "second");
    s.Assign("typed");
    s.HandleEditKey(FixedString1000::HISTORY_FORWARD);  // already at the last entry
    EXPECT_STREQ(s.GetText(), "typed");
    EXPECT_EQ(s.GetHistoryIndex(), 1u);
    s.SetHistoryIndex(2);  // one past the last, where a widget starts browsing
    s.HandleEditKey(FixedString1000::HISTORY_BACK);
    EXPECT_STREQ(s.GetText(), "second");
    s.ClearHistory();
    s.HandleEditKey(FixedString1000::HISTORY_BACK);
    EXPECT_STREQ(s.GetText(), "second");
}

}  // namespace
