#pragma once
// The broadcast-streaming service: live streaming is not supported on this platform, so the
// game object's one instance answers as an idle service and its update, last in every game
// update, does nothing.
class BroadcastStream {
public:
    BroadcastStream() = default;
    BroadcastStream(const BroadcastStream&) = delete;
    BroadcastStream& operator=(const BroadcastStream&) = delete;

    void Update() {}
};
