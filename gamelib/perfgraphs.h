#pragma once
// The debug performance graphs the game object builds: fifteen named data series (one shared by
// two graphs) laid out in four graphs of 0.4 x 0.4 of the screen, each with its horizontal grid
// lines. Positions and sizes are fractions of the screen. What feeds the series and where the
// graphs are drawn is up to the debug overlay.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct PerfDataSeries {
    static constexpr int kSamples = 120;
    std::string name;
    uint32_t colour = 0;  // packed RGBA
    int mode = 1;         // 3 for the ping's series
    float samples[kSamples] = {};
    uint32_t count = 0;  // running write position, taken modulo kSamples
    void Add(float value) { samples[count++ % kSamples] = value; }
};

// Lines at from, from + step, ... up to and including to.
struct PerfGridLines {
    float from, to, step;
    uint32_t colour;
};

struct PerfGraph {
    std::string name;
    float x = 0, y = 0, width = 0.4f, height = 0.4f;
    std::vector<PerfDataSeries*> series;
    std::vector<PerfGridLines> grid;
};

class PerfGraphs {
public:
    enum Graph { kAverages, kTimings, kNetworkTraffic, kPing, kNumGraphs };
    static constexpr int kNumSeries = 15;

    PerfGraphs();
    PerfGraphs(const PerfGraphs&) = delete;
    PerfGraphs& operator=(const PerfGraphs&) = delete;

    const PerfGraph& GetGraph(int graph) const { return mGraphs[static_cast<size_t>(graph)]; }
    // Null for a name no series has.
    PerfDataSeries* FindSeries(const std::string& name);
    const std::array<PerfDataSeries, kNumSeries>& GetSeries() const { return mSeries; }

private:
    std::array<PerfDataSeries, kNumSeries> mSeries;
    std::array<PerfGraph, kNumGraphs> mGraphs;
};
