// The handshake inventory of a client holding 3,000 items (2,000 opened, 1,000 not, ids and
// types in no order): the writer (working copy, sort, duplicates, filters, bit stream) and the
// reader (checks and claims), each beside the plainest code that does the same core work: sorting
// the 3,000 ids and writing them raw, and reading them raw back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "networklib/inventory/inventorymanager.h"
#include "networklib/web/onlinenetwork.h"
#include "transport/bitstream.h"

namespace {

// Times writing and reading the handshake inventory against bare id loops over the same bit stream
// class. Each benchmark builds its own HandshakeWorld, whose fixed seed gives the inventory and
// the plain id list the same ids every time. The readers fill their stream once before the timed
// loop and then only rewind it.
constexpr int kItems = 3000;

struct OnlineHost : OnlineNetwork {
    bool IsOnlineMode() const override { return true; }
};

// Installs its own network member globally for as long as it lives, so two worlds must not
// overlap: the first one destroyed would uninstall the other's network.
struct HandshakeWorld {
    OnlineHost network;
    cInventoryManager inventory;
    std::vector<uint64_t> ids;

    HandshakeWorld() {
        InstallOnlineNetwork(&network);
        std::mt19937_64 random(72);
        for (int i = 0; i < kItems; ++i) {
            InventoryItem item;
            // Setting the lowest bit keeps ids, and the type hashes below, from being zero.
            item.itemId = random() | 1;
            item.itemType = HashedString::FromHash(static_cast<uint32_t>(random()) | 1);
            item.context = i % 3 == 0 ? InventoryItem::kUnopened : InventoryItem::kOpened;
            inventory.AddItem(item);
            ids.push_back(item.itemId);
        }
    }
    // Runs before the members are destroyed, so the installed pointer never outlives network.
    ~HandshakeWorld() { InstallOnlineNetwork(nullptr); }
};

void BM_HandshakeWrite(benchmark::State& state) {
    HandshakeWorld world;
    RakNet::BitStream out;
    for (auto _ : state) {
        out.Reset();
        world.inventory.SerializeHandshakeInventory(out);
        benchmark::DoNotOptimize(out.GetData());
    }
}
BENCHMARK(BM_HandshakeWrite);

void BM_SortAndWriteIdsBaseline(benchmark::State& state) {
    HandshakeWorld world;
    RakNet::BitStream out;
    for (auto _ : state) {
        out.Reset();
        // Sorts a fresh copy each time; sorting world.ids itself would hand every later iteration
        // already sorted input.
        std::vector<uint64_t> ids = world.ids;
        std::sort(ids.begin(), ids.end());
        out.WriteBitsFromIntegerRange<uint16_t>(static_cast<uint16_t>(ids.size()), 0, 3000);
        out.AlignWriteToByteBoundary();
        for (uint64_t id : ids) out.Write(id);
        benchmark::DoNotOptimize(out.GetData());
    }
}
BENCHMARK(BM_SortAndWriteIdsBaseline);

void BM_HandshakeRead(benchmark::State& state) {
    HandshakeWorld world;
    RakNet::BitStream written;
    world.inventory.SerializeHandshakeInventory(written);
    cInventoryManager::HandshakeClaims claims;
    for (auto _ : state) {
        // Without the rewind, the second iteration would start reading at the end of the data.
        written.ResetReadPointer();
        const bool read = cInventoryManager::ReadHandshakeClaims(written, true, claims);
        benchmark::DoNotOptimize(read);
        benchmark::DoNotOptimize(claims.itemIds.data());
    }
}
BENCHMARK(BM_HandshakeRead);

void BM_ReadIdsBaseline(benchmark::State& state) {
    HandshakeWorld world;
    RakNet::BitStream written;
    written.WriteBitsFromIntegerRange<uint16_t>(kItems, 0, 3000);
    written.AlignWriteToByteBoundary();
    for (uint64_t id : world.ids) written.Write(id);
    std::vector<uint64_t> ids;
    for (auto _ : state) {
        written.ResetReadPointer();
        uint16_t count = 0;
        written.ReadBitsFromIntegerRange<uint16_t>(count, 0, 3000);
        written.AlignReadToByteBoundary();
        // Allocates only in the first iteration; later ones reuse the capacity.
        ids.resize(count);
        for (uint64_t& id : ids) written.Read(id);
        benchmark::DoNotOptimize(ids.data());
    }
}
BENCHMARK(BM_ReadIdsBaseline);

}  // namespace
