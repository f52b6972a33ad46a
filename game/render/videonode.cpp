/*
 * Plays a movie by moving pictures from the decoder's queue into three plane textures and sound
 * from the decoder into a PCM stream. Load opens the file, starts the decoder, waits for its queue
 * and leaves the node paused; Play sets the clock going. While playing, CacheRenderJob picks the
 * picture for the current time, copies it into one of two buffers and gives the job its address,
 * and Execute uploads and draws it. ReadSound uses the decoder from the sound device's thread, so
 * Stop has to end the stream before it stops the decoder.
 */
#include "game/render/videonode.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "game/render/imagenode.h"
#include "gamelib/framescratch.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "simlib/gameshell.h"
#include "simlib/simulation.h"
#include "soundlib/soundpcmstream.h"
#include "soundlib/soundsystem.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"

namespace {

// A steady clock never jumps when the system time is changed, so the differences taken from it
// cannot run backwards.
double SteadyMilliseconds() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The decoder's worker runs meanwhile: waits give it the processor.
template <class Done>
void WaitUntil(Done done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Bytes of one picture: a full Y plane, then U and V at half the width and height, odd sides
// rounded down. 640 by 480 gives 307200 + 2 * 76800 = 460800. Execute and MakePlaneTextures split
// the planes by the same rule and must change with it.
size_t PlanarSize(uint32_t width, uint32_t height) {
    return static_cast<size_t>(width) * height + 2 * static_cast<size_t>(width / 2) * (height / 2);
}

}  // namespace

VideoNode::VideoNode(Simulation* sim, const HashedString& name)
    : SceneGraphNode(sim ? sim->GetScene() : nullptr, name),
      mSim(sim),
      mRenderer(GameRendererOf(sim)),
      mApi(GetMovieDecoder()),
      mClock(&SteadyMilliseconds) {
    // Without a decoder (the dedicated server installs none) the node never plays: it keeps no
    // effect, opens no file and draws nothing.
    if (mApi && mRenderer && mRenderer->GetUIRenderer())
        mEffect = mRenderer->GetUIRenderer()->GetEffect(UIRenderer::kEffectYUV);
    // The read and close callbacks capture nothing and find the node through this pointer.
    mInput.userdata = this;
    RestartClock();
}

VideoNode::~VideoNode() {
    Stop(true);
    ReleasePictures();
}

void VideoNode::RestartClock() { mClockStamp = mClock(); }

bool VideoNode::Load(const char* fileName) {
    if (!CanPlay()) return false;
    // A running movie ends here but keeps its textures. If this load fails early they still go
    // through the usual countdown; otherwise ReleasePictures below gives them up before new ones
    // are made.
    Stop(false);
    mFileName = fileName ? fileName : "";
    mFile = OrvuFile::OpenStreamOn(mFileName.c_str(), kFileModeBinary, "DEV");
    if (mFile && OrvuFile::WaitForFile(mFile) != kFileStatusReady) {
        OrvuFile::Close(mFile);
        mFile = nullptr;
    }
    if (!mFile) {
        LOG(0, 1, "Error Loading Video %s, File Not Found\n", mFileName.c_str());
        return false;
    }
    // The bytes read are the distance the file position moved, measured after the wait. With 500
    // bytes left and 4096 asked for, it returns 500; at the end nothing moves and it returns -1,
    // as it does on a failed read.
    mInput.read = [](DecoderInput* input, void* buffer, long bytes) -> long {
        FileHandle* file = static_cast<VideoNode*>(input->userdata)->mFile;
        const uint32_t before = OrvuFile::Tell(file);
        OrvuFile::Read(file, static_cast<uint32_t>(bytes), buffer);
        if (OrvuFile::WaitForFile(file) != kFileStatusReady) return -1;
        const uint32_t after = OrvuFile::Tell(file);
        return after > before ? static_cast<long>(after - before) : -1;
    };
    // Once the decoder has started, this callback is the only place that closes the file, which is
    // why the failure paths below call stop and leave mFile alone.
    mInput.close = [](DecoderInput* input) {
        auto* node = static_cast<VideoNode*>(input->userdata);
        OrvuFile::Close(node->mFile);
        node->mFile = nullptr;
    };
    mInput.maxPictureSide = kMaxPictureSide;
    mDecoder = mApi->start(&mInput, kQueuedPictures, kTheoraIYUV);
    if (!mDecoder) return false;

    // Every wait also ends when the decoder stops: a short or damaged movie never hangs here.
    const auto decoding = [&] { return mApi->isDecoding(mDecoder) != 0; };
    WaitUntil([&] { return mApi->isInitialized(mDecoder) || !decoding(); });
    // The wait may have ended because the decoder stopped, so initialization is tested again
    // before anything is asked of the movie.
    if (!mApi->isInitialized(mDecoder) || !mApi->hasVideo(mDecoder)) {
        mApi->stop(mDecoder);
        mDecoder = nullptr;
        return false;
    }
    mHasSound = mApi->hasAudio(mDecoder) != 0;
    VideoFrame* first = nullptr;
    AudioPacket* firstSound = nullptr;
    WaitUntil([&] {
        // Sampled before the queues are polled: if the decoder queues its last picture and then
        // stops, this pass or the next still takes that picture. Sampled afterwards, it could end
        // the wait with the picture left behind.
        const bool stopped = !decoding();
        if (!first) first = mApi->getVideo(mDecoder);
        if (mHasSound && !firstSound) firstSound = mApi->getAudio(mDecoder);
        return (first && (firstSound || !mHasSound)) || stopped;
    });
    if (!first) {
        mApi->freeAudio(firstSound);
        mApi->stop(mDecoder);
        mDecoder = nullptr;
        return false;
    }
    // A movie whose sound never came plays on the node's own clock.
    if (!firstSound) mHasSound = false;

    // Whole milliseconds, rounded down: 25 pictures a second give 40, 29.97 give 33. An unknown
    // rate gives 0, and a picture is then replaced as soon as the clock passes its time.
    mFrameDurationMs = first->fps > 0.0 ? static_cast<uint64_t>(1000.0 / first->fps) : 0;
    mWidth = first->width;
    mHeight = first->height;
    // Has to come before the buffers are sized, because it empties them too. It also sets the
    // state to unloaded, which stands if the textures cannot be made.
    ReleasePictures();
    for (std::vector<uint8_t>& buffer : mPictureBuffers) buffer.assign(PlanarSize(mWidth, mHeight), 0);
    if (!MakePlaneTextures()) {
        ReleasePictures();
        mApi->freeVideo(first);
        mApi->freeAudio(firstSound);
        mApi->stop(mDecoder);
        mDecoder = nullptr;
        return false;
    }
    // From here the node owns the picture and Stop frees it. The failure path above frees it by
    // hand, since Stop does so only for a playing or paused node.
    mPicture = first;
    WaitUntil([&] { return mApi->queuedVideoFrames(mDecoder) >= kQueuedPictures || !decoding(); });

    if (firstSound) {
        {
            // The packet must be in place, and the lock given up again, before the stream starts:
            // ReadSound takes this lock and continues from this packet.
            std::lock_guard lock(mSoundLock);
            mSoundPacket = firstSound;
            mSoundFramesUsed = 0;
        }
        StartSound(*firstSound);
    }
    mElapsedMs = 0.0f;
    RestartClock();
    mNoPictureYet = true;
    mState = kPaused;
    return true;
}

bool VideoNode::MakePlaneTextures() {
    TextureManager* textures = mRenderer->GetTextureManager();
    if (!textures) return false;
    const uint32_t sizes[3][2] = {{mWidth, mHeight}, {mWidth / 2, mHeight / 2}, {mWidth / 2, mHeight / 2}};
    // One zeroed block the size of the Y plane serves as the first content of all three textures,
    // the other two being smaller.
    std::vector<uint8_t> scratch(static_cast<size_t>(mWidth) * mHeight);
    for (int plane = 0; plane < 3; ++plane) {
        auto* texture = new HWTexture(mRenderer, sizes[plane][0], sizes[plane][1], PixelFormat::Alpha, TextureType::D2, 0);
        if (!mRenderer->InitializeTexture(texture, sizes[plane][0] * sizes[plane][1], scratch.data(), false)) {
            // Not yet known to the texture manager, so it is deleted here. Planes already added
            // are given back by the ReleasePictures call in Load.
            delete texture;
            return false;
        }
        mPlaneTextures[plane] = textures->AddTexture(texture);
    }
    return true;
}

void VideoNode::StartSound(const AudioPacket& first) {
    // Without a sound system, or if the stream fails below, mHasSound stays set but there is no
    // stream: NextPicture then runs on the node's own clock and discards the sound.
    auto* sound = dynamic_cast<SoundSystem*>(mSim ? &mSim->GetGame().GetSoundService() : nullptr);
    if (!sound) return;
    SoundPcmSource source;
    // The format is copied out before the stream exists, because ReadSound frees this packet once
    // it is used up.
    source.channels = first.channels;
    source.rate = first.freq;
    source.read = &VideoNode::ReadSoundThunk;
    source.user = this;
    mSoundStream = sound->CreateStream(source);
    if (mSoundStream && !mSoundStream->Start(true)) mSoundStream.reset();
    if (!mSoundStream) return;
    float volume = 1.0f;
    if (!sound->GetCategoryVolume("set_music", volume)) volume = 1.0f;
    mSoundStream->SetVolume(volume);
}

void VideoNode::Play() {
    // A successful Load leaves the node paused, so control goes on into the paused case below.
    if (mState == kUnloaded && !Load(mFileName.c_str())) return;
    switch (mState) {
        case kPlaying: break;
        case kPaused:
            if (mSoundStream) mSoundStream->SetPaused(false);
            // Leaves the pause out of the node's own clock: paused at 5000 ms for three seconds,
            // the movie goes on from 5000 and not 8000.
            RestartClock();
            mState = kPlaying;
            break;
        default: ORVU_ASSERT_TEXT(false, "false"); break;
    }
}

void VideoNode::Pause() {
    if (mState == kPlaying) {
        if (mSoundStream) mSoundStream->SetPaused(true);
        mState = kPaused;
    } else if (mState == kPaused) {
        Play();
    }
}

void VideoNode::Stop(bool release) {
    if (mState == kPlaying || mState == kPaused) {
        // The stream's voice is gone when Stop returns: its reads have ended.
        if (mSoundStream) mSoundStream->Stop();
        mSoundStream.reset();
        if (mApi) mApi->stop(mDecoder);
        mDecoder = nullptr;
        // This picture was already taken off the decoder's queue, so the node has to free it
        // itself.
        if (mApi) mApi->freeVideo(mPicture);
        mPicture = nullptr;
        {
            std::lock_guard lock(mSoundLock);
            if (mApi) mApi->freeAudio(mSoundPacket);
            mSoundPacket = nullptr;
            mSoundFramesUsed = 0;
        }
        mState = kStopped;
        mReleaseCountdown = kReleaseCountdown;
    }
    // Also reached by a node that had stopped earlier and is still counting down.
    if (release && mState == kStopped) ReleasePictures();
}

void VideoNode::ReleasePictures() {
    // Swapping with an empty vector frees the memory, where clear would keep the capacity.
    for (std::vector<uint8_t>& buffer : mPictureBuffers) std::vector<uint8_t>().swap(buffer);
    TextureManager* textures = mRenderer ? mRenderer->GetTextureManager() : nullptr;
    for (ResourceHandle& texture : mPlaneTextures) {
        if (texture != INVALID_RESOURCE_HANDLE && textures) textures->ReleaseTexture(texture);
        // Clearing the handle makes a second call harmless, such as the destructor's after
        // Stop(true).
        texture = INVALID_RESOURCE_HANDLE;
    }
    mState = kUnloaded;
}

const uint8_t* VideoNode::NextPicture() {
    if (mState == kStopped) {
        // Counted per cached frame: from 3, three calls leave 2, 1 and 0, and the fourth reaches
        // -1 and gives the textures back.
        if (--mReleaseCountdown < 0) ReleasePictures();
        return nullptr;
    }
    if (mState != kPlaying) return nullptr;
    ORVU_ASSERT_TEXT(mDecoder && mPicture, "mTheoraDecoder && mTheoraVideo");
    // With no stream to read it, decoded sound would pile up in the decoder's queue, so it is
    // thrown away here.
    if (mHasSound && !mSoundStream)
        while (AudioPacket* packet = mApi->getAudio(mDecoder)) mApi->freeAudio(packet);

    uint64_t now;
    if (mSoundStream) {
        now = mSoundStream->GetPositionMs();
    } else {
        const double stamp = mClock();
        mElapsedMs += static_cast<float>(stamp - mClockStamp);
        mClockStamp = stamp;
        now = static_cast<uint64_t>(mElapsedMs);
    }
    // Drops pictures whose time is over. At 40 ms each and a clock of 1100, those of 1000 and 1040
    // are 100 and 60 ms old and go, while that of 1080 stays. The signed casts keep a picture that
    // is ahead of the clock from looking very old.
    while (mPicture && static_cast<int64_t>(mFrameDurationMs) < static_cast<int64_t>(now) - mPicture->playms) {
        mApi->freeVideo(mPicture);
        mPicture = mApi->getVideo(mDecoder);
        // An empty queue alone may only mean that the decoder is behind; it counts as the end of
        // the movie once the decoder has stopped as well.
        while (!mPicture && mApi->isDecoding(mDecoder)) {
            std::this_thread::yield();
            mPicture = mApi->getVideo(mDecoder);
        }
        if (!mPicture) {
            Stop(false);
            return nullptr;
        }
    }
    if (!mPicture || mPictureBuffers[mNextBuffer].empty()) return nullptr;
    std::vector<uint8_t>& buffer = mPictureBuffers[mNextBuffer];
    // The buffers were sized from the first picture; the smaller size keeps a later picture of
    // other dimensions from running past the end.
    std::memcpy(buffer.data(), mPicture->pixels, std::min(buffer.size(), PlanarSize(mPicture->width, mPicture->height)));
    // The next picture goes into the other buffer, so the one just handed to a job is not
    // overwritten by the following frame.
    mNextBuffer ^= 1;
    return buffer.data();
}

void VideoNode::ReadSoundThunk(void* user, void* destination, uint32_t bytes) {
    static_cast<VideoNode*>(user)->ReadSound(static_cast<uint8_t*>(destination), bytes);
}

void VideoNode::ReadSound(uint8_t* destination, uint32_t bytes) {
    std::lock_guard lock(mSoundLock);
    while (bytes >= sizeof(float)) {
        if (!mSoundPacket) mSoundPacket = mDecoder ? mApi->getAudio(mDecoder) : nullptr;
        // Nothing decoded yet: silence now rather than holding the device's thread.
        if (!mSoundPacket) break;
        const int channels = mSoundPacket->channels;
        // A frame holds one float per channel: 1000 stereo frames with 400 used leave 1200 floats.
        // A request for 4096 bytes takes 1024 of them and moves the count on by 512 frames.
        const size_t left = static_cast<size_t>(mSoundPacket->frames - mSoundFramesUsed) * channels;
        const size_t floats = std::min<size_t>(bytes / sizeof(float), left);
        std::memcpy(destination, mSoundPacket->samples + static_cast<size_t>(mSoundFramesUsed) * channels,
                    floats * sizeof(float));
        mSoundFramesUsed += static_cast<int>(floats / channels);
        destination += floats * sizeof(float);
        bytes -= static_cast<uint32_t>(floats * sizeof(float));
        // A packet that yields no floats is freed too, or the loop would meet it again forever.
        if (mSoundFramesUsed >= mSoundPacket->frames || floats == 0) {
            mApi->freeAudio(mSoundPacket);
            mSoundPacket = nullptr;
            mSoundFramesUsed = 0;
        }
    }
    // Whatever could not be filled becomes silence, including a tail shorter than one float.
    std::memset(destination, 0, bytes);
}

void VideoNode::CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) {
    if (!CanPlay()) return;
    void* memory = FrameScratchAlloc(sizeof(VideoRenderJob));
    // Leaving here skips NextPicture, so neither the clock nor the release countdown moves for
    // this frame.
    if (!memory) return;
    // Built before NextPicture so that it sees the state as it was: the first job after a load
    // still shows the placeholder while its pixels fill the textures, and the job during which the
    // movie ends still shows the last picture.
    auto* job = new (memory) VideoRenderJob(*this, world);
    job->mPixels = NextPicture();
    mNoPictureYet = false;
    jobs.push_back(job);
}

