#pragma once
// The application's handle on the store's cloud saves: made first at start-up and deleted last.
// It starts the cloud saves once the distribution platform runs and hears when the user storage
// folders exist. This platform keeps cloud saves in a local folder (platform/store/cloudsaves.h)
// that needs neither step, so both do nothing.
class CloudSavesFacade {
public:
    CloudSavesFacade() = default;
    virtual ~CloudSavesFacade() = default;
    CloudSavesFacade(const CloudSavesFacade&) = delete;
    CloudSavesFacade& operator=(const CloudSavesFacade&) = delete;

    // After the distribution platform has started.
    virtual void Initialize() {}
    // Once the user storage folders exist.
    virtual void OnUserStorageReady() {}
};

// The application's facade; null before it is made and after it is deleted.
CloudSavesFacade* GetCloudSavesFacade();
void SetCloudSavesFacade(CloudSavesFacade* facade);
