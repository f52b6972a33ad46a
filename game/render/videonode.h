#pragma once
// The scene node that plays an Ogg Theora movie (with optional Vorbis sound) in the interface.
// It feeds the file to the installed movie decoder, keeps three one-channel textures for the Y,
// U and V planes of the current picture, picks the picture that matches the playback clock (the
// sound stream's position when the movie has sound, else its own clock) and draws it through
// the interface batch with the YUV effect. The video widget owns one and drives it.
//
// States: 0 unloaded, 1 stopped (its textures kept for a few frames, the placeholder drawn),
// 2 playing, 3 loaded and paused. Load, Play, Pause and Stop run on the simulation's side,
// caching during the render-state copy, the job on the render thread and the sound read on the
// sound device's thread; the sound packet changes hands under the node's lock.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "renderlib/moviedecoder.h"
#include "simlib/scenegraphnode.h"
#include "util/resourcemanager.h"

class GameRenderer;
class HWTexture;
class Simulation;
class SoundPcmStream;
class FileHandle;

class VideoNode : public SceneGraphNode {
public:
    enum State : int { kUnloaded = 0, kStopped = 1, kPlaying = 2, kPaused = 3 };
    static constexpr unsigned kQueuedPictures = 60;
    // Frames a stopped node keeps its textures: the placeholder is drawn meanwhile.
    static constexpr int kReleaseCountdown = 3;
    // Movies larger than this on either side are refused before anything is allocated.
    static constexpr uint32_t kMaxPictureSide = 4096;

    VideoNode(Simulation* sim, const HashedString& name);
    // Stops with release.
    ~VideoNode() override;

    // Loads the movie paused at its first picture; false (logged when the file is missing) for a
    // file the decoder cannot play. Waits for the decoder's headers, first picture and sound
    // and a full picture queue, or until the decoder stops.
    bool Load(const char* fileName);
    // Loads the stored file first when unloaded; not from state 1.
    void Play();
    // Pauses while playing, resumes while paused.
    void Pause();
    // In states 2 and 3 (and 1 with release): with release back to state 0 at once, else to state 1
    // and state 0 a few frames later.
    void Stop(bool release);

    // Drawn with the interface's other blended quads.
    bool IsTransparent() const override { return true; }
    void CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) override;
    void Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                bool destroyAfter) override;

    // Whether a movie can play here at all: a decoder is installed and a renderer draws.
    bool CanPlay() const { return mApi && mRenderer; }
    int GetState() const { return mState; }
    const std::string& GetFileName() const { return mFileName; }
    ResourceHandle GetEffect() const { return mEffect; }
    uint32_t GetMovieWidth() const { return mWidth; }
    uint32_t GetMovieHeight() const { return mHeight; }
    size_t GetPictureBufferSize() const { return mPictureBuffers[0].size(); }
    ResourceHandle GetPlaneTexture(int plane) const { return mPlaneTextures[plane]; }
    bool HasSound() const { return mHasSound; }
    bool HasSoundStream() const { return mSoundStream != nullptr; }
    // The playback clock in milliseconds; tests drive their own.
    void SetClock(std::function<double()> clock) { mClock = std::move(clock); }

    float mRegion[2] = {0.0f, 0.0f};
    int mHAnchor = 0;
    int mVAnchor = 0;
    uint32_t mTint = 0xFFFFFFFFu;

private:
    friend class VideoRenderJob;

    // The picture bytes for this frame's job (null: keep what the textures hold).
    const uint8_t* NextPicture();
    static void ReadSoundThunk(void* user, void* destination, uint32_t bytes);
    void ReadSound(uint8_t* destination, uint32_t bytes);
    // Frees the picture buffers and gives the three textures back; state 0.
    void ReleasePictures();
    bool MakePlaneTextures();
    void StartSound(const AudioPacket& first);
    void RestartClock();

    Simulation* mSim;
    GameRenderer* mRenderer;
    const MovieDecoderApi* mApi;
    ResourceHandle mEffect = INVALID_RESOURCE_HANDLE;
    int mState = kUnloaded;
    std::string mFileName;
    int mReleaseCountdown = 0;
    std::function<double()> mClock;
    double mClockStamp = 0.0;
    float mElapsedMs = 0.0f;
    uint64_t mFrameDurationMs = 0;
    uint32_t mWidth = 0, mHeight = 0;

    DecoderInput mInput;
    FileHandle* mFile = nullptr;
    TheoraDecoder* mDecoder = nullptr;
    VideoFrame* mPicture = nullptr;
    ResourceHandle mPlaneTextures[3] = {INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE, INVALID_RESOURCE_HANDLE};
    bool mNoPictureYet = true;
    bool mHasSound = false;
    std::unique_ptr<SoundPcmStream> mSoundStream;
    std::mutex mSoundLock;
    AudioPacket* mSoundPacket = nullptr;  // under mSoundLock
    int mSoundFramesUsed = 0;             // under mSoundLock
    std::vector<uint8_t> mPictureBuffers[2];
    int mNextBuffer = 0;
};

// The node's state as the render thread draws it.
class VideoRenderJob : public RenderJob {
public:
    VideoRenderJob(VideoNode& node, const Matrix4& world);
    void Execute(Renderer& renderer, const ViewData& view, const PassData* pass) override;

    // The drawn size of the picture fitted into the region, and its offset by the anchors.
    void Fit(float& width, float& height, float& x, float& y) const;

    Matrix4 mWorld;
    int mHAnchor, mVAnchor;
    float mRegion[2];
    ResourceHandle mEffect;
    uint32_t mTint;
    uint32_t mWidth, mHeight;
    const uint8_t* mPixels = nullptr;
    ResourceHandle mPlanes[3];
    bool mPlaceholder;
};
