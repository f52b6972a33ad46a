#pragma once
// NetID: the identity of a user across store platforms, as a value of fixed size.
// Text form: "" (none), the bare Steam id in decimal, or "P:", "R:", "X:", "I:" + the text.
// Bit-stream form: the kind in 3 bits, then the 64-bit number (Steam, Rail) or the text as a
// RakString (PSN, XB1, IOS).
//
// Every reader of an outside form (text, stream, script argument) refuses malformed input with
// a log line and false, and leaves the value as it was.
#include <cstddef>
#include <cstdint>
#include <string>

struct lua_State;
namespace RakNet {
class BitStream;
}

class NetID {
public:
    enum Kind : int32_t { NONE = 0, STEAM = 1, PSN = 2, RAIL = 3, XB1 = 4, IOS = 5 };
    static constexpr size_t kTextSize = 32;  // zero-terminated: at most 31 characters

    NetID() { Clear(); }

    void Clear();
    NetID& Assign(const NetID& other);
    void SetSteamID(uint64_t id);
    void FromSteamID(uint64_t id);
    // Parses the text form. Numbers are decimal digits only, at most 64 bits; a platform text
    // holds no zero byte.
    bool FromString(const char* text, size_t length);
    std::string ToString() const;

    void Serialize(RakNet::BitStream& out) const;
    bool Deserialize(RakNet::BitStream& in);

    // The script argument at index as a string (a number converts; anything else raises the
    // script error), up to its first zero byte, through FromString.
    bool FromLuaArg(lua_State* L, int index);
    // Pushes the text form as one string.
    void PushToLua(lua_State* L) const;

    int32_t GetKind() const { return mKind; }
    const char* GetText() const { return mText; }
    // The store platform's 64-bit user id; set only when the value became a Steam id.
    uint64_t GetSteamID() const { return mSteamID; }
    bool IsEmpty() const { return mKind == NONE; }

    // Kinds and texts compare; the Steam id does not.
    bool operator==(const NetID& other) const;
    bool operator!=(const NetID& other) const { return !(*this == other); }

private:
    void SetText(const char* text, size_t length);
    void SetRail(uint64_t number);
    // The text form into a buffer of kTextSize + 2 bytes.
    void FormatText(char* out) const;

    int32_t mKind;
    char mText[kTextSize];
    uint64_t mSteamID;
};
