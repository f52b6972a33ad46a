// The cosmetic inventory on the wire: the client's proof of its items in the connection
// handshake, the items it gains during play, and the host's compact copy of a player's checked
// inventory for the next world of the cluster. Counts use the bit stream's integer-range form;
// the readers read a count's full field width so that an oversized count is logged before the
// inventory is refused.
#include <algorithm>
#include <bit>

#include "networklib/messages/gamemessageids.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/web/onlinenetwork.h"
#include "systemlib/logtext.h"
#include "transport/bitstream.h"

namespace {

// Every value the field of a limit's width can carry: reading with it lets the reader tell an
// oversized count from a cut-off stream.
template <class T>
constexpr T FieldMaximum(T limit) {
    // bit_width counts the bits the limit needs, and the result is the largest number those bits
    // can hold. A limit of 1000 needs 10 bits and gives 1023, so a count from 1001 to 1023 is read
    // as it stands and can then be compared with the real limit. The shift is done in 64 bits so
    // that a limit filling a narrower type does not overflow: 65535 gives 65535.
    return static_cast<T>((uint64_t{1} << std::bit_width(static_cast<uint64_t>(limit))) - 1);
}

// True means only that a count could be read, not that it is within the limit: the callers pass it
// to CountTooLarge before they size or read anything by it.
bool ReadCount(RakNet::BitStream& in, uint16_t& count) {
    return in.ReadBitsFromIntegerRange<uint16_t>(count, 0, FieldMaximum(cInventoryManager::kMaxSerializedItems));
}

// Works like ReadCount with the narrower vanity field, so VanityTooLarge has to follow.
bool ReadVanityCount(RakNet::BitStream& in, uint8_t& count) {
    return in.ReadBitsFromIntegerRange<uint8_t>(count, 0, FieldMaximum(cInventoryManager::kMaxSerializedVanity));
}

// The count must already be within the limit, which is why the callers truncate first. Padding
// follows only a non-zero count and the readers skip it under the same condition. If one side
// changed alone, the fields after it would be read from the wrong bit.
void WriteCount(RakNet::BitStream& out, uint16_t count) {
    out.WriteBitsFromIntegerRange<uint16_t>(count, 0, cInventoryManager::kMaxSerializedItems);
    if (count != 0) out.AlignWriteToByteBoundary();
}

// The vanity section of the handshake and the migration form.
void WriteVanity(RakNet::BitStream& out, const std::vector<HashedString>& vanity) {
    size_t count = vanity.size();
    if (count > cInventoryManager::kMaxSerializedVanity) {
        INV_LOG("Exceeded maximum serializable vanity size; truncating %llu to %u.",
                static_cast<unsigned long long>(count), unsigned{cInventoryManager::kMaxSerializedVanity});
        // The first entries are kept. The list itself is not changed, only what is written of it.
        count = cInventoryManager::kMaxSerializedVanity;
    }
    out.WriteBitsFromIntegerRange<uint8_t>(static_cast<uint8_t>(count), 0, cInventoryManager::kMaxSerializedVanity);
    if (count == 0) return;
    out.AlignWriteToByteBoundary();
    // Only the 32-bit hash of an item travels; the readers turn it back into an item with
    // HashedString::FromHash.
    for (size_t i = 0; i < count; ++i) out.Write(vanity[i].GetHash());
}

// The event level: up to 255 in 8 bits, else a flag and the full 16 bits.
void WriteEventLevel(RakNet::BitStream& out, uint16_t level) {
    // A level of 200 takes the flag and 8 bits, a level of 300 the flag and 16 bits.
    const bool wide = level > 255;
    out.Write(wide);
    if (wide)
        out.Write(level);
    else
        out.WriteBitsFromIntegerRange<uint16_t>(level, 0, 255);
    // Here the padding comes after the value, so a non-zero level ends on a whole byte, while
    // after a zero level the next section starts at the very next bit. ReadEventLevel has to skip
    // by the same rule.
    if (level != 0) out.AlignWriteToByteBoundary();
}

// Mirrors WriteEventLevel. After a false result the level is not to be used;
// DeserializeShardInventory puts 0 in its place.
bool ReadEventLevel(RakNet::BitStream& in, uint16_t& level) {
    bool wide = false;
    if (!in.Read(wide)) return false;
    if (wide ? !in.Read(level) : !in.ReadBitsFromIntegerRange<uint16_t>(level, 0, 255)) return false;
    if (level != 0) in.AlignReadToByteBoundary();
    return true;
}

// True means refuse, and the log line is already written then. A count equal to the limit passes.
bool CountTooLarge(uint16_t count, const char* what) {
    if (count <= cInventoryManager::kMaxSerializedItems) return false;
    INV_LOG("Exceeded maximum deserializable %s size; %u > %u.", what, unsigned{count},
            unsigned{cInventoryManager::kMaxSerializedItems});
    return true;
}

bool VanityTooLarge(uint8_t count) {
    if (count <= cInventoryManager::kMaxSerializedVanity) return false;
    INV_LOG("Exceeded maximum deserializable vanity size; %u > %u.", unsigned{count},
            unsigned{cInventoryManager::kMaxSerializedVanity});
    return true;
}

// What a client claims of one entry: small, so that sorting thousands stays cheap.
struct Claim {
    // Which field identifies a claim depends on its state: the type for an opened entry, the id
    // for any other. An opened entry with id 0 is never claimed.
    uint64_t itemId;
    uint32_t type;
    bool opened;
};

// Copies just the fields that sorting and filtering need, leaving the entry's texts behind.
Claim ClaimOf(const InventoryItem& item) { return Claim{item.itemId, item.itemType.GetHash(), item.IsOpened()}; }

// Sorted (opened entries first, by type; then the rest by id), without duplicates, and without
// what the client must not claim: derived entries and the handshake-excluded builds, unless
// (online) the client wears one as a vanity item.
void PrepareClaims(std::vector<Claim>& claims, bool online, const std::vector<HashedString>& excluded,
                   const std::vector<HashedString>& vanity) {
    // Two plain sorts over the partitions cost less than one sort comparing both orders.
    const auto others = std::partition(claims.begin(), claims.end(), [](const Claim& claim) { return claim.opened; });
    // Each partition is sorted by the key that the duplicate check below compares, because
    // std::unique finds equal entries only when they are neighbours.
    std::sort(claims.begin(), others, [](const Claim& a, const Claim& b) { return a.type < b.type; });
    std::sort(others, claims.end(), [](const Claim& a, const Claim& b) { return a.itemId < b.itemId; });
    // Opened types 7, 3, 7 and unopened ids 20, 5, 20 come out as 3, 7, then 5, 20. An opened and
    // an unopened entry are never duplicates of each other, even with the same type.
    claims.erase(std::unique(claims.begin(), claims.end(),
                             [](const Claim& a, const Claim& b) {
                                 if (a.opened != b.opened) return false;
                                 return a.opened ? a.type == b.type : a.itemId == b.itemId;
                             }),
                 claims.end());
    auto listed = [](const std::vector<HashedString>& list, uint32_t type) {
        return std::any_of(list.begin(), list.end(), [type](HashedString held) { return held.GetHash() == type; });
    };
    std::erase_if(claims, [&](const Claim& claim) {
        // Unopened entries stay even when their type is on the excluded list.
        if (!claim.opened) return false;
        if (claim.itemId == 0) return true;
        // An excluded type that is also worn is kept online and dropped offline. Types on no
        // excluded list stay in both modes.
        return !excluded.empty() && listed(excluded, claim.type) && !(online && listed(vanity, claim.type));
    });
}

// Expects the order made by PrepareClaims: the cut starts with the unopened entries of the highest
// ids, and opened ones are lost only when they exceed the limit by themselves.
void TruncateToLimit(std::vector<Claim>& claims, const char* what) {
    if (claims.size() <= cInventoryManager::kMaxSerializedItems) return;
    INV_LOG("Exceeded maximum serializable %s size; truncating %llu to %u.", what,
            static_cast<unsigned long long>(claims.size()), unsigned{cInventoryManager::kMaxSerializedItems});
    claims.resize(cInventoryManager::kMaxSerializedItems);
}

}  // namespace

