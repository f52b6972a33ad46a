#pragma once
// NetID: the identity of a user across store platforms, as a value of fixed size.
// Text form: "" (none), the bare Steam id in decimal, or "P:", "R:", "X:", "I:" + the text.
#include <cstddef>
#include <cstdint>
#include <string>

class NetID {
public:
    enum Kind : int32_t { NONE = 0, STEAM = 1, PSN = 2, RAIL = 3, XB1 = 4, IOS = 5 };
    static constexpr size_t kTextSize = 32;  // zero-terminated: at most 31 characters

    NetID() { Clear(); }

    void Clear();
    NetID& Assign(const NetID& other);
    void SetSteamID(uint64_t id);
    void FromSteamID(uint64_t id);
    // Parses the text form; on failure logs why, returns false and leaves the value unchanged.
    bool FromString(const char* text, size_t length);
    std::string ToString() const;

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

    int32_t mKind;
    char mText[kTextSize];
    uint64_t mSteamID;
};
