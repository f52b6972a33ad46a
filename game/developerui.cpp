/*
 * Runs one Dear ImGui context: window messages write into its input state, BeginFrame opens a
 * frame with the display size and elapsed time, and EndFrame closes it and returns the draw data.
 * The message handlers reach the state through mContext, while the frame calls work on the
 * library's current context, which MakeCurrent sets first. The texture id kept in the font atlas
 * is shared with the renderer that draws the result.
 */
#include "game/developerui.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstdarg>
#include <cstdio>

#include "platform/windowmessage.h"
#include "systemlib/logger.h"

namespace {
DeveloperUi* gDeveloperUi = nullptr;

void LogRecovery(void*, const char* format, ...) {
    va_list args;
    va_start(args, format);
    char text[512];
    // vsnprintf cuts the text at 511 characters and always terminates it.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[Developer UI] %s", text);
}
}  // namespace

DeveloperUi::DeveloperUi() : mContext(ImGui::CreateContext()) {
    // CreateContext makes the new context current only when there was none, so it is selected
    // explicitly before GetIO.
    ImGui::SetCurrentContext(mContext);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Keys arrive as the window messages' virtual-key codes.
    const int keys[][2] = {{ImGuiKey_Tab, 9},       {ImGuiKey_LeftArrow, 37}, {ImGuiKey_RightArrow, 39},
                           {ImGuiKey_UpArrow, 38},  {ImGuiKey_DownArrow, 40}, {ImGuiKey_PageUp, 33},
                           {ImGuiKey_PageDown, 34}, {ImGuiKey_Home, 36},      {ImGuiKey_End, 35},
                           {ImGuiKey_Insert, 45},   {ImGuiKey_Delete, 46},    {ImGuiKey_Backspace, 8},
                           {ImGuiKey_Space, 32},    {ImGuiKey_Enter, 13},     {ImGuiKey_Escape, 27},
                           {ImGuiKey_KeyPadEnter, 13}, {ImGuiKey_A, 'A'},     {ImGuiKey_C, 'C'},
                           {ImGuiKey_V, 'V'},       {ImGuiKey_X, 'X'},        {ImGuiKey_Y, 'Y'},
                           {ImGuiKey_Z, 'Z'}};
    // Maps a library key to an index in KeysDown: ImGuiKey_Tab gets 9, so OnKey(9, true) is read
    // as Tab held.
    for (const auto& key : keys) io.KeyMap[key[0]] = key[1];
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // The results are not used here; the call builds the font atlas, which NewFrame requires.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    // The first instance stays registered; a later one leaves it in place, and the destructor
    // clears only its own registration.
    if (!gDeveloperUi) gDeveloperUi = this;
}

DeveloperUi::~DeveloperUi() {
    if (gDeveloperUi == this) gDeveloperUi = nullptr;
    ImGui::DestroyContext(mContext);
}

DeveloperUi* DeveloperUi::Get() { return gDeveloperUi; }

bool DeveloperUi::IsFrameOpen() {
    ImGuiContext* context = ImGui::GetCurrentContext();
    // An internal library flag, set by NewFrame and cleared when the frame ends.
    return context && context->WithinFrameScope;
}

void DeveloperUi::BeginFrame(float width, float height, float seconds) {
    MakeCurrent();
    // The library does not allow two NewFrame calls without an end between them. The draw data of
    // the interrupted frame is dropped.
    if (IsFrameOpen()) EndFrame();
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(width > 0.0f ? width : 1.0f, height > 0.0f ? height : 1.0f);
    // The library asserts a positive time step after its first frame, so zero or less becomes a
    // sixtieth of a second.
    io.DeltaTime = seconds > 0.0f ? seconds : 1.0f / 60.0f;
    ImGui::NewFrame();
}

bool DeveloperUi::WantCaptureMouse() const { return mContext->IO.WantCaptureMouse; }

bool DeveloperUi::WantCaptureKeyboard() const { return mContext->IO.WantCaptureKeyboard; }

void DeveloperUi::MakeCurrent() {
    if (ImGui::GetCurrentContext() != mContext) ImGui::SetCurrentContext(mContext);
}

ImDrawData* DeveloperUi::EndFrame() {
    MakeCurrent();
    if (!IsFrameOpen()) return nullptr;
    // Has to run before Render, which ends the frame and expects every window and push to be
    // closed.
    ImGui::ErrorCheckEndFrameRecover(&LogRecovery, nullptr);
    ImGui::Render();
    // The data belongs to the library and is valid until the next NewFrame.
    return ImGui::GetDrawData();
}

void DeveloperUi::OnWindowMessage(const WindowMessage& message) {
    ImGuiIO& io = mContext->IO;
    switch (message.kind) {
        case WindowMessage::KeyDown:
        case WindowMessage::KeyUp: {
            const bool down = message.kind == WindowMessage::KeyDown;
            OnKey(static_cast<int>(message.virtualKey), down);
            // Sides told apart: 160/161 Shift, 162/163 Control, 164/165 Alt.
            const bool* keys = io.KeysDown;
            // Read after OnKey has stored this message's key: releasing left Shift while right
            // Shift is held keeps KeyShift set.
            io.KeyShift = keys[160] || keys[161];
            io.KeyCtrl = keys[162] || keys[163];
            io.KeyAlt = keys[164] || keys[165];
            break;
        }
        case WindowMessage::MouseMove: OnMouseMove(static_cast<float>(message.x), static_cast<float>(message.y)); break;
        case WindowMessage::MouseButtonDown:
        case WindowMessage::MouseButtonUp:
            // The position goes first, so the click lands where its own message says even if no
            // move came before.
            OnMouseMove(static_cast<float>(message.x), static_cast<float>(message.y));
            OnMouseButton(message.button, message.kind == WindowMessage::MouseButtonDown);
            break;
        case WindowMessage::MouseWheel:
            OnMouseWheel(static_cast<float>(message.wheelDelta) / WindowMessage::kWheelDelta);
            break;
        case WindowMessage::Text: io.AddInputCharactersUTF8(message.text); break;
        default: break;
    }
}

void DeveloperUi::OnMouseMove(float x, float y) { mContext->IO.MousePos = ImVec2(x, y); }

void DeveloperUi::OnMouseButton(int button, bool down) {
    if (button >= 0 && button < ImGuiMouseButton_COUNT) mContext->IO.MouseDown[button] = down;
}

// Adds up, since several wheel messages can arrive between two frames; the library clears the sum
// at the frame's end.
void DeveloperUi::OnMouseWheel(float steps) { mContext->IO.MouseWheel += steps; }

void DeveloperUi::OnKey(int key, bool down) {
    // Codes outside the library's table are ignored rather than written past its end.
    if (key >= 0 && key < static_cast<int>(IM_ARRAYSIZE(mContext->IO.KeysDown))) mContext->IO.KeysDown[key] = down;
}

void DeveloperUi::OnCharacter(uint32_t codepoint) { mContext->IO.AddInputCharacter(codepoint); }

void DeveloperUi::SetFontTexture(uint32_t deviceName) {
    // The 32-bit name is widened to pointer size to fit the library's opaque id; GetFontTexture
    // reverses this.
    mContext->IO.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(deviceName)));
}

uint32_t DeveloperUi::GetFontTexture() const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(mContext->IO.Fonts->TexID));
}

void DeveloperUi::GetFontPixels(const unsigned char*& pixels, int& width, int& height) const {
    unsigned char* data = nullptr;
    mContext->IO.Fonts->GetTexDataAsRGBA32(&data, &width, &height);
    pixels = data;
}
