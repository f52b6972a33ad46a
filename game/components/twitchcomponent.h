#pragma once
// The Twitch component (script class TwitchOptions): the scripts' access to the broadcast-streaming
// service (gamelib/broadcaststream.h); every method works on the one service, whichever entity the
// component sits on. Once attached it listens to the chat, login and chat-status events (system
// events 3, 4 and 5) of its simulation's game and hands them to the scripts. Its id is the hash
// of "Broadcasting".
//
// Payload of those events: 3 two texts (mText, mDetails) and a number (mValue); 4 a flag (mDown)
// and a number; 5 a number.
#include <cstdint>

#include "simlib/component.h"
#include "util/event.h"
#include "util/hashedstring.h"

class Simulation;

class TwitchComponent : public cComponent, public cEventListener {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Broadcasting");
    static constexpr int32_t kEventMessageReceived = 3;
    static constexpr int32_t kEventLoginAttempt = 4;
    static constexpr int32_t kEventChatStatusUpdate = 5;

    TwitchComponent() = default;
    ~TwitchComponent() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Twitch"; }
    // Subscribes to events 3, 4 and 5 of the simulation's game (nothing without an entity).
    void OnAttached() override;
    // "OnTwitchMessageReceived", "OnTwitchLoginAttempt" or "OnTwitchChatStatusUpdate" of the
    // scripts; false for every other event.
    bool HandleEvent(const cEvent& event) override;

private:
    Simulation* mSimulation = nullptr;
};
