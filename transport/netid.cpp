#include "transport/netid.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "systemlib/logger.h"
#include "util/stringutil.h"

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
    std::memcpy(mText, text, length < kTextSize - 1 ? length : kTextSize - 1);
}

void NetID::SetSteamID(uint64_t id) {
    mKind = STEAM;
    std::memset(mText, 0, sizeof mText);
    std::snprintf(mText, sizeof mText, "%" PRIu64, id);
    mSteamID = id;
}

void NetID::FromSteamID(uint64_t id) {
    if (id == 0)
        Clear();
    else
        SetSteamID(id);
}

bool NetID::FromString(const char* text, size_t length) {
    if (!text || length == 0 || (length == 1 && text[0] == '0')) {
        Clear();
        return true;
    }
    const std::string whole(text, length);
    if (length >= 2 && text[1] == ':') {
        const bool sizeOk = length >= 3 && length <= 33;
        switch (text[0]) {
            case 'I':
            case 'P':
            case 'X': {
                const Kind kind = text[0] == 'I' ? IOS : text[0] == 'P' ? PSN : XB1;
                if (!sizeOk) {
                    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Error string decoding %s Net ID",
                        kind == IOS   ? "IOS"
                        : kind == PSN ? "PSN"
                                      : "XB1");
                    return false;
                }
                mKind = kind;
                SetText(text + 2, length - 2);
                return true;
            }
            case 'R': {
                const uint64_t number = sizeOk ? StringToUInt64(whole.c_str() + 2) : 0;
                if (number == 0) {
                    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Error string decoding Rail Net ID");
                    return false;
                }
                mKind = RAIL;
                std::memset(mText, 0, sizeof mText);
                std::snprintf(mText, sizeof mText, "%" PRIu64, number);
                return true;
            }
            default:
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Error string decoding unsupported Net ID type: '%c'",
                    text[0]);
                return false;
        }
    }
    const uint64_t number = StringToUInt64(whole.c_str());
    if (number == 0) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_NETWORK, "Error string decoding Steam Net ID");
        return false;
    }
    SetSteamID(number);
    return true;
}

std::string NetID::ToString() const {
    switch (mKind) {
        case STEAM:
            return mText;
        case PSN:
            return std::string("P:") + mText;
        case RAIL:
            return std::string("R:") + mText;
        case XB1:
            return std::string("X:") + mText;
        case IOS:
            return std::string("I:") + mText;
        default:
            return std::string();
    }
}

bool NetID::operator==(const NetID& other) const {
    return mKind == other.mKind && std::strcmp(mText, other.mText) == 0;
}