// Writes the mode flag, the item claims and the vanity section, in the order in which
// ReadHandshakeClaims takes them. The held inventory is not changed: sorting, filtering and
// truncating work on the copied claims.
void cInventoryManager::SerializeHandshakeInventory(RakNet::BitStream& out) const {
    const bool online = GetOnlineNetwork().IsOnlineMode();
    // The flag goes first because it decides whether the entries are 64-bit ids or 32-bit types. A
    // reader running in the other mode refuses the stream on it.
    out.Write(online);
    std::vector<Claim> claims;
    claims.reserve(mItems.size());
    // Offline the unopened entries stay behind; online they are claimed by their id.
    for (const InventoryItem& item : mItems)
        if (online || item.IsOpened()) claims.push_back(ClaimOf(item));
    PrepareClaims(claims, online, mSkins.GetHandshakeExcluded(), mVanityItems);
    TruncateToLimit(claims, "inventory");
    // The cast loses nothing, as the size has just been brought within the limit.
    WriteCount(out, static_cast<uint16_t>(claims.size()));
    for (const Claim& claim : claims) {
        if (online)
            out.Write(claim.itemId);
        else
            out.Write(claim.type);
    }
    WriteVanity(out, mVanityItems);
}

// Fills either itemIds or itemTypes, depending on the mode, and the vanity list. After a false
// result the claims may be partly filled, so the caller must drop them.
bool cInventoryManager::ReadHandshakeClaims(RakNet::BitStream& in, bool online, HandshakeClaims& claims) {
    claims.itemIds.clear();
    claims.itemTypes.clear();
    claims.vanity.clear();
    bool claimedOnline = false;
    if (!in.Read(claimedOnline) || claimedOnline != online) return false;

    uint16_t count = 0;
    if (!ReadCount(in, count) || CountTooLarge(count, "inventory")) return false;
    if (count != 0) {
        in.AlignReadToByteBoundary();
        // Checked before sizing anything: a cut-off stream claims nothing.
        if (in.GetNumberOfUnreadBits() < uint64_t{count} * (online ? 64 : 32)) return false;
        // Ten claims need 640 unread bits online and 320 offline. That has been checked for the
        // whole block, so the single reads below are not tested again.
        if (online) {
            claims.itemIds.resize(count);
            for (uint64_t& id : claims.itemIds) in.Read(id);
        } else {
            claims.itemTypes.resize(count);
            for (HashedString& type : claims.itemTypes) {
                uint32_t hash = 0;
                in.Read(hash);
                type = HashedString::FromHash(hash);
            }
        }
    }

    uint8_t vanityCount = 0;
    if (!ReadVanityCount(in, vanityCount) || VanityTooLarge(vanityCount)) return false;
    if (vanityCount == 0) return true;
    in.AlignReadToByteBoundary();
    // Here each read is tested by itself. The size is bounded by the vanity limit before the list
    // is allocated, so a short stream costs little.
    claims.vanity.resize(vanityCount);
    for (HashedString& item : claims.vanity) {
        uint32_t hash = 0;
        if (!in.Read(hash)) return false;
        item = HashedString::FromHash(hash);
    }
    return true;
}

