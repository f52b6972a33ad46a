#pragma once
// The debug performance graphs the game object builds: fifteen named data series (one shared by
// two graphs) laid out in four graphs of 0.4 x 0.4 of the screen, each with its horizontal grid
// lines. Positions and sizes are fractions of the screen.
//
// The game feeds one sample of every series each frame it caches (Feed) and, while the graphs
// are switched on, draws them as lines over everything else in the screen's pixel space
// (BuildLines): each graph's grid, then its series from the oldest sample on the left to the
// newest on the right, a value of the grid's top at the graph's top edge.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "renderlib/debugrenderer.h"

struct PerfDataSeries {
    static constexpr int kSamples = 120;
    std::string name;
    uint32_t colour = 0;  // packed RGBA
    int mode = 1;         // 1: a line through the samples; 3 (the ping): a bar per sample
    float samples[kSamples] = {};
    uint32_t count = 0;  // running write position, taken modulo kSamples
    void Add(float value) { samples[count++ % kSamples] = value; }
    // The i-th sample counted from the oldest kept (the ring's oldest slot before it is full).
    float Oldest(int i) const { return samples[(count + static_cast<uint32_t>(i)) % kSamples]; }
    float Mean() const;
};

// One frame's values, in the units the graphs' grids are drawn in: milliseconds for the
// timings, bytes per second for the traffic, milliseconds for the ping.
struct PerfSample {
    // The simulation's last step: its whole time, its scripts' and its physics'.
    float simulation = 0, scripts = 0, physics = 0;
    // Their means over the game's 120-frame rings.
    float simulationMean = 0, scriptsMean = 0, physicsMean = 0;
    // The last drawn frame's drawing, and the mean frame time at the average frame rate.
    float render = 0, frameMean = 0;
    // The peer's message bytes over the last second.
    float pushed = 0, sent = 0, resent = 0, processed = 0, actualSent = 0;
    float ping = 0;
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

    // One sample into every series ("RenderAvg" is the mean of "RenderTime" after it).
    void Feed(const PerfSample& sample);
    // The four graphs as lines in pixels (y down) of a screen of the size; the vector is
    // emptied first and keeps its room from frame to frame.
    void BuildLines(float screenWidth, float screenHeight, std::vector<DebugRenderer::Line>& lines) const;

private:
    // The series by name, looked up once.
    enum SeriesIndex {
        kSimAvg, kLuaAvg, kPhysicsAvg, kRenderAvg, kFpsAvg,
        kSimTime, kLuaTime, kPhysicsTime, kRenderTime,
        kPushed, kSent, kResent, kProcessed, kActualSent, kPingSeries,
    };
    std::array<PerfDataSeries, kNumSeries> mSeries;
    std::array<PerfGraph, kNumGraphs> mGraphs;
};
