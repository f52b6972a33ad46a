/*
 * Converts a user's platform identity between its in-memory value, text, bit stream and Lua
 * strings. The value is a kind plus a zero-padded text, with a separate number for Steam. Readers
 * check their input before they touch the members, so a failed read leaves the earlier identity in
 * place; FromLuaArg goes through FromString, and ToString and PushToLua share FormatText. Numeric
 * ids are printed anew from the parsed number, which gives equal ids equal texts, as operator==
 * needs.
 */
#include "transport/netid.h"

#include <lua.hpp>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "systemlib/logger.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"
#include "util/stringutil.h"

namespace {

// Failures are reported at the information level on the general channel, as the game expects.
#define NETID_LOG(...) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, __VA_ARGS__)

// The fallback stands for IOS, so callers pass just the three text kinds; FromString and
// Deserialize do so from their PSN, XB1 and IOS cases.
const char* PlatformName(int32_t kind) {
    switch (kind) {
        case NetID::PSN:
            return "PSN";
        case NetID::XB1:
            return "XB1";
        default:
            return "IOS";
    }
}

}  // namespace

void NetID::Clear() {
    mKind = NONE;
    std::memset(mText, 0, sizeof mText);
    mSteamID = 0;
}

NetID& NetID::Assign(const NetID& other) {
    mKind = other.mKind;
    std::memcpy(mText, other.mText, sizeof mText);
    mSteamID = other.mSteamID;
    return *this;
}

void NetID::SetText(const char* text, size_t length) {
    std::memset(mText, 0, sizeof mText);
    // At most 31 bytes are copied; the last stays zero from the memset, so mText is terminated for
    // strcmp and snprintf.
    std::memcpy(mText, text, length < kTextSize - 1 ? length : kTextSize - 1);
}

void NetID::SetSteamID(uint64_t id) {
    mKind = STEAM;
    std::memset(mText, 0, sizeof mText);
    std::snprintf(mText, sizeof mText, "%" PRIu64, id);
    mSteamID = id;
}

void NetID::SetRail(uint64_t number) {
    mKind = RAIL;
    std::memset(mText, 0, sizeof mText);
    std::snprintf(mText, sizeof mText, "%" PRIu64, number);
}

void NetID::FromSteamID(uint64_t id) {
    if (id == 0)
        Clear();
    else
        SetSteamID(id);
}

bool NetID::FromString(const char* text, size_t length) {
    // Null, empty and a lone "0" all mean no identity, and reading them succeeds; "00" goes on to
    // the number parse and fails there.
    if (!text || length == 0 || (length == 1 && text[0] == '0')) {
        Clear();
        return true;
    }
    const std::string_view whole(text, length);
    // A colon in second place settles on the prefixed form: "1:5" is refused as an unsupported
    // type, not read as Steam id 1.
    if (length >= 2 && text[1] == ':') {
        const std::string_view rest = whole.substr(2);
        // A zero byte would end the stored text early: the id would equal a different one.
        const bool sizeOk = !rest.empty() && rest.size() < kTextSize && rest.find('\0') == std::string_view::npos;
        switch (text[0]) {
            case 'I':
            case 'P':
            case 'X': {
                const Kind kind = text[0] == 'I' ? IOS : text[0] == 'P' ? PSN : XB1;
                if (!sizeOk) {
                    NETID_LOG("Error string decoding %s Net ID", PlatformName(kind));
                    return false;
                }
                mKind = kind;
                SetText(rest.data(), rest.size());
                return true;
            }
            case 'R': {
                uint64_t number = 0;
                if (!sizeOk || !ParseUInt64Prefix(rest, number) || number == 0) {
                    NETID_LOG("Error string decoding Rail Net ID");
                    return false;
                }
                // Stores the number printed anew rather than the given text, so "R:007" and "R:7"
                // become the same id.
                SetRail(number);
                return true;
            }
            default:
                NETID_LOG("Error string decoding unsupported Net ID type: '%c'", text[0]);
                return false;
        }
    }
    // Leading digits, as old permission lists with a note after the id need; no blank or sign
    // comes before them, and a number beyond 64 bits is refused rather than cut to the largest.
    uint64_t number = 0;
    if (!ParseUInt64Prefix(whole, number) || number == 0) {
        NETID_LOG("Error string decoding Steam Net ID");
        return false;
    }
    SetSteamID(number);
    return true;
}

void NetID::FormatText(char* out) const {
    const char* prefix = mKind == PSN ? "P:" : mKind == RAIL ? "R:" : mKind == XB1 ? "X:" : mKind == IOS ? "I:" : "";
    if (mKind < STEAM || mKind > IOS) {
        out[0] = '\0';
        return;
    }
    // The longest result is 2 prefix characters, 31 of text and the zero: 34 bytes, exactly
    // kTextSize + 2.
    std::snprintf(out, kTextSize + 2, "%s%s", prefix, mText);
}

std::string NetID::ToString() const {
    char text[kTextSize + 2];
    FormatText(text);
    return text;
}

void NetID::Serialize(RakNet::BitStream& out) const {
    // Three bits hold 0 to 7 and the kinds end at 5; Deserialize refuses 6 and 7.
    const auto kind = static_cast<unsigned char>(mKind & 7);
    out.WriteBits(&kind, 3);
    switch (mKind) {
        case STEAM:
            out.Write(mSteamID);
            break;
        case RAIL: {
            uint64_t number = 0;
            // Rail keeps its number as text only, so it is parsed back here; SetRail printed it
            // from a 64-bit value, so it fits.
            ParseUInt64Exact(mText, number);
            out.Write(number);
            break;
        }
        case PSN:
        case XB1:
        case IOS:
            RakNet::RakString(std::string_view(mText)).Serialize(out);
            break;
        default:
            break;
    }
}

bool NetID::Deserialize(RakNet::BitStream& in) {
    unsigned char kind = 0;
    if (!in.ReadBits(&kind, 3)) {
        NETID_LOG("Error deserializing Net ID type");
        return false;
    }
    switch (kind) {
        case NONE:
            Clear();
            return true;
        case STEAM:
        case RAIL: {
            uint64_t number = 0;
            if (!in.Read(number) || number == 0) {
                NETID_LOG(kind == STEAM ? "Error deserializing Steam Net ID" : "Error deserializing Rail Net ID");
                return false;
            }
            if (kind == STEAM)
                SetSteamID(number);
            else
                SetRail(number);
            return true;
        }
        case PSN:
        case XB1:
        case IOS: {
            RakNet::RakString text;
            const std::string& s = text.Str();
            // The tests run left to right, so s is looked at only after text was filled. The
            // limits match FromString's: 1 to 31 bytes without a zero byte.
            if (!text.Deserialize(in) || s.empty() || s.size() >= kTextSize || s.find('\0') != std::string::npos) {
                NETID_LOG("Error deserializing %s Net ID", PlatformName(kind));
                return false;
            }
            mKind = kind;
            SetText(s.data(), s.size());
            return true;
        }
        default:
            NETID_LOG("Error deserializing unsupported Net ID type: %i", int{kind});
            return false;
    }
}

bool NetID::FromLuaArg(lua_State* L, int index) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, index, &length);
    // length bounds the scan, and a zero byte inside the Lua string ends the id there, where
    // FromString alone would refuse it in a platform text.
    return FromString(text, strnlen(text, length));
}

void NetID::PushToLua(lua_State* L) const {
    char text[kTextSize + 2];
    FormatText(text);
    lua_pushstring(L, text);
}

bool NetID::operator==(const NetID& other) const {
    return mKind == other.mKind && std::strcmp(mText, other.mText) == 0;
}