// True means that the claims were taken in, ignored as a repeat, or empty; it does not say that
// the items were accepted. Online that is decided later, when the answer reaches
// AdmitValidatedClient.
bool cInventoryManager::DeserializeInventory(const std::string& userId, RakNet::BitStream& in) {
    ClientRecord* record = FindClient(userId);
    if (in.GetNumberOfUnreadBits() == 0) {
        // Nothing claimed: an empty inventory.
        if (record) {
            record->items.Clear();
            record->vanity.clear();
        }
        if (ItemDropManager* drops = ItemDropManager::Get()) drops->ClearGifts(userId);
        // With nothing to validate there is no later answer to wait for, so the connection is
        // completed right here.
        GetOnlineNetwork().CompleteClientConnection(userId);
        return true;
    }
    const bool online = GetOnlineNetwork().IsOnlineMode();
    HandshakeClaims claims;
    if (!ReadHandshakeClaims(in, online, claims)) return false;
    // A join's claims are asked about once at a time: a repeat meanwhile changes nothing.
    if (online && mClientValidations.IsInFlight(userId)) {
        INV_WARN("[Warning] Ignoring repeated inventory claims of %s", LogText(userId).c_str());
        return true;
    }
    // Vanity items are stored in the client's record, so claiming some without having a record
    // refuses the handshake. Item claims alone do not need the record at this point.
    if (!claims.vanity.empty()) {
        if (!record) return false;
        // Offline nobody vouches for the vanity items: they are checked with the rest.
        if (!online) claims.itemTypes.insert(claims.itemTypes.end(), claims.vanity.begin(), claims.vanity.end());
    }
    // This has to come after the offline copy into itemTypes, since the move empties the claimed
    // list. An empty claim replaces the stored list too, so vanity items of an earlier handshake
    // do not linger.
    if (record) record->vanity = std::move(claims.vanity);

    if (online)
        ValidateClientItems(
            userId, claims.itemIds,
            [this](const WebAnswer& answer, const std::string& user) { AdmitValidatedClient(answer, user); }, true);
    else
        ValidateItemsOffline(userId, claims.itemTypes);
    return true;
}

