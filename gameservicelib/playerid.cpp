/*
 * Builds and compares identities as fixed-size values, and makes player records from UTF-8 names.
 * Text and number share the bytes of mData, and mType tells which is there. Both factories start
 * from a zeroed value, so unused bytes stay 0. Make converts each name to UTF-16 through CopyName,
 * which cuts it to the array's size and zero-fills the rest.
 */
#include "gameservicelib/playerid.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "systemlib/assert.h"
#include "util/stringutil.h"

namespace {

// At most MaxPlayerNameLength units, never ending in half a surrogate pair.
void CopyName(const char* utf8, char16_t (&out)[PlayerRecord::MaxPlayerNameLength + 1]) {
    const std::u16string wide = Utf8StringToWide(utf8 ? utf8 : "");
    size_t count = std::min<size_t>(wide.size(), PlayerRecord::MaxPlayerNameLength);
    // A high surrogate just before the cut has lost its partner: 30 letters and one emoji are 32
    // units, cut to 31 and then to 30.
    if (count > 0 && count < wide.size() && wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF) --count;
    std::copy_n(wide.begin(), count, out);
    std::fill(out + count, std::end(out), u'\0');
}

}  // namespace

PlayerId PlayerId::FromString(std::string_view text) {
    PlayerId id;
    id.mType = String;
    // At most 31 of the 32 bytes are written, so the last one stays 0 and ends the text.
    std::memcpy(id.mData, text.data(), std::min(text.size(), kMaxTextLength));
    return id;
}

PlayerId PlayerId::FromNumber(uint32_t number) {
    PlayerId id;
    id.mType = Number;
    std::memcpy(id.mData, &number, sizeof number);
    return id;
}

const char* PlayerId::GetString() const {
    ORVU_ASSERT_TEXT(mType == String, "String == mType");
    return mType == String ? mData : "";
}

uint32_t PlayerId::GetNumber() const {
    if (mType != Number) return 0;
    uint32_t number;
    std::memcpy(&number, mData, sizeof number);
    return number;
}

bool PlayerId::operator==(const PlayerId& other) const {
    if (mType != other.mType) return false;
    if (mType == String) return std::strncmp(mData, other.mData, kMaxTextLength) == 0;
    if (mType == Number) return GetNumber() == other.GetNumber();
    // Two None identities end here, so an empty one never matches a search.
    return false;
}

PlayerRecord PlayerRecord::Make(const PlayerId& id, const char* nicknameUtf8, const char* fullnameUtf8) {
    ORVU_ASSERT(MaxPlayerNameLength >= Util::utf8_scan_len(nicknameUtf8));
    ORVU_ASSERT(MaxPlayerNameLength >= Util::utf8_scan_len(fullnameUtf8));
    PlayerRecord record;
    record.mId = id;
    CopyName(nicknameUtf8, record.mNickname);
    CopyName(fullnameUtf8, record.mFullname);
    return record;
}
