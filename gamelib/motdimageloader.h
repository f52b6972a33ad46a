#pragma once
// The message-of-the-day service: where its listing is queried, and the images it announces,
// downloaded into the data folder as "images/motd_<name>.tex" and loaded as the atlas
// "images/motd_<name>.xml" (which the data must already hold) through the game's atlas manager.
//
// One download and one script callback are pending at a time: a second download replaces both,
// and the first completion to arrive calls the pending callback and clears them. A completion
// with nothing pending still writes and loads its image but calls no one. Image names come from
// the service through the scripts: only plain names (no folders, no "..") are taken.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "simlib/motdservice.h"
#include "util/resourcemanager.h"

class AtlasManager;

class MOTDImageLoader : public MOTDService {
public:
    static constexpr int32_t kDownloadTimeout = 5;

    ~MOTDImageLoader() override;

    // The scripts' target text is kept as given; nothing in the engine reads it.
    void SetTarget(const std::string& target) override;
    const std::string& GetTarget() const { return mTarget; }
    // The web-service setting motdURL with the path "/motd.json/" and the query keys game,
    // platform, locale, lang and version, in that order (values escaped).
    std::string GetQueryURL() const override;
    // Whether "images/motd_" + name + ".tex" exists in the data file system.
    bool HasImage(const std::string& name) const override;
    // Queues the download; done(success) follows at the completion (HttpClient::Update). A name
    // that is not plain fails at once.
    void DownloadImage(const std::string& url, const std::string& name, std::function<void(bool)> done) override;
    // (Re)loads the name's atlas; false when its texture is not in the data or the atlas fails.
    bool LoadImageNamed(const std::string& name);
    void LoadImage(const std::string& name) override { LoadImageNamed(name); }
    // Cancels the pending download, forgets the callback without calling it and releases every image.
    void Clear();
    void CancelAll() override { Clear(); }

    // The game's atlas manager (null: images are never loaded); the game sets it and clears it
    // before the manager goes.
    void SetAtlasManager(AtlasManager* atlases);
    AtlasManager* GetAtlasManager() const { return mAtlases; }
    // Where downloads are written, "/"-terminated; "../data/images/" (the data folder's, from the
    // data folder start-up changes to) unless a test moves it.
    void SetImageFolder(const std::string& folder) { mImageFolder = folder; }
    // The atlas handle of a loaded image, else INVALID_RESOURCE_HANDLE.
    ResourceHandle GetAtlasHandle(const std::string& name) const;
    uint32_t GetPendingDownload() const { return mPendingDownload; }

private:
    struct Image {
        std::string name;
        std::string url;
        std::string texturePath;
        std::string atlasPath;
        ResourceHandle atlas = INVALID_RESOURCE_HANDLE;
    };

    // One request out; the request's user data. Owned here until it completes or is cancelled.
    struct Download {
        MOTDImageLoader* loader;
        std::string name;
        uint32_t request;
    };

    static void OnDownloaded(const std::string& body, bool succeeded, int32_t status, void* userData);
    void Complete(Image& image, const std::string& body, bool succeeded, int32_t status);
    Image& FindOrCreate(const std::string& name);
    bool Load(Image& image);
    void ReleaseAtlas(Image& image);

    std::string mTarget;
    std::string mImageFolder = "../data/images/";
    AtlasManager* mAtlases = nullptr;
    std::map<std::string, std::unique_ptr<Image>> mImages;
    std::map<Download*, std::unique_ptr<Download>> mDownloads;
    std::function<void(bool)> mPendingCallback;
    uint32_t mPendingDownload = 0;
};

// The process's loader.
MOTDImageLoader& GetMOTDImageLoader();

// The text with every byte outside the unreserved set of RFC 3986 written as %XX.
std::string EscapeUrlQueryValue(const std::string& text);
