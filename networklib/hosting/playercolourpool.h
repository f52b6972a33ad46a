#pragma once
// The hosted game's player colours. The palette comes from the scripts
// (GetAvailablePlayerColours() -> colours, default colour); a user takes the first free colour,
// or the one it owned before while that one is free, and gives it back when it leaves. When the
// palette is used up every further user gets the default colour, which never enters the free
// list. Colours are 32-bit values with the bytes R, G, B, A in memory order.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct lua_State;

class cPlayerColourPool {
public:
    // Reads the palette from the scripts (none without a state).
    explicit cPlayerColourPool(lua_State* L = nullptr);
    // Directly from values: tests and callers that have the palette already.
    cPlayerColourPool(const std::vector<uint32_t>& colours, uint32_t defaultColour);

    // remember: prefer the colour this user owned before, when it is still free.
    uint32_t AcquireColour(const std::string& userId, bool remember);
    void ReleaseColour(uint32_t colour);
    // A user that arrives from another world keeps its colour when the pool knows that colour.
    void SetColourOwner(const std::string& userId, uint32_t colour);

    const std::vector<uint32_t>& GetFreeColours() const { return mFree; }
    uint32_t GetDefaultColour() const { return mDefault; }

private:
    void AddColour(uint32_t colour);

    std::map<uint32_t, std::string> mOwners;
    std::vector<uint32_t> mFree;
    uint32_t mDefault = 0;
};
