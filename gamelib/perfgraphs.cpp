/*
 * Keeps the recent values of a fixed set of measurements in ring buffers and turns them into
 * coloured lines for an overlay. The constructor copies names and colours from a table and gives
 * the graphs pointers into the object's own series, so one ring can feed two graphs. Feed adds one
 * value to every ring, which keeps their write positions in step, and BuildLines reads the rings
 * through those pointers.
 */
#include "gamelib/perfgraphs.h"

#include <algorithm>
#include <numeric>

namespace {

constexpr uint32_t kWhite = 0xFFFFFFFFu;
constexpr uint32_t kCyan = 0xFF00FFFFu;
constexpr uint32_t kGrey = 0xFF808080u;

struct SeriesSpec {
    const char* name;
    uint32_t colour;
};
// In the order of PerfGraphs::SeriesIndex.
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
    // The loop above must have set the names first; until then FindSeries returns null for this
    // one.
    FindSeries("Ping")->mode = 3;
    // The first entry's 50 also sets the graph's scale in BuildLines. Steps of 2 give 26 white
    // lines from 0 to 50, and steps of 16.66 put cyan ones over them at 0, 16.66, 33.32 and 49.98.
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

// Divides by the full ring, so slots not yet written count as zero: 60 samples of 10 give a mean
// of 5.
float PerfDataSeries::Mean() const { return std::accumulate(std::begin(samples), std::end(samples), 0.0f) / kSamples; }

void PerfGraphs::Feed(const PerfSample& sample) {
    // The order must be that of SeriesIndex. The 0.0f only fills RenderAvg's place, which the loop
    // skips.
    const float values[kNumSeries] = {
        sample.simulationMean, sample.scriptsMean, sample.physicsMean, 0.0f,          sample.frameMean,
        sample.simulation,     sample.scripts,     sample.physics,     sample.render, sample.pushed,
        sample.sent,           sample.resent,      sample.processed,   sample.actualSent, sample.ping,
    };
    for (size_t i = 0; i < mSeries.size(); ++i)
        if (i != kRenderAvg) mSeries[i].Add(values[i]);
    mSeries[kRenderAvg].Add(mSeries[kRenderTime].Mean());
}

void PerfGraphs::BuildLines(float screenWidth, float screenHeight, std::vector<DebugRenderer::Line>& lines) const {
    lines.clear();
    for (const PerfGraph& graph : mGraphs) {
        const float left = graph.x * screenWidth, width = graph.width * screenWidth;
        const float bottom = (graph.y + graph.height) * screenHeight, height = graph.height * screenHeight;
        // The first grid's top is the graph's top; values beyond it stay on the edge.
        const float top = graph.grid.empty() ? 1.0f : graph.grid.front().to;
        // Screen y grows downwards, so the scaled value is subtracted from the bottom. With a top
        // of 50, a bottom of 450 and a height of 400, 25 lands at 250, and 80 is clamped to the
        // upper edge at 50.
        auto yOf = [&](float value) { return bottom - std::clamp(value / top, 0.0f, 1.0f) * height; };
        for (const PerfGridLines& grid : graph.grid) {
            // Without a positive step the value would not climb past grid.to, and the loop below
            // could run for ever.
            if (grid.step <= 0.0f) continue;
            for (int i = 0;; ++i) {
                // Counted, not summed: 16.66 added up drifts past the top's last line.
                const float value = grid.from + static_cast<float>(i) * grid.step;
                if (value > grid.to) break;
                const float y = yOf(value);
                lines.push_back({left, y, 0.0f, left + width, y, 0.0f, grid.colour});
            }
        }
        // 120 samples have 119 gaps between them, which puts the newest one on the right edge.
        const float dx = width / static_cast<float>(PerfDataSeries::kSamples - 1);
        for (const PerfDataSeries* series : graph.series) {
            for (int i = 0; i < PerfDataSeries::kSamples; ++i) {
                const float x = left + dx * static_cast<float>(i), y = yOf(series->Oldest(i));
                if (series->mode == 3) {
                    // A bar per sample, up from the floor.
                    lines.push_back({x, bottom, 0.0f, x, y, 0.0f, series->colour});
                } else if (i > 0) {
                    lines.push_back({x - dx, yOf(series->Oldest(i - 1)), 0.0f, x, y, 0.0f, series->colour});
                }
            }
        }
    }
}
