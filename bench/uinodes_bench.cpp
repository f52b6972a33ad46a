// What the interface's nodes cost per frame: caching 1000 text nodes whose text has not changed
// against caching 1000 image nodes (a clean text node should cost about one job copy), and the
// copy of one decoded movie picture (640 x 360, planar) against a memcpy of its bytes and against a
// vector copy of them.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "game/render/imagenode.h"
#include "game/render/textnode.h"
#include "gamelib/framescratch.h"
#include "renderlib/bitmapfont.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/nullrenderdevice.h"
#include "simlib/simulation.h"
#include "systemlib/logger.h"
#include "tests/game/playing_game.h"
#include "tools/animarchive/animarchive.h"
#include "theoraplay/theoraplay.h"

namespace {

constexpr int kNodes = 1000;

// Printable ASCII as 8 x 10 boxes advancing 10, without a texture, zipped.
std::string BoxFontArchive() {
    std::string xml = "<?xml version=\"1.0\"?><font><common lineHeight=\"20\" base=\"16\" scaleW=\"64\" "
                      "scaleH=\"64\" packed=\"0\"/><pages/><chars>";
    for (int c = 33; c < 127; ++c)
        xml += "<char id=\"" + std::to_string(c) + "\" width=\"8\" height=\"10\" xadvance=\"10\" chnl=\"15\"/>";
    xml += "<char id=\"32\" xadvance=\"5\"/></chars></font>";
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "glr_uinodes_bench_font.zip";
    animarchive::WriteZip(path.string(), {{"font.fnt", std::vector<uint8_t>(xml.begin(), xml.end())}});
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

class Screen {
public:
    Screen() {
        mLogger.SetStdoutEnabled(false);
        SetLogger(&mLogger);
        mRenderer.InitializeOffMainThread();
        mGame.SetRenderer(&mRenderer);
        CreateFrameScratchArena();
        mSim = std::make_unique<Simulation>(&mGame);
        const std::string bytes = BoxFontArchive();
        auto* font = new BitmapFont;
        font->LoadFromMemory(nullptr, "fonts/box.zip", reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
        mRenderer.GetFontManager().AddNamed(font, "fonts/box.zip");
        mRenderer.GetFontManager().RegisterFont("fonts/box.zip", HashedString("box").GetHash());
    }
    ~Screen() {
        mText.clear();
        mImages.clear();
        mSim.reset();
        SetLogger(nullptr);
    }

    void MakeText() {
        for (int i = 0; i < kNodes; ++i) {
            auto node = std::make_unique<TextNode>(mSim.get(), HashedString("text"));
            node->SetFont(HashedString("box"));
            node->SetString("caption " + std::to_string(i));
            mText.push_back(std::move(node));
        }
    }
    void MakeImages() {
        for (int i = 0; i < kNodes; ++i) {
            auto node = std::make_unique<ImageNode>(mSim.get(), HashedString("image"));
            node->SetSize(32, 32);
            mImages.push_back(std::move(node));
        }
    }
    template <class Nodes>
    void Cache(const Nodes& nodes) {
        mJobs.clear();
        for (const auto& node : nodes) node->CacheRenderJob(mWorld, mJobs);
        for (RenderJob* job : mJobs) job->~RenderJob();
        GetFrameScratchArena()->Reset();
        benchmark::DoNotOptimize(mJobs.data());
    }

    std::vector<std::unique_ptr<TextNode>> mText;
    std::vector<std::unique_ptr<ImageNode>> mImages;

private:
    Logger mLogger;
    GameRenderer mRenderer{std::make_unique<NullRenderDevice>()};
    PlayingGame mGame;
    std::unique_ptr<Simulation> mSim;
    std::vector<RenderJob*> mJobs;
    Matrix4 mWorld;
};

void BM_CleanTextNodes(benchmark::State& state) {
    Screen screen;
    screen.MakeText();
    screen.Cache(screen.mText);  // builds the buffers once
    for (auto _ : state) screen.Cache(screen.mText);
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_CleanTextNodes);

void BM_ImageNodes(benchmark::State& state) {
    Screen screen;
    screen.MakeImages();
    for (auto _ : state) screen.Cache(screen.mImages);
    state.SetItemsProcessed(state.iterations() * kNodes);
}
BENCHMARK(BM_ImageNodes);

// A decoder's planes: strides wider than the picture, as libtheora hands them over.
struct Planes {
    static constexpr uint32_t kWidth = 640, kHeight = 360, kStride = 640 + 32;
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t{kStride} * (kHeight + 16), 90);
    std::vector<uint8_t> u = std::vector<uint8_t>(size_t{kStride / 2} * (kHeight / 2 + 8), 120);
    std::vector<uint8_t> v = std::vector<uint8_t>(size_t{kStride / 2} * (kHeight / 2 + 8), 140);
    std::vector<uint8_t> out = std::vector<uint8_t>(ConvertedSize(kTheoraIYUV, kWidth, kHeight));
};

void BM_PlanarPictureCopy(benchmark::State& state) {
    Planes p;
    const PicturePlanes planes{{p.y.data(), p.u.data(), p.v.data()},
                               {int{Planes::kStride}, int{Planes::kStride / 2}, int{Planes::kStride / 2}}};
    for (auto _ : state) {
        ConvertPicture(kTheoraIYUV, planes, 0, 0, Planes::kWidth, Planes::kHeight, p.out.data());
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.out.size()));
}
BENCHMARK(BM_PlanarPictureCopy);

// The picture's bytes from one contiguous block of the same size.
void BM_PictureMemcpy(benchmark::State& state) {
    Planes p;
    const std::vector<uint8_t> picture(p.out.size(), 90);
    for (auto _ : state) {
        std::memcpy(p.out.data(), picture.data(), p.out.size());
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.out.size()));
}
BENCHMARK(BM_PictureMemcpy);

// The same bytes from one contiguous block through 64-byte vector copies, the planar copy's own
// method without its rows or strides: against BM_PictureMemcpy it shows what the C library's single
// string move for the whole picture has over any vector copy (a string move per row costs more than
// the row), and against BM_PlanarPictureCopy what the rows themselves add.
[[gnu::always_inline]] inline void CopyInBlocks(uint8_t* out, const uint8_t* in, size_t n) {
    size_t done = 0;
    for (; done + 64 <= n; done += 64) __builtin_memcpy(out + done, in + done, 64);
    std::memcpy(out + done, in + done, n - done);
}

void CopyInBlocksPlain(uint8_t* out, const uint8_t* in, size_t n) { CopyInBlocks(out, in, n); }

#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2")]] void CopyInBlocksAvx2(uint8_t* out, const uint8_t* in, size_t n) { CopyInBlocks(out, in, n); }
[[gnu::target("avx512f")]] void CopyInBlocksAvx512(uint8_t* out, const uint8_t* in, size_t n) {
    CopyInBlocks(out, in, n);
}
#endif

void BM_PictureVectorCopy(benchmark::State& state) {
    auto copy = CopyInBlocksPlain;
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f"))
        copy = CopyInBlocksAvx512;
    else if (__builtin_cpu_supports("avx2"))
        copy = CopyInBlocksAvx2;
#endif
    Planes p;
    const std::vector<uint8_t> picture(p.out.size(), 90);
    for (auto _ : state) {
        copy(p.out.data(), picture.data(), p.out.size());
        benchmark::DoNotOptimize(p.out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.out.size()));
}
BENCHMARK(BM_PictureVectorCopy);

}  // namespace
