#pragma once
// The input side of SDL's events as window messages: keys, mouse moves, buttons and wheel turns,
// typed text and the request to end the program. Window events are the window's own (the window
// manager handles them); other events give nothing.
#include <cstdint>
#include <deque>

#include "platform/windowmessage.h"

union SDL_Event;

class SdlEventTranslator {
public:
    // Appends the messages of one event: none, one, or for a long typed text one per piece of at
    // most WindowMessage::kMaxTextBytes bytes, cut between characters.
    void Translate(const SDL_Event& event, std::deque<WindowMessage>& out);

private:
    // The pointer of the last mouse event: SDL's wheel events carry none of their own.
    int32_t mLastX = 0;
    int32_t mLastY = 0;
};

// Pieces of UTF-8 text of at most maxBytes bytes each, never cutting a character (a byte that
// starts no character of the text goes alone); appended to out as Text messages.
void AppendTextMessages(const char* text, uint32_t maxBytes, std::deque<WindowMessage>& out);
