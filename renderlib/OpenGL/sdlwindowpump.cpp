// The client's window: the pump of SDL's events, the swap, the cursor and the clipboard.
#include <SDL2/SDL.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "renderlib/OpenGL/eglfunctions.h"
#include "renderlib/OpenGL/sdlwindowmanager.h"

// Hands the client one message at a time from SDL's event queue, and carries out its requests for
// the cursor, text input and clipboard. PeekMessage serves mMessages first and polls SDL only
// while that queue is empty: window events go to HandleWindowEvent, which updates the size, focus
// and close state, and the others to mTranslator. mSdlLock guards the polling and the cursor,
// capture, text input and clipboard calls, which do nothing until the window or SDL's video
// exists. Swap takes mSwapLock instead, so a swap that blocks does not hold up the pump.
bool SdlWindowManager::PeekMessage(WindowMessage& message) {
    {
        CriticalSectionLock lock(mSdlLock);
        // -1 means no change, 0 that text input stopped and 1 that it started. Only the last
        // change between two pumps is told: on and then off gives one message, for off. It joins
        // the back of the queue, behind messages already waiting.
        if (mTextInputChange >= 0) {
            WindowMessage change = WindowMessage::Of(WindowMessage::TextInputState);
            change.textInput = mTextInputChange == 1;
            mMessages.push_back(change);
            mTextInputChange = -1;
        }
    }
    // An event may add no message, so polling goes on until one appears or SDL has no more; when
    // an event adds several, the rest wait for the next calls.
    while (mMessages.empty()) {
        SDL_Event event;
        {
            CriticalSectionLock lock(mSdlLock);
            if (!mVideoStarted || !SDL_PollEvent(&event)) return false;
        }
        if (event.type == SDL_WINDOWEVENT) {
            // Events of other windows are dropped without a message.
            if (!mContext.window || event.window.windowID != SDL_GetWindowID(mContext.window)) continue;
            HandleWindowEvent(event);
            // Queued for each event of our window, even one that HandleWindowEvent ignores.
            mMessages.push_back(WindowMessage::Of(WindowMessage::Window));
            continue;
        }
        mTranslator.Translate(event, mMessages);
    }
    message = mMessages.front();
    mMessages.pop_front();
    return true;
}

void SdlWindowManager::HandleWindowEvent(const SDL_Event& event) {
    const int32_t first = event.window.data1, second = event.window.data2;
    switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE:
            // The flag stays set, so a close that arrives before mReady raises no event but is
            // still reported by IsCloseRequested.
            mCloseRequested = true;
            if (mReady) Raise(kWindowEventQuitRequest);
            return;
        case SDL_WINDOWEVENT_MOVED:
            Raise(kWindowEventMoved, first, second);
            return;
        case SDL_WINDOWEVENT_RESIZED: {
            // The end of the user's resize: the client keeps 16:9; a size of our own making
            // follows as a size change.
            int32_t width = first, height = second;
            AspectSnappedSize(mLastWidth, mLastHeight, width, height);
            // An unchanged size asks for nothing, otherwise each resize would start another.
            if (width != first || height != second) SetClientSize(width, height);
            return;
        }
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // SDL sends this for the user's resizes and the program's own alike, so the stored
            // size is updated here and not at the end of a resize.
            mLastWidth = mContext.width = first;
            mLastHeight = mContext.height = second;
            Raise(kWindowEventResized, first, second);
            return;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // A repeated focus event raises nothing. The flag changes after Raise, so whatever
            // Raise runs still finds the old value.
            if (mHasFocus) return;
            Raise(kWindowEventFocusGained);
            mHasFocus = true;
            return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            if (!mHasFocus) return;
            Raise(kWindowEventFocusLost);
            mHasFocus = false;
            return;
        default:
            return;
    }
}

// Tells of a close without taking messages: the events are only peeked at, and PeekMessage still
// gets them later. Before the video or the window exists it returns the flag as it stands.
bool SdlWindowManager::IsCloseRequested() {
    CriticalSectionLock lock(mSdlLock);
    if (mCloseRequested || !mVideoStarted || !mContext.window) return mCloseRequested;
    SDL_PumpEvents();
    // SDL's quit and the window events, the close among them, with what stands between them.
    std::vector<SDL_Event> queued(256);
    const int count = SDL_PeepEvents(queued.data(), static_cast<int>(queued.size()), SDL_PEEKEVENT, SDL_QUIT,
                                     SDL_WINDOWEVENT);
    const uint32_t id = SDL_GetWindowID(mContext.window);
    // A failed peek gives a negative count, and the loop then does not run.
    for (int i = 0; i < count; ++i) {
        const SDL_Event& event = queued[static_cast<size_t>(i)];
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE && event.window.windowID == id))
            mCloseRequested = true;
    }
    return mCloseRequested;
}

