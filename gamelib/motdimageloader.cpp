#include "gamelib/motdimageloader.h"

#include "systemlib/appversion.h"
#include "systemlib/datafileexists.h"
#include "systemlib/logger.h"
#include "systemlib/pathpolicy.h"
#include "systemlib/processflavour.h"
#include "systemlib/storeplatform.h"

void MOTDImageLoader::SetTarget(const std::string& target) { mEndpoint = "https://" + target + kDomainSuffix; }

std::string MOTDImageLoader::GetQueryURL() const {
    // The dedicated server has no store user to name a platform, locale or language for.
    if (IsDedicatedServer()) return mEndpoint + "/motd.json/?game=glr";
    StoreUser* user = GetStoreUser();
    std::string locale = user ? user->GetIPCountry() : std::string();
    std::string language = user ? user->GetGameLanguage() : std::string();
    if (language == "koreana") language = "korean";
    return mEndpoint + "/motd.json/?game=glr&platform=STEAM&locale=" + EscapeUrlQueryValue(locale) +
           "&lang=" + EscapeUrlQueryValue(language) + "&version=" + EscapeUrlQueryValue(AppVersion::GetVersion());
}

bool MOTDImageLoader::HasImage(const std::string& name) const {
    const std::string path = "images/motd_" + name + ".tex";
    if (!PathPolicy::IsDataPath(path)) return false;
    return DataFileExists(path.c_str());
}

void MOTDImageLoader::DownloadImage(const std::string& url, const std::string& name, std::function<void(bool)> done) {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "[MOTD] no image downloads in this build: %s", name.c_str());
    if (done) done(false);
}

MOTDImageLoader& GetMOTDImageLoader() {
    static MOTDImageLoader loader;
    return loader;
}

std::string EscapeUrlQueryValue(const std::string& text) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}
