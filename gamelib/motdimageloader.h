#pragma once
// The message-of-the-day service: where its listing is queried, and the images it announces,
// downloaded into the data file system as "images/motd_<name>.tex" with their ".xml" atlas.
// This build has no image download: a download ends at once as failed.
#include <functional>
#include <string>

#include "simlib/motdservice.h"

class MOTDImageLoader : public MOTDService {
public:
    // The host is "https://" + target + this suffix.
    static constexpr const char* kDomainSuffix = ".gloamreach.net";

    void SetTarget(const std::string& target) override;
    const std::string& GetEndpoint() const { return mEndpoint; }
    // The endpoint with the path "/motd.json/" and the query keys game, platform, locale, lang
    // and version, in that order (values escaped).
    std::string GetQueryURL() const override;
    // Whether "images/motd_" + name + ".tex" exists in the data file system.
    bool HasImage(const std::string& name) const override;
    // Downloads the image and its atlas; done(success) follows once both have arrived.
    void DownloadImage(const std::string& url, const std::string& name, std::function<void(bool)> done) override;

private:
    std::string mEndpoint;
};

// The process's loader.
MOTDImageLoader& GetMOTDImageLoader();

// The text with every byte outside the unreserved set of RFC 3986 written as %XX.
std::string EscapeUrlQueryValue(const std::string& text);
