#pragma once
// The account event (id 6): one handled answer of the login service, as the scripts receive it
// through OnAccountEvent(success, kind, text). The text is "Success" or the answer's error code.
#include <cstdint>
#include <string>

#include "util/event.h"

struct AccountEvent : cEvent {
    static constexpr int32_t kEventId = 6;

    AccountEvent(int32_t requestKind, bool success, const std::string& text)
        : mRequestKind(requestKind), mSuccess(success) {
        type = kEventId;
        mText = text;
    }

    int32_t mRequestKind;
    bool mSuccess;
};
