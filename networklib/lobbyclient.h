#pragma once
// The lobby service as the network manager drives it. Without the web services there is no
// lobby: nothing is registered or asked.
class LobbyClient {
public:
    void Update() {}
    void RequestRegionCapabilities() {}
};
