/*
 * Keeps a list of the cluster's users and replicates it. On the sending side Prepare() merges the
 * shard manager's user table into mRecords and notes the changed indices and removed ids,
 * Serialize() writes from those, and ClearDirty() ends the tick so that Prepare() can act again.
 * On the receiving side Deserialize() updates, appends and removes records directly from the
 * stream.
 */
#include "game/components/shardclientcomponent.h"

#include <algorithm>

#include "game/components/networkcomponent.h"
#include "game/components/shardmanagerof.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

ShardClientComponent::~ShardClientComponent() {
    // Unregisters only if this component is still the registered one; another may have taken its
    // place since.
    if (mShards && mShards->GetPlayerListObject() == this) mShards->SetPlayerListObject(nullptr);
}

void ShardClientComponent::OnAttached() {
    mShards = ShardManagerOf(*this);
    if (mShards) mShards->SetPlayerListObject(this);
}

const cPlayerListingData* ShardClientComponent::FindListing(const std::string& userId) const {
    const auto found = std::find_if(mRecords.begin(), mRecords.end(),
                                    [&](const cPlayerListingData& record) { return record.GetUserId() == userId; });
    return found == mRecords.end() ? nullptr : &*found;
}

std::vector<const cPlayerListingData*> ShardClientComponent::GetListings() const {
    // These pointers lead into mRecords, so adding or removing a record can invalidate them.
    std::vector<const cPlayerListingData*> listings;
    listings.reserve(mRecords.size());
    for (const cPlayerListingData& record : mRecords) listings.push_back(&record);
    return listings;
}

cPlayerListingData* ShardClientComponent::FindRecord(const std::string& userId, size_t hint) {
    // The user table keeps its order between ticks, so the record is usually where the last
    // one ended.
    if (hint < mRecords.size() && mRecords[hint].GetUserId() == userId) return &mRecords[hint];
    return const_cast<cPlayerListingData*>(FindListing(userId));
}

void ShardClientComponent::RemoveRecords(const std::string& userId) {
    std::erase_if(mRecords, [&](const cPlayerListingData& record) { return record.GetUserId() == userId; });
}

void ShardClientComponent::Prepare() {
    // Repeated Serialize() calls within a tick share one set of changes; ClearDirty() resets the
    // flag.
    if (mPrepared) return;
    mPrepared = true;
    if (!mDirty || !mShards) return;
    mDirty = false;
    const cShardManager::UserRecordMap& users = mShards->GetUserRecords();
    const auto gone = [&](const std::string& userId) { return users.find(userId) == users.end(); };

    // Ids sent as removed are those of records whose user left the table.
    std::erase_if(mRemoved, [&](const std::string& userId) { return !gone(userId); });
    // The same pass erases these records below, so a later pass cannot list their ids a second
    // time.
    for (const cPlayerListingData& record : mRecords)
        if (gone(record.GetUserId())) mRemoved.push_back(record.GetUserId());

    size_t hint = 0;
    for (const auto& [userId, user] : users) {
        cPlayerListingData* record = FindRecord(userId, hint);
        if (!record) record = &mRecords.emplace_back(userId);
        // The hint is an index because emplace_back may move the records. With records A, B, C and
        // a table of A, X, B, C, A gives hint 1, X is appended at 3 and gives hint 4, B is then
        // found by search at 1, and C is found directly at hint 2.
        hint = static_cast<size_t>(record - mRecords.data()) + 1;
        record->UpdateFrom(user.listing);
    }
    if (!mRemoved.empty())
        std::erase_if(mRecords, [&](const cPlayerListingData& record) { return gone(record.GetUserId()); });
    // A delta then writes the changed records without walking the whole cluster again.
    mChanged.clear();
    // Indices are taken only after the erase, which shifts records. If B leaves A, B, C and C has
    // changed, C moves from 2 to 1 and 1 is stored.
    for (uint32_t i = 0; i < mRecords.size(); ++i)
        if (mRecords[i].GetDirty() != 0) mChanged.push_back(i);
    // A MarkDirty() that led to no real difference ends here as clean, and no delta is sent.
    mDirty = !mChanged.empty() || !mRemoved.empty();
}

bool ShardClientComponent::Serialize(RakNet::BitStream& out, bool full) {
    Prepare();
    if (!full && !mDirty) return false;
    const RakNet::BitSize_t start = out.GetNumberOfBitsUsed();
    const auto write = [&](const cPlayerListingData& record) {
        out.Write(true);
        RakNet::RakString(record.GetUserId()).Serialize(out);
        record.SerializeAll(out, full);
    };
    if (full) {
        for (const cPlayerListingData& record : mRecords) write(record);
        return out.GetNumberOfBitsUsed() > start;
    }
    for (uint32_t index : mChanged) write(mRecords[index]);
    if (!mRemoved.empty()) {
        // This bit stands where the next record's 1 bit would be. Two changed users and one
        // removed give 1 A, 1 B, 0, then C's id.
        out.Write(false);
        for (const std::string& userId : mRemoved) RakNet::RakString(userId).Serialize(out);
    }
    return out.GetNumberOfBitsUsed() > start;
}

bool ShardClientComponent::Deserialize(RakNet::BitStream& in) {
    RakNet::RakString userId;
    while (in.GetNumberOfUnreadBits() > 0) {
        bool more = false;
        // Reading the 0 bit consumes it, so the second loop starts exactly at the first removed
        // id.
        if (!in.Read(more) || !more) break;
        if (!userId.Deserialize(in)) {
            LogComponentDeserializeError(this, "user ID");
            return false;
        }
        // A hint equal to the size is out of range, which skips the shortcut and searches the
        // whole list.
        cPlayerListingData* record = FindRecord(userId.Str(), mRecords.size());
        const bool appended = record == nullptr;
        if (appended) record = &mRecords.emplace_back(userId.Str());
        if (!record->DeserializeAll(in)) {
            // Takes back the record added for this failed read; records applied earlier from the
            // same stream stay.
            if (appended) mRecords.pop_back();
            return false;
        }
    }
    while (in.GetNumberOfUnreadBits() > 0) {
        if (!userId.Deserialize(in)) {
            LogComponentDeserializeError(this, "user ID");
            return false;
        }
        RemoveRecords(userId.Str());
    }
    return true;
}

void ShardClientComponent::ClearDirty() {
    for (cPlayerListingData& record : mRecords) record.ClearDirty();
    mRemoved.clear();
    mChanged.clear();
    mDirty = false;
    mPrepared = false;
}
