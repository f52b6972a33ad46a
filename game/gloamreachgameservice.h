#pragma once
// The scripts' TheGameService: the platform's players and their profiles. The application makes
// it after the system service, which it is given; its operations arrive with the game object's
// script set-up.
class GloamreachSystemService;

class GloamreachGameService {
public:
    explicit GloamreachGameService(GloamreachSystemService* systemService) : mSystemService(systemService) {}
    virtual ~GloamreachGameService() = default;
    GloamreachGameService(const GloamreachGameService&) = delete;
    GloamreachGameService& operator=(const GloamreachGameService&) = delete;

    GloamreachSystemService* GetSystemService() const { return mSystemService; }

private:
    GloamreachSystemService* mSystemService;
};
