#pragma once
// The store's utilities as input asks them: whether the game runs on a Steam Deck, and the
// store's floating on-screen keyboard. The local stand-in reads the first from its settings file
// ([STORE] steam_deck, false without one) and has no on-screen keyboard.
#include <cstdint>

bool StoreRunsOnSteamDeck();

enum class StoreKeyboardMode : int32_t { kSingleLine = 0, kMultipleLines = 1 };
// Shows the keyboard for a text field at (x, y) of (width, height); the store's answer.
bool StoreShowFloatingKeyboard(StoreKeyboardMode mode, int32_t x, int32_t y, int32_t width, int32_t height);
bool StoreDismissFloatingKeyboard();
