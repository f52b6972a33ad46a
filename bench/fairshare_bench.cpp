// What the fairness rule costs when the table is full of strangers from many address blocks, each
// holding one link: the choice of who makes room for a newcomer among 5,000 and 50,000 blocks, and
// the pending table under the churn of as many one-socket blocks, each proving itself anew every
// 100 ms and asking for its link at once (a proof and a request to open the link an iteration,
// the clock moving on by the share of 100 ms one socket's turn takes).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <optional>

#include "transport/admission/fairshare.h"
#include "transport/admission/pendinglinks.h"

namespace {

// A source alone in its /24: 10.x.y.1 for block i.
uint32_t BlockAddress(uint32_t i) { return htonl((10u << 24) | (i << 8) | 1); }

void BM_FairShareChoosesAmongOneLinkBlocks(benchmark::State& state) {
    const auto blocks = static_cast<uint32_t>(state.range(0));
    RakNet::SourceCounts held;
    for (uint32_t i = 0; i < blocks; ++i) held.Add(RakNet::NetworkSource(BlockAddress(i)));
    RakNet::TieBreak ties;
    uint32_t newcomer = blocks;
    for (auto _ : state) {
        const RakNet::GiveWay giveWay =
            RakNet::GiveWay::Choose(held, RakNet::NetworkSource(BlockAddress(++newcomer)), ties);
        benchmark::DoNotOptimize(giveWay);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FairShareChoosesAmongOneLinkBlocks)->Arg(5000)->Arg(50000);

// The table as the gate drives it: a socket's new attempt (its proof) and its request to open
// the link, which takes a peer of the layer.
RakNet::PendingLinks::LinkAdmission AskToLink(RakNet::PendingLinks& table, const RakNet::PendingLink& link,
                                              RakNet::Time now, std::optional<RakNet::PendingLink>& dropped) {
    return table.AdmitLink(link.linkHost, link.linkPort, link.attempt, now, dropped);
}

void BM_PendingLinksUnderOneSocketBlocksChurning(benchmark::State& state) {
    const auto sockets = static_cast<uint32_t>(state.range(0));
    RakNet::PendingLinks table;
    std::optional<RakNet::PendingLink> dropped;
    // Microseconds of the clock; the table reads milliseconds.
    uint64_t nowUs = 0;
    const uint64_t turnUs = 100000 / sockets;
    uint32_t attempt = 0, next = 0;
    uint64_t linked = 0;
    const auto turn = [&] {
        RakNet::PendingLink link;
        link.linkHost = BlockAddress(next);
        link.linkPort = 4000;
        link.source = RakNet::NetworkSource(link.linkHost);
        link.attempt = ++attempt;
        link.guid = RakNet::RakNetGUID(1 + next);
        next = (next + 1) % sockets;
        nowUs += turnUs;
        const RakNet::Time now = nowUs / 1000;
        if (table.Admit(link, now, dropped) != RakNet::PendingLinks::Admission::kAdmitted) return;
        linked += AskToLink(table, link, now, dropped) == RakNet::PendingLinks::LinkAdmission::kAdmitted;
    };
    // A few rounds of every socket first: the table full, as the flood keeps it.
    for (uint32_t i = 0; i < 3 * sockets; ++i) turn();
    linked = 0;
    for (auto _ : state) turn();
    state.SetItemsProcessed(state.iterations());
    state.counters["linked"] =
        benchmark::Counter(static_cast<double>(linked) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_PendingLinksUnderOneSocketBlocksChurning)->Arg(5000)->Arg(50000);

}  // namespace
