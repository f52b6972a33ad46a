#pragma once
// The broadcast-streaming service: live streaming is not supported on this platform, so the
// game object's one instance answers as an idle service and its update does nothing. It is given
// the system-event dispatcher, on which a streaming service would post its chat and login notices.
class cEventDispatcher;

class BroadcastStream {
public:
    explicit BroadcastStream(cEventDispatcher* systemEvents) : mSystemEvents(systemEvents) {}
    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;

    void Update() {}
    cEventDispatcher* GetSystemEvents() const { return mSystemEvents; }

private:
    cEventDispatcher* mSystemEvents;
};