// --- Appended items ----------------------------------------------------------------------------------

void cInventoryManager::SendAppendedInventory(const std::vector<InventoryItem>& appended) {
    OnlineNetwork& network = GetOnlineNetwork();
    // On the server no message is sent: the opened types go straight into the local player's own
    // record, and the derived items are rebuilt from it. Unopened entries are not added to the
    // record.
    if (network.IsServer()) {
        // The host playing is its own judge: its items are its own item service's answer.
        const std::string own = network.GetLocalUserID();
        if (ClientRecord* record = FindClient(own)) {
            std::vector<uint32_t> opened;
            for (const InventoryItem& item : appended)
                if (item.IsOpened()) opened.push_back(item.itemType.GetHash());
            record->items.InsertAll(opened);
            RebuildClientDerivedItems(own);
        }
        if (!appended.empty()) OnInventoryAppendedNotified(true);
        return;
    }
    RakNet::BitStream message;
    message.Write(static_cast<uint8_t>(ID_GLR_APPEND_CLIENT_INVENTORY));
    // Stays false both when there is nothing to send and when sending fails.
    bool sent = false;
    if (SerializeAppendItems(appended, message)) {
        sent = network.SendToHost(message);
        if (!sent) INV_WARN("[Warning] Failed to send appended client inventory for validation");
    }
    // Without a sent message no answer will come from the host, so the listener hears of the
    // failure at once. After a successful send the outcome is left to the host's answer.
    if (!sent) OnInventoryAppendedNotified(false);
}

// Writes the count and the ids that DeserializeAppendItems reads. On false nothing has been
// written to the stream, and the caller must not send it.
bool cInventoryManager::SerializeAppendItems(const std::vector<InventoryItem>& appended, RakNet::BitStream& out) const {
    if (!GetOnlineNetwork().IsOnlineMode()) {
        INV_WARN("[Warning] Not sending appended inventory items in offline mode");
        return false;
    }
    std::vector<Claim> claims;
    claims.reserve(appended.size());
    for (const InventoryItem& item : appended) claims.push_back(ClaimOf(item));
    PrepareClaims(claims, true, mSkins.GetHandshakeExcluded(), mVanityItems);
    TruncateToLimit(claims, "append inventory");
    // Can happen with a non-empty input, for example when the appended entries were derived ones
    // that PrepareClaims removed. The receiving side treats a zero count as a failure.
    if (claims.empty()) return false;
    WriteCount(out, static_cast<uint16_t>(claims.size()));
    for (const Claim& claim : claims) out.Write(claim.itemId);
    return true;
}