void VideoNode::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                       bool destroyAfter) {
    if (!job) return;
    job->Execute(renderer, view, pass);
    // Only the destructor runs, because the job's memory belongs to the frame scratch allocator.
    if (destroyAfter) job->~RenderJob();
}

VideoRenderJob::VideoRenderJob(VideoNode& node, const Matrix4& world)
    : RenderJob(&node),
      mWorld(world),
      mHAnchor(node.mHAnchor),
      mVAnchor(node.mVAnchor),
      mRegion{node.mRegion[0], node.mRegion[1]},
      mEffect(node.mEffect),
      mTint(node.mTint),
      mWidth(node.mWidth),
      mHeight(node.mHeight),
      mPlanes{node.mPlaneTextures[0], node.mPlaneTextures[1], node.mPlaneTextures[2]},
      // Without textures there is nothing of the movie to show either.
      mPlaceholder(node.mNoPictureYet || node.mState == VideoNode::kStopped ||
                   node.mPlaneTextures[0] == INVALID_RESOURCE_HANDLE) {}

// Keeps the movie's proportions. 1920 by 1080 in a region of 800 by 600 is the wider shape and
// becomes 800 by 450; 640 by 480 in 800 by 300 becomes 400 by 300. Anchors 1 and 2 move it by half
// the drawn size in opposite directions, other values not at all. A movie of zero height gets zero
// width, which avoids the division.
void VideoRenderJob::Fit(float& width, float& height, float& x, float& y) const {
    const float w = static_cast<float>(mWidth), h = static_cast<float>(mHeight);
    if (h > 0.0f && mRegion[1] > 0.0f && w / h > mRegion[0] / mRegion[1]) {
        width = mRegion[0];
        height = h / w * mRegion[0];
    } else {
        width = h > 0.0f ? mRegion[1] * w / h : 0.0f;
        height = mRegion[1];
    }
    y = mVAnchor == 1 ? -0.5f * height : mVAnchor == 2 ? 0.5f * height : 0.0f;
    x = mHAnchor == 1 ? 0.5f * width : mHAnchor == 2 ? -0.5f * width : 0.0f;
}

