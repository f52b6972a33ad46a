// The cosmetic inventory's hot questions, each beside the plainest code that does the same core
// work: CheckOwnership and IsSkinHashValid for a client owning 3,000 types with 200 skin links,
// against one std::binary_search over the sorted owned hashes per question; FilterChatEmoji of
// a 200-byte line with 100 emoji, on a client and on a server, against one std::string::find
// pass per emoji.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/web/onlinenetwork.h"
#include "systemlib/logger.h"

namespace {

constexpr int kOwnedTypes = 3000;
constexpr int kLinks = 200;
constexpr int kQuestions = 1024;
const std::string kClient = "QU_scout";

std::string ItemName(int i) { return "item_" + std::to_string(i); }

// One client's records: kOwnedTypes types (item_0 ...), kLinks links from unowned names
// (linked_i) to owned ones, and the questions: half owned names, a quarter linked names, a
// quarter names nobody owns.
struct OwnershipWorld {
    cInventoryManager inventory;
    std::vector<std::string> names;
    std::vector<uint32_t> hashes;  // of the names
    std::vector<uint32_t> owned;   // sorted, for the baseline

    OwnershipWorld() {
        inventory.CreateClientRecords(kClient, false);
        for (int i = 0; i < kOwnedTypes; ++i) {
            inventory.AddClientItem(kClient, HashedString(ItemName(i)));
            owned.push_back(HashStringNoCase(ItemName(i)));
        }
        std::sort(owned.begin(), owned.end());
        for (int i = 0; i < kLinks; ++i) inventory.AddSkinLinkInput("linked_" + std::to_string(i), ItemName(i * 7));
        for (int q = 0; q < kQuestions; ++q) {
            const int kind = q % 4;
            names.push_back(kind < 2    ? ItemName((q * 37) % kOwnedTypes)
                            : kind == 2 ? "linked_" + std::to_string(q % kLinks)
                                        : "missing_" + std::to_string(q));
            hashes.push_back(HashStringNoCase(names.back()));
        }
    }
};

OwnershipWorld& World() {
    static OwnershipWorld world;
    return world;
}

void BM_CheckOwnership(benchmark::State& state) {
    OwnershipWorld& world = World();
    size_t q = 0;
    int owned = 0;
    for (auto _ : state) {
        owned += world.inventory.CheckOwnership(kClient, HashedString::FromHash(world.hashes[q]));
        q = (q + 1) % kQuestions;
    }
    benchmark::DoNotOptimize(owned);
}
BENCHMARK(BM_CheckOwnership);

void BM_IsSkinHashValid(benchmark::State& state) {
    OwnershipWorld& world = World();
    // Half the skin ids are the client's for the name (or through its link), half are not.
    std::vector<int64_t> ids;
    for (int q = 0; q < kQuestions; ++q) {
        const uint32_t id = cInventoryManager::HashItemForUser(world.names[q], kClient);
        ids.push_back(q % 2 ? id : id ^ 1);
    }
    size_t q = 0;
    int valid = 0;
    for (auto _ : state) {
        valid += world.inventory.IsSkinHashValid(ids[q], world.names[q].c_str(), kClient);
        q = (q + 1) % kQuestions;
    }
    benchmark::DoNotOptimize(valid);
}
BENCHMARK(BM_IsSkinHashValid);

void BM_BinarySearchBaseline(benchmark::State& state) {
    OwnershipWorld& world = World();
    size_t q = 0;
    int found = 0;
    for (auto _ : state) {
        found += std::binary_search(world.owned.begin(), world.owned.end(), world.hashes[q]);
        q = (q + 1) % kQuestions;
    }
    benchmark::DoNotOptimize(found);
}
BENCHMARK(BM_BinarySearchBaseline);

// --- The emoji filter ---------------------------------------------------------------------------

constexpr int kEmoji = 100;

// The local player owns every other emoji's item among kOwnedTypes items; the line holds two
// owned tokens among ordinary words.
struct EmojiWorld {
    cInventoryManager inventory;
    std::string line;
    std::vector<std::string> needles;  // what the filter searches for each entry, in its order

    EmojiWorld() {
        for (int i = 0; i < kOwnedTypes; ++i) {
            InventoryItem item;
            item.itemId = static_cast<uint64_t>(i + 1);
            item.itemType = HashedString(ItemName(i));
            item.context = InventoryItem::kOpened;
            inventory.AddItem(item);
        }
        for (int i = 0; i < kEmoji; ++i) {
            const std::string item = i % 2 ? "emoji_item_" + std::to_string(i) : ItemName(i * 13);
            inventory.AddEmoji(item, "emo" + std::to_string(i), "[E" + std::to_string(i) + "]");
        }
        for (const auto& [name, entry] : inventory.GetEmojiTable().GetEntries())
            needles.push_back(inventory.OwnsItem(entry.item) ? entry.token : entry.text);
        line =
            "well met, traveller :emo10: the road north is flooded again and the ferry waits till dawn; "
            "bring rope, two lanterns and something warm :emo42: we camp by the old mill tonight!";
        line.resize(200, '.');
    }
};

EmojiWorld& Emoji() {
    static EmojiWorld world;
    return world;
}

void BM_FilterChatEmoji(benchmark::State& state) {
    EmojiWorld& world = Emoji();
    const std::string sender = GetAccountClient().GetUserID();
    for (auto _ : state) {
        std::string line = world.line;
        world.inventory.FilterChatEmoji(sender, line);
        benchmark::DoNotOptimize(line.data());
    }
}
BENCHMARK(BM_FilterChatEmoji);

// The same line relayed by a server, for a client owning the same items.
void BM_FilterChatEmojiOnServer(benchmark::State& state) {
    struct ServerNetwork : OnlineNetwork {
        bool IsServer() const override { return true; }
    } server;
    InstallOnlineNetwork(&server);
    EmojiWorld& world = Emoji();
    world.inventory.CreateClientRecords(kClient, false);
    for (const InventoryItem& item : world.inventory.GetItems()) world.inventory.AddClientItem(kClient, item.itemType);
    for (auto _ : state) {
        std::string line = world.line;
        world.inventory.FilterChatEmoji(kClient, line);
        benchmark::DoNotOptimize(line.data());
    }
    InstallOnlineNetwork(nullptr);
}
BENCHMARK(BM_FilterChatEmojiOnServer);

void BM_FindPassPerEmojiBaseline(benchmark::State& state) {
    EmojiWorld& world = Emoji();
    for (auto _ : state) {
        std::string line = world.line;
        size_t found = 0;
        for (const std::string& needle : world.needles) found += line.find(needle) != std::string::npos;
        benchmark::DoNotOptimize(line.data());
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_FindPassPerEmojiBaseline);

}  // namespace
