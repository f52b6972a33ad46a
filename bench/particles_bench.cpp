// One step of a full particle buffer (65535 particles) against a bare loop that adds velocity to
// position over the same arrays (target: at most 1.5 times), and the quads of 10000 particles
// with envelopes against writing the same vertices from constants (target: at most 3 times).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "game/render/particlebuffer.h"
#include "game/render/particlequads.h"

namespace {

// The four benchmarks form two pairs, each setting the engine's code against a hand-written loop
// on equal input. Fill and QuadInputs prepare that input before the timed loops, which then
// overwrite the same memory on every pass. Each pass ends in ClobberMemory, so the compiler has to
// treat the stored results as read and cannot drop the writes. All four report particles per
// second, so the two figures of a pair can be divided directly.
constexpr uint16_t kFull = 65535;

// Adds as many particles as the buffer has capacity for, on a grid 100 wide: particle 250 starts
// at x = 50, z = 2.
void Fill(ParticleBuffer& buffer) {
    for (uint32_t i = 0; i < buffer.GetCapacity(); ++i)
        buffer.AddParticle(1e9f, Vector3(float(i % 100), 5.0f, float(i / 100)), Vector3(0.01f, 0.02f, -0.01f));
}

void BM_ParticleBufferUpdate(benchmark::State& state) {
    ParticleBuffer buffer(kFull, false);
    Fill(buffer);
    for (auto _ : state) {
        buffer.Update(1.0f / 30.0f, Vector3(0.0f, -0.1f, 0.0f), 0.01f, 0.0f, 0.0f, false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFull);
}
BENCHMARK(BM_ParticleBufferUpdate);

void BM_BareLoopUpdate(benchmark::State& state) {
    ParticleBuffer buffer(kFull, false);
    Fill(buffer);
    // The buffer's own arrays, written through as plain memory.
    auto* positions = const_cast<Vector3*>(buffer.GetPositions());
    const Vector3* velocities = buffer.GetVelocities();
    for (auto _ : state) {
        // The least a step can do: one addition and one store per particle, with no time step or
        // other forces. The velocities never change, so each pass does the same work.
        for (uint32_t i = 0; i < kFull; ++i) positions[i] = positions[i] + velocities[i];
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kFull);
}
BENCHMARK(BM_BareLoopUpdate);

// Input for both quad benchmarks; the one from constants uses only the positions and vertices. The
// vertex array gets its full size here, so no timed pass allocates.
struct QuadInputs {
    static constexpr uint32_t kCount = 10000;
    std::vector<Vector3> positions;
    std::vector<float> lifetimes, ages;
    std::vector<ParticleVertex> vertices;
    EnvelopeKey<PackedColour> colours[4] = {{0.0f, PackedColour::FromUInt32(0xFF0000FFu)},
                                            {0.3f, PackedColour::FromUInt32(0xFF00FF00u)},
                                            {0.7f, PackedColour::FromUInt32(0xFFFF0000u)},
                                            {1.0f, PackedColour::FromUInt32(0x00FFFFFFu)}};
    EnvelopeKey<Vector2> scales[2] = {{0.0f, Vector2(0.5f, 0.5f)}, {1.0f, Vector2(2.0f, 2.0f)}};

    QuadInputs() : positions(kCount), lifetimes(kCount, 2.0f), ages(kCount), vertices(kCount * kVerticesPerQuad) {
        for (uint32_t i = 0; i < kCount; ++i) {
            positions[i] = Vector3(float(i % 100), 1.0f, float(i / 100));
            // Age over lifetime runs evenly from 0 to just under 1, the range of the key times
            // above: particle 3000 has age 0.6 of 2.0, which is 0.3, the time of the second colour
            // key.
            ages[i] = 2.0f * float(i) / kCount;
        }
    }
};

void BM_ParticleQuadsWithEnvelopes(benchmark::State& state) {
    QuadInputs in;
    const ViewAxes axes{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    // Built once, outside the timing. The 4 and 2 are the lengths of the key arrays in QuadInputs
    // and must change with them.
    const QuadFrame frame = MakeQuadFrame(axes, 64.0f, 64.0f, Vector2(1, 1), {in.colours, 4}, {in.scales, 2});
    ParticleArrays arrays;
    arrays.count = QuadInputs::kCount;
    // These point into in's vectors, which must not be resized while arrays is in use.
    arrays.positions = in.positions.data();
    arrays.lifetimes = in.lifetimes.data();
    arrays.ages = in.ages.data();
    for (auto _ : state) {
        BuildParticleQuads(in.vertices.data(), frame, arrays, false);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * QuadInputs::kCount);
}
BENCHMARK(BM_ParticleQuadsWithEnvelopes);

void BM_ParticleQuadsFromConstants(benchmark::State& state) {
    QuadInputs in;
    // Half the quad's width and height, so each quad is 0.4 on a side and lies in the x-y plane.
    const Vector3 r(0.2f, 0, 0), u(0, 0.2f, 0);
    const PackedColour colour = PackedColour::FromUInt32(0xFFFFFFFFu);
    for (auto _ : state) {
        ParticleVertex* out = in.vertices.data();
        // out advances by kVerticesPerQuad while the inner loop writes six vertices, so the two
        // numbers have to agree.
        for (uint32_t i = 0; i < QuadInputs::kCount; ++i, out += kVerticesPerQuad) {
            const Vector3& p = in.positions[i];
            // Two triangles sharing the diagonal from top left to bottom right. The uv rows follow
            // the same order: index 0 is the top left corner with (0, 1), index 5 the bottom left
            // with (0, 0).
            const Vector3 corners[6] = {p - r + u, p + r + u, p + r - u, p - r + u, p + r - u, p - r - u};
            const float uv[6][2] = {{0, 1}, {1, 1}, {1, 0}, {0, 1}, {1, 0}, {0, 0}};
            for (int k = 0; k < 6; ++k) out[k] = {corners[k].x, corners[k].y, corners[k].z, uv[k][0], uv[k][1], colour};
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * QuadInputs::kCount);
}
BENCHMARK(BM_ParticleQuadsFromConstants);

}  // namespace