void SdlWindowManager::Swap() {
    std::lock_guard<Mutex> guard(mSwapLock);
    if (mContext.surface != EGL_NO_SURFACE) gEGL.SwapBuffers(mContext.display, mContext.surface);
}

void SdlWindowManager::ClipCursor() {
    CriticalSectionLock lock(mSdlLock);
    if (mContext.window) SDL_SetWindowGrab(mContext.window, SDL_TRUE);
}

void SdlWindowManager::ReleaseCursorClip() {
    CriticalSectionLock lock(mSdlLock);
    if (mContext.window) SDL_SetWindowGrab(mContext.window, SDL_FALSE);
}

void SdlWindowManager::SetCursorVisible(bool visible) {
    // The base class is told before the lock is taken, and also when SDL's video has not started.
    WindowManager::SetCursorVisible(visible);
    CriticalSectionLock lock(mSdlLock);
    // SDL shows or hides the cursor over its windows only.
    if (mVideoStarted) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

// Callers count y from the bottom edge and SDL from the top, hence the flip: in a client 720 high,
// y 0 warps to row 719. The inner max keeps the upper bound at 0 or more for an empty client, as
// std::clamp needs bounds in order.
void SdlWindowManager::SetOSCursorPos(int32_t x, int32_t y) {
    const int32_t width = static_cast<int32_t>(GetClientWidth()), height = static_cast<int32_t>(GetClientHeight());
    x = std::clamp(x, 0, std::max(width - 1, 0));
    y = std::clamp(y, 0, std::max(height - 1, 0));
    CriticalSectionLock lock(mSdlLock);
    if (mContext.window) SDL_WarpMouseInWindow(mContext.window, x, height - 1 - y);
}

// The reverse of SetOSCursorPos. The desktop position less the window's own gives the place in the
// window: pointer at 500, window at 300 and height 720 give y = 720 - 1 - 200 = 519. A pointer
// outside the window is clamped to the nearest edge.
void SdlWindowManager::GetOSCursorPos(int32_t& x, int32_t& y) {
    const int32_t width = static_cast<int32_t>(GetClientWidth()), height = static_cast<int32_t>(GetClientHeight());
    int32_t screenX = 0, screenY = 0, windowX = 0, windowY = 0;
    {
        CriticalSectionLock lock(mSdlLock);
        if (mContext.window) {
            SDL_GetGlobalMouseState(&screenX, &screenY);
            SDL_GetWindowPosition(mContext.window, &windowX, &windowY);
        }
    }
    x = std::clamp(screenX - windowX, 0, std::max(width - 1, 0));
    y = std::clamp(height - 1 - (screenY - windowY), 0, std::max(height - 1, 0));
}

void SdlWindowManager::SetTextInputActive(bool active) {
    CriticalSectionLock lock(mSdlLock);
    // Asking for the state already in force leaves mTextInputChange alone, so no message follows.
    if (!mVideoStarted || (SDL_IsTextInputActive() == SDL_TRUE) == active) return;
    if (active)
        SDL_StartTextInput();
    else
        SDL_StopTextInput();
    // Told to input by the next pump, on the window's thread.
    mTextInputChange = active ? 1 : 0;
}

std::string SdlWindowManager::GetClipboardText() {
    std::string text;
    {
        CriticalSectionLock lock(mSdlLock);
        if (!mVideoStarted || !SDL_HasClipboardText()) return text;
        char* clipboard = SDL_GetClipboardText();
        if (clipboard) text = clipboard;
        // SDL allocated the text, so SDL must free it, once it is copied.
        SDL_free(clipboard);
    }
    static const char kZeroWidthSpace[] = "\xE2\x80\x8B";
    // The search resumes at the same place, because erasing moves the following bytes there; two
    // such characters in a row both go.
    for (size_t at = text.find(kZeroWidthSpace); at != std::string::npos; at = text.find(kZeroWidthSpace, at))
        text.erase(at, 3);
    // The scripts' buffer holds 511 bytes: cut before the character that would not fit whole.
    constexpr size_t kMaxBytes = 511;
    if (text.size() > kMaxBytes) {
        // text[end] is the first byte to be cut. While it continues a character, the cut moves
        // back to that character's lead byte: with a three-byte character at 510 to 512, end goes
        // from 511 to 510 and the text keeps 510 bytes.
        size_t end = kMaxBytes;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
        text.resize(end);
    }
    return text;
}

void SdlWindowManager::SetMouseCapture(bool captured) {
    CriticalSectionLock lock(mSdlLock);
    // A driver without capture refuses; messages then stop at the window's edge.
    if (mVideoStarted) SDL_CaptureMouse(captured ? SDL_TRUE : SDL_FALSE);
}
