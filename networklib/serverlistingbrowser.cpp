/*
 * Keeps the known server listings in one vector, found by GUID through a linear search, with
 * mListingLock held for each access. Readers receive copies, so no reference into the vector
 * outlives the lock.
 */
#include "networklib/serverlistingbrowser.h"

#include <algorithm>
#include <mutex>

void cServerListingBrowser::OnListingsUpdated(const cServerListing& listing, bool forced) {
    std::lock_guard<Mutex> lock(mListingLock);
    auto same = std::find_if(mListings.begin(), mListings.end(),
                             [&](const cServerListing& l) { return l.guid == listing.guid; });
    // Updating in place keeps the listing's position in the list, and a GUID is never entered
    // twice.
    if (same != mListings.end())
        same->Assign(listing);
    else
        mListings.push_back(listing);
}

void cServerListingBrowser::UpdateLANPings(const RakNet::RakNetGUID& guid, int32_t ping) {
    std::lock_guard<Mutex> lock(mListingLock);
    // A ping for a GUID not yet listed is dropped, not remembered.
    for (cServerListing& listing : mListings)
        if (listing.guid == guid) listing.ping = ping;
}

bool cServerListingBrowser::GetListings(std::vector<cServerListing>& out) const {
    std::lock_guard<Mutex> lock(mListingLock);
    out = mListings;
    return true;
}

bool cServerListingBrowser::FindListing(const RakNet::RakNetGUID& guid, cServerListing& out) const {
    std::lock_guard<Mutex> lock(mListingLock);
    for (const cServerListing& listing : mListings) {
        if (listing.guid != guid) continue;
        out = listing;
        return true;
    }
    return false;
}
