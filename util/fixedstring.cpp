/*
 * Edits one line of text in a fixed buffer and moves the cursor by whole UTF-8 characters through
 * Prev and Next. HandleEditKey turns a command into a cursor move, a removal or a history entry
 * loaded through Assign, while typed bytes arrive one at a time through InsertChar. Each edit
 * leaves a zero byte at mText[mLength] and the cursor no further than mLength, and the other
 * methods rely on both.
 */
#include "util/fixedstring.h"

#include <cstring>

#include "util/stringutil.h"

namespace {
// Word moves treat every byte above the space as part of a word.
bool IsWordByte(char c) { return static_cast<unsigned char>(c) > 32; }
}  // namespace

FixedString1000::FixedString1000() { std::memset(mText, 0, sizeof mText); }

// A null text empties the field. The scan stops after 999 bytes, so the terminator still fits at
// index 999.
void FixedString1000::Assign(const char* text) {
    uint32_t n = 0;
    if (text) {
        while (n < kMaxLength && text[n]) ++n;
        std::memcpy(mText, text, n);
    }
    mText[n] = '\0';
    mLength = n;
    mCursor = n;
}

uint32_t FixedString1000::Prev(uint32_t pos) const {
    return static_cast<uint32_t>(Utf8PrevChar(mText, static_cast<int>(pos)));
}

uint32_t FixedString1000::Next(uint32_t pos) const {
    return static_cast<uint32_t>(Utf8NextChar(mText, static_cast<int>(pos)));
}

void FixedString1000::InsertChar(char c) {
    if (c == '\0') return;  // the text ends at its first zero byte; one inside would hide the rest
    if (c == '\t') c = ' ';
    if (mInsertMode) {
        if (mLength >= kMaxLength) return;
        // The tail moves without its terminator, which is written again below. With "ac" and the
        // cursor at 1, one byte moves and 'b' goes in between.
        std::memmove(mText + mCursor + 1, mText + mCursor, mLength - mCursor);
        mText[mCursor] = c;
        ++mCursor;
        ++mLength;
    } else {
        mText[mCursor] = c;
        if (mCursor == mLength && mLength < kMaxLength) ++mLength;
        if (mLength < kMaxLength) ++mCursor;
    }
    mText[mLength] = '\0';
}

void FixedString1000::SetCursor(uint32_t position) {
    // The byte at mLength is the terminator, not a continuation byte, so a position past the end
    // stays at the end.
    mCursor = position < mLength ? position : mLength;
    while (mCursor > 0 && (static_cast<unsigned char>(mText[mCursor]) & 0xC0) == 0x80) --mCursor;
}

// Needs from <= to <= mLength. The cursor is left alone, so a caller that removes text before it
// must move it.
void FixedString1000::RemoveRange(uint32_t from, uint32_t to) {
    std::memmove(mText + from, mText + to, mLength - to + 1);  // the terminator moves too
    mLength -= to - from;
}

void FixedString1000::WordLeft() {
    // Stepping back first lets a cursor already at the start of a word reach the word before.
    if (mCursor > 0) mCursor = Prev(mCursor);
    bool passedWord = false;
    while (mCursor > 0) {
        if (IsWordByte(mText[mCursor]))
            passedWord = true;
        else if (passedWord)
            break;
        mCursor = Prev(mCursor);
    }
    // The scan stopped on the separator before the word, so one step forward lands on its first
    // character.
    if (mCursor < mLength && !IsWordByte(mText[mCursor])) mCursor = Next(mCursor);
}

void FixedString1000::WordRight() {
    if (mCursor >= mLength) return;
    bool kind = IsWordByte(mText[mCursor]);
    // From the start of "ab cd" the first change is at the space (2) and the second at 'c' (3),
    // where the cursor stops.
    int changes = 0;
    while (mCursor < mLength) {
        mCursor = Next(mCursor);
        if (mCursor >= mLength) break;
        const bool now = IsWordByte(mText[mCursor]);
        if (now != kind) {
            ++changes;
            kind = now;
            if (now && changes >= 2) break;
        }
    }
}

void FixedString1000::HandleEditKey(uint32_t command) {
    switch (command) {
        case HISTORY_BACK:
            if (mHistory.empty()) return;
            if (mHistoryIndex > 0) --mHistoryIndex;
            // The index may lie past the end, set so by the widget or left over from a cleared
            // history; it then falls to the newest entry.
            if (mHistoryIndex >= mHistory.size()) mHistoryIndex = static_cast<uint32_t>(mHistory.size() - 1);
            Assign(mHistory[mHistoryIndex].c_str());
            return;
        case HISTORY_FORWARD:
            if (mHistory.empty() || mHistoryIndex + 1 >= mHistory.size()) return;
            ++mHistoryIndex;
            Assign(mHistory[mHistoryIndex].c_str());
            return;
        case CURSOR_LEFT:
            if (mCursor > 0) mCursor = Prev(mCursor);
            return;
        case CURSOR_RIGHT:
            if (mCursor < mLength) mCursor = Next(mCursor);
            return;
        case HOME:
            mCursor = 0;
            return;
        case END:
            mCursor = mLength;
            return;
        case TOGGLE_MODE:
            mInsertMode = !mInsertMode;
            return;
        case DELETE_CHAR:
            if (mCursor < mLength) RemoveRange(mCursor, Next(mCursor));
            return;
        case BACKSPACE:
            if (mCursor > 0) {
                const uint32_t start = Prev(mCursor);
                RemoveRange(start, mCursor);
                mCursor = start;
            }
            return;
        case WORD_LEFT:
            WordLeft();
            return;
        case WORD_RIGHT:
            WordRight();
            return;
        default:
            return;
    }
}

void FixedString1000::ClearHistory() {
    mHistory.clear();
    mHistory.shrink_to_fit();
}
