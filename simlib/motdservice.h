#pragma once
// What the scripts ask of the message-of-the-day service: where its listing is queried, and the
// images it announces. The default is a process without one: no query address, no image present,
// every download failing at once.
#include <functional>
#include <string>

class MOTDService {
public:
    virtual ~MOTDService() = default;
    // The scripts' target text, kept by the service.
    virtual void SetTarget(const std::string& target) {}
    // The listing's address (host, path and query); empty without a service.
    virtual std::string GetQueryURL() const { return std::string(); }
    // Whether the named image is in the data file system.
    virtual bool HasImage(const std::string& name) const { return false; }
    // Downloads the image and its atlas; done(success) follows once both have arrived.
    virtual void DownloadImage(const std::string& url, const std::string& name, std::function<void(bool)> done) {
        if (done) done(false);
    }
    virtual void LoadImage(const std::string& name) {}
    // Cancels the pending download and releases the loaded images.
    virtual void CancelAll() {}
};

// Never null: the default until the program installs its loader.
MOTDService& GetMOTDService();
// Installed by the game object (or the program) at start-up; null brings the default back.
void InstallMOTDService(MOTDService* motd);
