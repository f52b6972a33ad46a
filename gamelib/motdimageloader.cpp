/*
 * Builds the message-of-the-day query address and carries each announced image from download to
 * loaded atlas. DownloadImage records a request and hands the HTTP client a pointer to that
 * record; OnDownloaded turns the pointer back into loader and name, and Complete writes the file,
 * reloads the atlas and calls the pending callback. The image records are shared by downloads and
 * direct loads, and each holds at most one atlas handle, which is released before another is
 * taken. An atlas manager must be set before an image can load.
 */
#include "gamelib/motdimageloader.h"

#include <cstdio>

#include "renderlib/atlasmanager.h"
#include "simlib/httpclient.h"
#include "simlib/webservices.h"
#include "systemlib/appversion.h"
#include "systemlib/fileutil.h"
#include "systemlib/datafileexists.h"
#include "systemlib/logger.h"
#include "systemlib/pathpolicy.h"
#include "systemlib/processflavour.h"
#include "systemlib/storeplatform.h"

void MOTDImageLoader::SetTarget(const std::string& target) { mTarget = target; }

std::string MOTDImageLoader::GetQueryURL() const {
    const std::string& service = GetWebServiceSettings().motdURL;
    // The dedicated server has no store user to name a platform, locale or language for.
    if (IsDedicatedServer()) return service + "/motd.json/?game=glr";
    StoreUser* user = GetStoreUser();
    std::string locale = user ? user->GetIPCountry() : std::string();
    std::string language = user ? user->GetGameLanguage() : std::string();
    // The store's language code for Korean is "koreana"; the query sends "korean".
    if (language == "koreana") language = "korean";
    return service + "/motd.json/?game=glr&platform=STEAM&locale=" + EscapeUrlQueryValue(locale) +
           "&lang=" + EscapeUrlQueryValue(language) + "&version=" + EscapeUrlQueryValue(AppVersion::GetVersion());
}

bool MOTDImageLoader::HasImage(const std::string& name) const {
    const std::string path = "images/motd_" + name + ".tex";
    // The name is not checked for being plain here, so the finished path is tested before the file
    // system is asked.
    if (!PathPolicy::IsDataPath(path)) return false;
    return DataFileExists(path.c_str());
}

MOTDImageLoader::~MOTDImageLoader() { Clear(); }

void MOTDImageLoader::SetAtlasManager(AtlasManager* atlases) {
    if (atlases == mAtlases) return;
    // Handles go back to the manager that gave them, so this must happen before mAtlases changes.
    // The image records stay, without an atlas, until they are loaded again.
    for (auto& entry : mImages) ReleaseAtlas(*entry.second);
    mAtlases = atlases;
}

MOTDImageLoader::Image& MOTDImageLoader::FindOrCreate(const std::string& name) {
    // The first use of a name makes an empty slot, filled just below. The returned reference stays
    // valid until Clear.
    std::unique_ptr<Image>& slot = mImages[name];
    if (!slot) {
        slot = std::make_unique<Image>();
        slot->name = name;
        slot->texturePath = "images/motd_" + name + ".tex";
        slot->atlasPath = "images/motd_" + name + ".xml";
    }
    return *slot;
}

void MOTDImageLoader::DownloadImage(const std::string& url, const std::string& name, std::function<void(bool)> done) {
    // The name becomes a file name in the data folder.
    if (!PathPolicy::IsPlainName(name)) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[MOTD] Refused image name %s", name.c_str());
        // A refused name reports failure through its own callback and leaves the pending download
        // and callback untouched.
        if (done) done(false);
        return;
    }
    // An earlier callback still waiting is dropped here without being called.
    mPendingCallback = std::move(done);
    Image& image = FindOrCreate(name);
    image.url = url;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[MOTD] Downloading image for %s from %s", name.c_str(), url.c_str());
    auto download = std::make_unique<Download>(Download{this, name, 0});
    Download* key = download.get();
    // Moving the unique_ptr into the map leaves the record at the same address, so key remains
    // valid as user data.
    mDownloads.emplace(key, std::move(download));
    key->request = GetHttpClient().Request(&MOTDImageLoader::OnDownloaded, key, url, std::string(), kDownloadTimeout, 0,
                                           std::string(), std::string());
    mPendingDownload = key->request;
}