void VideoRenderJob::Execute(Renderer& renderer, const ViewData&, const PassData*) {
    auto* game = dynamic_cast<GameRenderer*>(&renderer);
    if (!game || game->GetCurrentPass() != GameRenderer::kPassNormal) return;
    SpriteBatch* batch = game->GetUIRenderer() ? game->GetUIRenderer()->GetSpriteBatch() : nullptr;
    TextureManager* textures = game->GetTextureManager();
    if (!batch || !textures) return;
    if (mPixels) {
        const size_t luma = static_cast<size_t>(mWidth) * mHeight;
        const size_t chroma = static_cast<size_t>(mWidth / 2) * (mHeight / 2);
        // The planes lie one after another: for 640 by 480, U starts at byte 307200 and V at
        // 384000.
        const uint8_t* sources[3] = {mPixels, mPixels + luma, mPixels + luma + chroma};
        const size_t sizes[3] = {luma, chroma, chroma};
        for (int plane = 0; plane < 3; ++plane)
            if (HWTexture* texture = textures->GetTexture(mPlanes[plane]))
                renderer.UpdateTexture(texture, static_cast<uint32_t>(sizes[plane]), sources[plane]);
    }
    float width, height, x, y;
    Fit(width, height, x, y);

    const ResourceHandle placeholder = textures->FindHandle(HashedString("images/trans.tex").GetHash());
    batch->SetEffect(mEffect);
    for (int stage = 0; stage < 3; ++stage) batch->SetTexture(stage, mPlaceholder ? placeholder : mPlanes[stage]);
    batch->SetBlendMode(BlendMode::Premultiplied);
    batch->SetUVParams(0.0f, 1.0f);
    Matrix4 quad;
    Matrix4ScaleTranslation(quad, Vector3(width, height, 1.0f), Vector3(x, y, 0.0f));
    // V runs from 1 to 0, which turns the picture over vertically.
    static constexpr float kFlippedUV[4] = {0.0f, 1.0f, 1.0f, 0.0f};
    batch->AddQuad(mWorld * quad, mPlaceholder ? 0xFF000000u : mTint, kFlippedUV);
    // Draws the quad while its textures are still set; they are cleared only afterwards, so the
    // shared batch does not hold on to handles the node may give back.
    batch->Flush();
    for (int stage = 0; stage < 3; ++stage) batch->SetTexture(stage, INVALID_RESOURCE_HANDLE);
}
