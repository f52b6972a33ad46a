#include "gamelib/perfgraphs.h"

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kCyan = 0xFF00FFFFu;
constexpr uint32_t kGrey = 0xFF808080u;

struct SeriesSpec {
    const char* name;
    uint32_t colour;
};
constexpr SeriesSpec kSeries[PerfGraphs::kNumSeries] = {
    {"SimAvg", 0xFF0000FFu},     {"LUAAvg", 0xFFFF0000u},     {"PhysicsAvg", 0xFFEE82EEu}, {"RenderAvg", 0xFF008000u},
    {"FPSAvg", 0xFFFFFF00u},     {"simtime", 0xFF0000FFu},    {"LuaTime", 0xFFFF0000u},    {"PhysicsTime", 0xFFEE82EEu},
    {"RenderTime", 0xFF008000u}, {"Pushed", 0xFF0000FFu},     {"Sent", 0xFFFF0000u},       {"Resent", 0xFF008000u},
    {"Processed", 0xFF800080u},  {"ActualSent", 0xFFFFFF00u}, {"Ping", 0xFF0000FFu},
};

}  // namespace

PerfGraphs::PerfGraphs() {
    for (size_t i = 0; i < mSeries.size(); ++i) {
        mSeries[i].name = kSeries[i].name;
        mSeries[i].colour = kSeries[i].colour;
    }
    FindSeries("Ping")->mode = 3;
    const std::vector<PerfGridLines> milliseconds = {{0, 50, 2, kWhite}, {0, 50, 16.66f, kCyan}};
    const struct {
        const char* name;
        float x, y;
        std::vector<const char*> series;
        std::vector<PerfGridLines> grid;
    } layout[kNumGraphs] = {
        {"averages", 0.05f, 0.05f, {"SimAvg", "LUAAvg", "PhysicsAvg", "RenderAvg", "FPSAvg"}, milliseconds},
        {"timings", 0.55f, 0.05f, {"simtime", "LuaTime", "PhysicsTime", "RenderTime", "FPSAvg"}, milliseconds},
        {"network traffic",
         0.05f,
         0.55f,
         {"Pushed", "Sent", "Resent", "Processed", "ActualSent"},
         {{0, 102400, 5120, kWhite}, {0, 102400, 25600, kCyan}}},
        {"ping", 0.55f, 0.55f, {"Ping"}, {{0, 500, 100, kWhite}, {50, 500, 100, kGrey}}},
    };
    for (int g = 0; g < kNumGraphs; ++g) {
        PerfGraph& graph = mGraphs[static_cast<size_t>(g)];
        graph.name = layout[g].name;
        graph.x = layout[g].x;
        graph.y = layout[g].y;
        for (const char* name : layout[g].series) graph.series.push_back(FindSeries(name));
        graph.grid = layout[g].grid;
    }
}

PerfDataSeries* PerfGraphs::FindSeries(const std::string& name) {
    for (PerfDataSeries& series : mSeries)
        if (series.name == name) return &series;
    return nullptr;
}