void MOTDImageLoader::OnDownloaded(const std::string& body, bool succeeded, int32_t status, void* userData) {
    Download* download = static_cast<Download*>(userData);
    MOTDImageLoader* loader = download->loader;
    auto owned = loader->mDownloads.find(download);
    if (owned == loader->mDownloads.end()) return;
    // Copied out first, because the erase destroys the record that holds the name.
    const std::string name = download->name;
    loader->mDownloads.erase(owned);
    loader->Complete(loader->FindOrCreate(name), body, succeeded, status);
}

void MOTDImageLoader::Complete(Image& image, const std::string& body, bool succeeded, int32_t status) {
    const std::string file = mImageFolder + "motd_" + image.name + ".tex";
    bool result = false;
    // Both tests are needed: a 404 answer can arrive intact and still carry no image.
    if (!succeeded || status != 200) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "[MOTD] MOTDImageLoader: Failed to download image: %s from %s responce code: %d", image.name.c_str(),
            image.url.c_str(), status);
    } else if (!FileUtil::MakeDirectoryTree(mImageFolder)) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[MOTD] MOTDImageLoader: Failed to write to folder: %s",
            mImageFolder.c_str());
    } else {
        // Written next to the old file and moved over it, so a failed write keeps the old picture.
        const std::string partial = file + ".part";
        bool written = false;
        if (FILE* out = FileUtil::OpenFile(partial, "wb")) {
            written = std::fwrite(body.data(), 1, body.size(), out) == body.size();
            // fclose stands first so that the file is closed even after a short write. Its result
            // counts too, since buffered data may fail to reach the disk only then.
            written = std::fclose(out) == 0 && written;
        }
        written = written && std::rename(FileUtil::ToDiskPath(partial).c_str(), FileUtil::ToDiskPath(file).c_str()) == 0;
        if (!written) std::remove(FileUtil::ToDiskPath(partial).c_str());
        // The old handle is given back whether or not the write worked, so Load never overwrites
        // one still held.
        ReleaseAtlas(image);
        // Load looks for the texture through the data file system, so a written file counts as
        // success only if it is found there and its atlas loads.
        result = written && Load(image);
        if (result) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[MOTD] MOTDImageLoader: Downloaded image: %s", file.c_str());
        } else {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[MOTD] MOTDImageLoader: Failed to load downloaded image: %s",
                file.c_str());
        }
    }
    // Taken out and cleared before the call, so a callback that starts another download does not
    // have its new pending state wiped. Failures come through here as well.
    std::function<void(bool)> callback = std::move(mPendingCallback);
    mPendingCallback = nullptr;
    mPendingDownload = 0;
    if (callback) callback(result);
}

bool MOTDImageLoader::LoadImageNamed(const std::string& name) {
    if (!PathPolicy::IsPlainName(name)) return false;
    Image& image = FindOrCreate(name);
    ReleaseAtlas(image);
    return Load(image);
}

bool MOTDImageLoader::Load(Image& image) {
    if (!DataFileExists(image.texturePath.c_str()) || !mAtlases) return false;
    image.atlas = mAtlases->Load(image.atlasPath.c_str(), false, false);
    return image.atlas != INVALID_RESOURCE_HANDLE;
}

void MOTDImageLoader::ReleaseAtlas(Image& image) {
    // With no manager set, the handle is only forgotten.
    if (image.atlas != INVALID_RESOURCE_HANDLE && mAtlases) mAtlases->Release(image.atlas);
    image.atlas = INVALID_RESOURCE_HANDLE;
}

ResourceHandle MOTDImageLoader::GetAtlasHandle(const std::string& name) const {
    // Looks the name up without FindOrCreate, so asking about an unknown image adds no record.
    auto found = mImages.find(name);
    return found == mImages.end() ? INVALID_RESOURCE_HANDLE : found->second->atlas;
}

void MOTDImageLoader::Clear() {
    // Every download still out, the replaced ones too: their completions name records that go now.
    for (auto& entry : mDownloads) GetHttpClient().CancelRequest(entry.second->request);
    mDownloads.clear();
    mPendingDownload = 0;
    mPendingCallback = nullptr;
    // The atlases are released while the records still hold their handles; clearing the map first
    // would lose them.
    for (auto& entry : mImages) ReleaseAtlas(*entry.second);
    mImages.clear();
}

MOTDImageLoader& GetMOTDImageLoader() {
    static MOTDImageLoader loader;
    return loader;
}

std::string EscapeUrlQueryValue(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Read as unsigned, so bytes above 127 do not turn negative and index outside kHex below.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits come first, then the low four: a space, 0x20, becomes "%20", and
            // a two-byte UTF-8 character becomes two such groups.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