// Every way out either answers the client at once or leaves the answer to the validation callback.
// A new early return must keep this up, as the client would otherwise wait for nothing.
void cInventoryManager::DeserializeAppendItems(const std::string& userId, RakNet::BitStream& in) {
    if (!GetOnlineNetwork().IsOnlineMode()) {
        INV_WARN("[Warning] Ignoring appended inventory item claims in offline mode");
        NotifyInventoryAppended(userId, false);
        return;
    }
    if (in.GetNumberOfUnreadBits() == 0) {
        INV_WARN("[Warning] cInventoryManager::DeserializeAppendItems, no unread bits in bitstream");
        NotifyInventoryAppended(userId, false);
        return;
    }
    uint16_t count = 0;
    if (!ReadCount(in, count) || count == 0) {
        INV_WARN("[Warning] cInventoryManager::DeserializeAppendItems, ReadBitsFromIntegerRange failed, or no "
                 "item_count");
        NotifyInventoryAppended(userId, false);
        return;
    }
    if (CountTooLarge(count, "append inventory")) {
        // The client waits for an answer to its barter or purchase.
        NotifyInventoryAppended(userId, false);
        return;
    }
    in.AlignReadToByteBoundary();
    // Three ids need 192 unread bits. Checking the whole block before the vector is allocated
    // keeps a large count in a short message from costing memory.
    if (in.GetNumberOfUnreadBits() < uint64_t{count} * 64) {
        INV_WARN("[Warning] cInventoryManager::DeserializeAppendItems, failed to deserialize item_id");
        NotifyInventoryAppended(userId, false);
        return;
    }
    std::vector<uint64_t> ids(count);
    for (uint64_t& id : ids) in.Read(id);
    // The answer runs through ProcessItemList with appending set, so the client's earlier items
    // and gifts remain and the new ones join them. The callback does not run when nothing was
    // asked, hence the separate answer below.
    const bool asked = ValidateClientItems(
        userId, ids,
        [this](const WebAnswer& answer, const std::string& user) {
            NotifyInventoryAppended(user, ProcessItemList(answer.body, answer.succeeded, answer.status, &user, true));
        },
        false);
    // The client waits for an answer to its barter or purchase.
    if (!asked) NotifyInventoryAppended(userId, false);
}

// Success is the message id alone; a failure adds a single true bit. ReadInventoryAppendedResult
// relies on this form.
void cInventoryManager::NotifyInventoryAppended(const std::string& userId, bool success) {
    RakNet::BitStream message;
    message.Write(static_cast<uint8_t>(ID_GLR_NOTIFY_INVENTORY_APPENDED));
    if (!success) message.Write(true);
    switch (GetOnlineNetwork().SendToClient(userId, message)) {
        case OnlineNetwork::ClientSend::kNoClient:
            INV_WARN("[Warning] Failed to notify inventory appended for missing client %s", userId.c_str());
            break;
        case OnlineNetwork::ClientSend::kRefused:
            INV_WARN("[Warning] Failed to notify client inventory appended");
            break;
        case OnlineNetwork::ClientSend::kSent:
            break;
    }
}

void cInventoryManager::OnInventoryAppendedNotified(bool success) {
    if (mAppendedListener) mAppendedListener(success);
}

// A missing bit means success, so the failed read is the normal good case here. False comes back
// only for a bit that is present and set.
bool cInventoryManager::ReadInventoryAppendedResult(RakNet::BitStream& in) {
    bool failed = false;
    return !in.Read(failed) || !failed;
}

// --- Between the worlds of a cluster ---------------------------------------------------------------

