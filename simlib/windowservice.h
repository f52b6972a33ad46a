#pragma once
// What the simulation asks of the game's window: the size of its client area, whether it has
// the input focus, and the system clipboard. The default is no window: size 0 by 0, no focus, an
// empty clipboard.
#include <cstdint>
#include <string>

class WindowService {
public:
    virtual ~WindowService() = default;
    virtual uint32_t GetClientWidth() const { return 0; }
    virtual uint32_t GetClientHeight() const { return 0; }
    virtual bool HasFocus() const { return false; }
    // The text on the system clipboard; empty when there is none.
    virtual std::string GetClipboardText() { return std::string(); }
};
