#pragma once
// The developer UI's library context (Dear ImGui): one per process, made at start-up and kept
// until shutdown. A frame of the library is opened before each simulation update and closed after
// the interface is drawn; the scripts' TheRawImgui builds its windows only while one is open.
// Whatever a script left unbalanced when an error cut it short (windows, pushes) is closed at the
// frame's end, so the next frame starts clean.
#include <cstdint>

#include "game/developeruicapture.h"

struct ImDrawData;
struct WindowMessage;

// Its capture flags are the library's, as its last frame opened them: they keep the game's input
// handler from taking what the user does in a developer window.
class DeveloperUi : public DeveloperUiCapture {
public:
    // Makes the library context (no settings file) and its font texture's pixels.
    DeveloperUi();
    ~DeveloperUi() override;
    DeveloperUi(const DeveloperUi&) = delete;
    DeveloperUi& operator=(const DeveloperUi&) = delete;

    // The process's developer UI; null before one is made.
    static DeveloperUi* Get();

    // Opens a frame for a display of that size; a frame still open is closed first.
    void BeginFrame(float width, float height, float seconds);
    // Closes the frame (recovering what scripts left open) and returns what it drew; null when no
    // frame was open.
    ImDrawData* EndFrame();
    // Whether a frame is open on the current context.
    static bool IsFrameOpen();

    // The mouse over (or held by) one of its windows; the keyboard in one of its text fields.
    bool WantCaptureMouse() const override;
    bool WantCaptureKeyboard() const override;

    // One message of the game window, turned into the calls below.
    void OnWindowMessage(const WindowMessage& message);
    static void ObserveWindowMessage(const WindowMessage& message, void* ui) {
        static_cast<DeveloperUi*>(ui)->OnWindowMessage(message);
    }

    // Window messages: the mouse in window pixels, its buttons (0 left, 1 right, 2 middle), the
    // wheel, keys by the library's key map and typed characters.
    void OnMouseMove(float x, float y);
    void OnMouseButton(int button, bool down);
    void OnMouseWheel(float steps);
    void OnKey(int key, bool down);
    void OnCharacter(uint32_t codepoint);

    // The font texture's RGBA pixels, and the device name of the texture made from them (0 until
    // the renderer names one).
    void GetFontPixels(const unsigned char*& pixels, int& width, int& height) const;
    void SetFontTexture(uint32_t deviceName);
    uint32_t GetFontTexture() const;

private:
    void MakeCurrent();

    struct ImGuiContext* mContext;
};
