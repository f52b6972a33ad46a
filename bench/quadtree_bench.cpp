// What collecting the world costs: 10,000 world nodes spread over the ground, a tenth of them in
// the view. The quadtree root visits only the cells in the frustum; a plain root collects every
// child (and culls nothing). Reported per collection; items = nodes collected.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "game/render/quadtreenode.h"
#include "game/render/scene.h"
#include "mathlib/frustum.h"
#include "util/pcg32.h"

namespace {

constexpr int kNodes = 10000;

class GroundNode : public SceneGraphNode {
public:
    GroundNode(float x, float z) {
        Matrix4 local;
        local.MakeTranslationXYZ(x, 0, z);
        SetTransform(local);
    }
    bool IsOpaque() const override { return true; }
    AABB GetBounds(const Matrix4& world, const Matrix4&) override {
        const Vector3 at(world[3], world[7], world[11]);
        return AABB(at - Vector3(1, 1, 1), at + Vector3(1, 1, 1));
    }
};

// A box view over x and z 0..632 of the 2000 x 2000 ground the nodes cover: about a tenth.
ViewData TenthView() {
    ViewData view;
    view.mFrustum.mPlanes[Frustum::Left] = Plane{Vector3(-1, 0, 0), -0.0f};
    view.mFrustum.mPlanes[Frustum::Right] = Plane{Vector3(1, 0, 0), -632.0f};
    view.mFrustum.mPlanes[Frustum::Bottom] = Plane{Vector3(0, -1, 0), -50.0f};
    view.mFrustum.mPlanes[Frustum::Top] = Plane{Vector3(0, 1, 0), -50.0f};
    view.mFrustum.mPlanes[Frustum::Near] = Plane{Vector3(0, 0, -1), 0.0f};
    view.mFrustum.mPlanes[Frustum::Far] = Plane{Vector3(0, 0, 1), -632.0f};
    return view;
}

std::vector<std::unique_ptr<GroundNode>> MakeNodes(SceneGraphNode& root) {
    pcg32_random_t random{7, 1};
    std::vector<std::unique_ptr<GroundNode>> nodes;
    for (int i = 0; i < kNodes; ++i) {
        const float x = static_cast<float>(pcg32_boundedrand_r(&random, 2000)) - 1000.0f;
        const float z = static_cast<float>(pcg32_boundedrand_r(&random, 2000)) - 1000.0f;
        nodes.push_back(std::make_unique<GroundNode>(x, z));
        root.AddChild(nodes.back().get(), false);
    }
    return nodes;
}

template <typename Root>
void Collect(benchmark::State& state, Root& root) {
    const auto nodes = MakeNodes(root);
    const ViewData view = TenthView();
    std::vector<CollectedNode> list;
    list.reserve(kNodes);
    size_t collected = 0;
    for (auto _ : state) {
        list.clear();
        root.Collect(view, Matrix4(), list, 0);
        collected = list.size();
        benchmark::DoNotOptimize(list.data());
    }
    state.counters["collected"] = static_cast<double>(collected);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}

void BM_CollectQuadTreeRoot(benchmark::State& state) {
    Scene scene;
    Collect(state, *scene.GetWorldRoot());
}
BENCHMARK(BM_CollectQuadTreeRoot);

void BM_CollectEveryChild(benchmark::State& state) {
    SceneGraphNode root;
    Collect(state, root);
}
BENCHMARK(BM_CollectEveryChild);

}  // namespace
