#pragma once
// The game's renderer as the simulation sees it: numbered debug layers that queue texts and
// lines for the next frame.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

class DebugRenderer {
public:
    struct Text {
        std::string text;
        float x = 0.0f, y = 0.0f, z = 0.0f;
        float size = 0.0f;
        int32_t anchorX = 0, anchorY = 0;
    };

    // Queues the text for the next frame; the anchor codes choose which corner sits at the position.
    void AddText(const char* text, float x, float y, float z, float size, int32_t anchorX, int32_t anchorY);
    const std::vector<Text>& GetTexts() const { return mTexts; }
    // Called once the frame that showed the queued texts has been drawn.
    void Clear() { mTexts.clear(); }

private:
    std::vector<Text> mTexts;
};

class GameRenderer {
public:
    static constexpr int kWorldDebugLayer = 7;
    static constexpr int kScreenDebugLayer = 9;
    static constexpr int kDebugLayerCount = 10;

    // Null for an index without a layer.
    DebugRenderer* GetDebugRenderer(int index);

private:
    std::array<DebugRenderer, kDebugLayerCount> mDebugLayers;
};
