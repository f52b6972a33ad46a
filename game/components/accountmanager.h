#pragma once
// The AccountManager component: the front end's access to the player's account; its methods come
// with the account client.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class AccountManager : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("AccountManager");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "AccountManager"; }
};
