#pragma once
// FixedString1000: the editing state of a one-line text entry field: up to 999 bytes of UTF-8
// text, a cursor that moves over whole characters, insert or overwrite mode and a history of
// earlier entries. The text-edit widget turns key presses into the commands below.
#include <cstdint>
#include <string>
#include <vector>

class FixedString1000 {
public:
    static constexpr uint32_t kCapacity = 1000;
    static constexpr uint32_t kMaxLength = kCapacity - 1;

    enum EditKey : uint32_t {
        HISTORY_BACK = 0,
        HISTORY_FORWARD = 1,
        CURSOR_LEFT = 2,
        CURSOR_RIGHT = 3,
        HOME = 4,
        END = 5,
        TOGGLE_MODE = 6,
        DELETE_CHAR = 7,
        BACKSPACE = 8,
        WORD_LEFT = 9,
        WORD_RIGHT = 10,
    };

    FixedString1000();

    // Copies at most 999 bytes; the cursor goes to the end.
    void Assign(const char* text);
    void InsertChar(char c);
    // Limited to the text and moved back to the start of the character it falls in.
    void SetCursor(uint32_t position);
    // Any value outside 0 to 10 does nothing.
    void HandleEditKey(uint32_t command);

    // The widget decides what enters the history and where browsing starts.
    void AddHistory(const char* text) { mHistory.emplace_back(text ? text : ""); }
    void SetHistoryIndex(uint32_t index) { mHistoryIndex = index; }
    void ClearHistory();

    const char* GetText() const { return mText; }
    uint32_t GetCursor() const { return mCursor; }
    uint32_t GetLength() const { return mLength; }
    uint32_t GetHistoryIndex() const { return mHistoryIndex; }
    bool IsInsertMode() const { return mInsertMode; }
    const std::vector<std::string>& GetHistory() const { return mHistory; }

private:
    void RemoveRange(uint32_t from, uint32_t to);
    void WordLeft();
    void WordRight();
    uint32_t Prev(uint32_t pos) const;
    uint32_t Next(uint32_t pos) const;

    char mText[kCapacity];
    uint32_t mCursor = 0;
    uint32_t mLength = 0;
    uint32_t mHistoryIndex = 0;
    bool mInsertMode = true;
    std::vector<std::string> mHistory;
};
