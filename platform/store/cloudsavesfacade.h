#pragma once
// The application's handle on the store's cloud saves: made first at start-up, deleted last. It
// owns the cloud saves (platform/store/cloudsaves.h) and, once the distribution platform runs,
// installs them as the process's cloud-save service (SetCloudSaveService), through which the
// storage, the scripts and the save menus reach them.
#include <memory>

class CloudSaves;

class CloudSavesFacade {
public:
    CloudSavesFacade();
    // Uninstalls the cloud saves when they are installed, then deletes them.
    ~CloudSavesFacade();
    CloudSavesFacade(const CloudSavesFacade&) = delete;
    CloudSavesFacade& operator=(const CloudSavesFacade&) = delete;

    // After the distribution platform has started.
    void Initialize();
    CloudSaves& GetImplementation() const { return *mCloudSaves; }

private:
    std::unique_ptr<CloudSaves> mCloudSaves;
};

// The application's facade; null before it is made and after it is deleted.
CloudSavesFacade* GetCloudSavesFacade();
void SetCloudSavesFacade(CloudSavesFacade* facade);
