#pragma once
// The login service client the account creates: the login service's operations that prove the
// user through the store. The store hands out an authentication ticket, which answers later
// through the store's callbacks and goes to the login service in hexadecimal. The same object
// hears the store client's requests to join a server or a friend's game and passes them to the
// network manager.
//
// The store is the signed-in user session of the local store (platform/store/storeuser.h); with
// none installed, the store's interface is unavailable and the ticket operations answer as such.
#include <array>
#include <cstdint>
#include <string>

#include "networklib/web/steamaccountcommunication.h"

class StoreUserSession;

class cSteamAccountCommunicationImp : public cSteamAccountCommunication {
public:
    static constexpr uint32_t kTicketBufferSize = 2048;

    explicit cSteamAccountCommunicationImp(AccountClient& owner);
    ~cSteamAccountCommunicationImp() override;

    std::string LoginViaSteam(const std::string& game, const std::string& descriptor, uint32_t tokenExpiry) override;
    std::string ServerLoginTokenViaSteam(const std::string& game, const std::string& descriptor) override;
    std::string RequestAuthTicket() override;
    std::string GetAuthTicketQuery() override;
    bool IsBusy() const override { return cSteamAccountCommunication::IsBusy() || mPendingStoreAction != 0; }
    std::string GetRequestPath(int32_t kind) const override;

    int32_t GetPendingStoreAction() const { return mPendingStoreAction; }
    uint32_t GetTicketHandle() const { return mTicketHandle; }

    // The ticket's hexadecimal form: two upper-case digits per byte.
    static std::string TicketText(const uint8_t* ticket, size_t size);

private:
    // The store user while it is signed in and the one this object registered with; a user
    // signed in after this object was made is registered with on first use.
    StoreUserSession* Store();
    void RegisterStoreCallbacks();
    void UnregisterStoreCallbacks();
    // Asks the store for a ticket for the pending action.
    void RequestTicket();
    void OnAuthTicketResponse(uint32_t handle, bool ok);

    StoreUserSession* mStore = nullptr;
    std::array<uint8_t, kTicketBufferSize> mTicket{};
    uint32_t mTicketHandle = 0;
    uint32_t mTicketSize = kTicketBufferSize;
    // The request kind waiting for a ticket: 0 none, 3, 11 or 14.
    int32_t mPendingStoreAction = 0;
};