void cInventoryManager::SerializeInventory(const std::string& userId, RakNet::BitStream& out) const {
    // Writes items, event level, vanity items and gifts in that order and then cuts off the empty
    // sections at the tail. With only an event level set, the zero item count and the level
    // remain. With nothing set, the stream goes back to where it started.
    const size_t start = out.GetWriteOffset();
    // The stream ends after the last section that is not empty.
    size_t end = start;
    const ClientRecord* record = FindClient(userId);

    size_t count = record ? record->items.Size() : 0;
    if (count > kMaxSerializedItems) {
        INV_LOG("Exceeded maximum serializable inventory size; truncating %llu to %u.",
                static_cast<unsigned long long>(count), unsigned{kMaxSerializedItems});
        count = kMaxSerializedItems;
    }
    // Empty sections are still written at first, because a later non-empty one needs them in front
    // of it to be found.
    WriteCount(out, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) out.Write(record->items.Types()[i]);
    // From here on the end mark moves only past sections with content.
    if (count != 0) end = out.GetWriteOffset();

    uint16_t level = 0;
    GetOnlineNetwork().GetClientEventLevel(userId, level);
    WriteEventLevel(out, level);
    if (level != 0) end = out.GetWriteOffset();

    static const std::vector<HashedString> kNone;
    const std::vector<HashedString>& vanity = record ? record->vanity : kNone;
    WriteVanity(out, vanity);
    if (!vanity.empty()) end = out.GetWriteOffset();

    size_t giftsEnd = 0;
    if (const ItemDropManager* drops = ItemDropManager::Get()) {
        drops->SerializeGifts(userId, out, giftsEnd);
    } else {
        out.WriteBitsFromIntegerRange<uint8_t>(0, 0, ItemDropManager::kMaxSerializedGifts);
    }
    end = std::max(end, giftsEnd);
    // Moving the write offset back drops the trailing empty sections. DeserializeShardInventory
    // takes a stream that has run out as empty values for the rest.
    out.SetWriteOffset(static_cast<RakNet::BitSize_t>(end));
}

// Replaces the player's record with the copy from another world. Each section is read only while
// bits are left, and the first failure stops the reading of the later ones. The order must match
// SerializeInventory.
bool cInventoryManager::DeserializeShardInventory(const std::string& userId, RakNet::BitStream& in) {
    OnlineNetwork& network = GetOnlineNetwork();
    ItemDropManager* drops = ItemDropManager::Get();
    auto clearGifts = [&] {
        if (drops) drops->ClearGifts(userId);
    };
    ClientRecord* record = FindClient(userId);
    if (!record) {
        // Without a record there is nowhere to put the items, so the rest of the player's state is
        // reset as well and the stream is left unread.
        network.SetClientEventLevel(userId, 0);
        clearGifts();
        return false;
    }

    bool ok = true;
    record->items.Clear();
    if (in.GetNumberOfUnreadBits() != 0) {
        uint16_t count = 0;
        ok = ReadCount(in, count) && !CountTooLarge(count, "inventory");
        if (ok && count != 0) {
            in.AlignReadToByteBoundary();
            std::vector<uint32_t> types(count);
            // After one failed read the loop goes on without touching the stream, and the partly
            // filled list is not inserted.
            for (uint32_t& type : types) ok = ok && in.Read(type);
            if (ok) record->items.InsertAll(types);
        }
    }

    uint16_t level = 0;
    if (ok && in.GetNumberOfUnreadBits() != 0) ok = ReadEventLevel(in, level);
    // Set in every case, so that a level from before does not survive a stream that has none.
    network.SetClientEventLevel(userId, ok ? level : 0);

    uint8_t vanityCount = 0;
    if (ok && in.GetNumberOfUnreadBits() != 0) ok = ReadVanityCount(in, vanityCount) && !VanityTooLarge(vanityCount);
    // Cleared before the outcome is looked at, so a stream without vanity items empties the old
    // list too.
    record->vanity.clear();
    if (ok && vanityCount != 0) {
        in.AlignReadToByteBoundary();
        record->vanity.resize(vanityCount);
        for (HashedString& item : record->vanity) {
            uint32_t hash = 0;
            ok = ok && in.Read(hash);
            item = HashedString::FromHash(hash);
        }
        if (!ok) record->vanity.clear();
    }

    // A partly read copy is not kept: the items read so far go, and the vanity list is already
    // empty at this point.
    if (!ok) {
        record->items.Clear();
        clearGifts();
        return false;
    }
    if (drops && !drops->DeserializeGifts(userId, in)) {
        record->items.Clear();
        record->vanity.clear();
        return false;
    }
    return true;
}
