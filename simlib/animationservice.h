#pragma once
// What the simulation asks of the game's animation manager: the erosion and hologram textures
// that animated builds sample, chosen by texture name. The default has no animation manager and
// keeps nothing.
class AnimationService {
public:
    virtual ~AnimationService() = default;
    // The loaded texture whose name hash matches; an unknown name is reported.
    virtual void SetErosionTexture(const char* name) {}
    virtual void SetHoloTexture(const char* name) {}
};
