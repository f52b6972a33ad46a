#pragma once
// Player identities and records of the platform game service. A PlayerId is a 36-byte value:
// a type and either up to 31 characters of text or a 32-bit number. A PlayerRecord is a signed-in
// local player: the identity, nickname and full name (UTF-16, at most 31 units each) and two flags.
#include <cstddef>
#include <cstdint>
#include <string_view>

class PlayerId {
public:
    enum Type : int32_t { None = 0, String = 1, Number = 2 };
    static constexpr size_t kMaxTextLength = 31;

    // The "none" identity.
    PlayerId() = default;
    // A String identity of the text's first kMaxTextLength bytes.
    static PlayerId FromString(std::string_view text);
    static PlayerId FromNumber(uint32_t number);

    Type GetType() const { return static_cast<Type>(mType); }
    // The text of a String identity; any other type is reported ("String == mType") and reads "".
    const char* GetString() const;
    // The number of a Number identity; 0 for any other type.
    uint32_t GetNumber() const;

    // Equal types and, for String, equal first 31 characters (case-sensitive), for Number equal
    // numbers. Identities of any other type are never equal, not even to themselves.
    bool operator==(const PlayerId& other) const;

private:
    int32_t mType = None;
    char mData[kMaxTextLength + 1] = {};  // text, 0-terminated and 0-padded; or the number first
};
static_assert(sizeof(PlayerId) == 36);

struct PlayerRecord {
    static constexpr int MaxPlayerNameLength = 31;

    // Both names must hold at most MaxPlayerNameLength characters (reported otherwise and cut to
    // as many UTF-16 units).
    static PlayerRecord Make(const PlayerId& id, const char* nicknameUtf8, const char* fullnameUtf8);

    PlayerId mId;
    char16_t mNickname[MaxPlayerNameLength + 1] = {};
    char16_t mFullname[MaxPlayerNameLength + 1] = {};
    uint8_t mSignedIn = 0;
    // Set with the signed-in flag; nothing reads it on this platform.
    uint8_t mActive = 0;
};
static_assert(sizeof(PlayerRecord) == 168);
