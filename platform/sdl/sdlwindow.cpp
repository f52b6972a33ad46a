/*
 * Owns an SDL window and passes its input to a listener as window messages. PumpMessages empties
 * SDL's event queue, and HandleEvent turns keys and mouse events into messages while
 * HandleWindowEvent keeps size and focus current. Requests to close only set a flag and send the
 * listener nothing. The last pointer position is carried from motion and button events to wheel
 * messages, and typed text gives no message here.
 */
#include "platform/sdl/sdlwindow.h"

#include <SDL2/SDL.h>

#include <cmath>

#include "platform/sdl/sdlkeys.h"
#include "systemlib/logger.h"

namespace {

// -1 for a button without a message button.
int ButtonFromSdl(uint8_t button) {
    switch (button) {
        case SDL_BUTTON_LEFT:
            return WindowMessage::Left;
        case SDL_BUTTON_RIGHT:
            return WindowMessage::Right;
        case SDL_BUTTON_MIDDLE:
            return WindowMessage::Middle;
        case SDL_BUTTON_X1:
            return WindowMessage::X1;
        case SDL_BUTTON_X2:
            return WindowMessage::X2;
        default:
            return -1;
    }
}

// SDL's masks and the message's bits are separate sets, so they are matched by name; several
// buttons may be held at once.
uint16_t HeldButtonsFromSdl(uint32_t state) {
    uint16_t held = 0;
    if (state & SDL_BUTTON_LMASK) held |= WindowMessage::HeldLeft;
    if (state & SDL_BUTTON_RMASK) held |= WindowMessage::HeldRight;
    if (state & SDL_BUTTON_MMASK) held |= WindowMessage::HeldMiddle;
    if (state & SDL_BUTTON_X1MASK) held |= WindowMessage::HeldX1;
    if (state & SDL_BUTTON_X2MASK) held |= WindowMessage::HeldX2;
    return held;
}

}  // namespace

SdlWindow::SdlWindow(const char* title, int32_t width, int32_t height) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "SDL video could not start: %s", SDL_GetError());
        return;
    }
    // Set before the window is created, so the destructor shuts video down even when no window
    // could be opened.
    mVideoStarted = true;
    mWindow =
        SDL_CreateWindow(title, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, width, height, SDL_WINDOW_SHOWN);
    if (!mWindow) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "SDL window could not open: %s", SDL_GetError());
        return;
    }
    // HandleWindowEvent compares this id to pass over events of other windows.
    mWindowId = SDL_GetWindowID(mWindow);
    int w = 0;
    int h = 0;
    // Asked back from SDL because the window may not have got the size requested.
    SDL_GetWindowSize(mWindow, &w, &h);
    mWidth.store(w);
    mHeight.store(h);
    // Focus events report changes only, so the starting value comes from the window's flags.
    mHasFocus.store((SDL_GetWindowFlags(mWindow) & SDL_WINDOW_INPUT_FOCUS) != 0);
}

SdlWindow::~SdlWindow() {
    // The window must go before the video subsystem it lives in; each step runs only if its
    // counterpart in the constructor succeeded.
    if (mWindow) SDL_DestroyWindow(mWindow);
    if (mVideoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

void SdlWindow::SetMouseCapture(bool captured) {
    // A driver without capture (the dummy one) refuses; messages then stop at the window's edge.
    SDL_CaptureMouse(captured ? SDL_TRUE : SDL_FALSE);
}

// SDL wants events pumped on the thread that started video. The whole queue is taken, including
// events that HandleEvent ignores, so these are gone for any other reader.
void SdlWindow::PumpMessages(WindowMessageListener& listener) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) HandleEvent(event, listener);
}

void SdlWindow::HandleEvent(const SDL_Event& event, WindowMessageListener& listener) {
    switch (event.type) {
        case SDL_QUIT:
            // Only noted: events still in the queue behind it are delivered as usual.
            mCloseRequested = true;
            return;
        case SDL_WINDOWEVENT:
            HandleWindowEvent(event, listener);
            return;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const uint32_t virtualKey = VirtualKeyFromScancode(event.key.keysym.scancode);
            // Keys without a virtual key are dropped, as 0 stands for no key.
            if (virtualKey == 0) return;
            const auto kind = event.type == SDL_KEYDOWN ? WindowMessage::KeyDown : WindowMessage::KeyUp;
            listener.HandleWindowMessage(WindowMessage::Key(kind, virtualKey, event.key.repeat != 0));
            return;
        }
        case SDL_MOUSEMOTION: {
            // Remembered for wheel messages, which take their position from here.
            mLastX = event.motion.x;
            mLastY = event.motion.y;
            WindowMessage message = WindowMessage::Mouse(WindowMessage::MouseMove, mLastX, mLastY);
            message.heldButtons = HeldButtonsFromSdl(event.motion.state);
            listener.HandleWindowMessage(message);
            return;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            // Stored even if the button turns out to have no message, so the next wheel turn is
            // still placed correctly.
            mLastX = event.button.x;
            mLastY = event.button.y;
            const int button = ButtonFromSdl(event.button.button);
            if (button < 0) return;
            const auto kind =
                event.type == SDL_MOUSEBUTTONDOWN ? WindowMessage::MouseButtonDown : WindowMessage::MouseButtonUp;
            WindowMessage message = WindowMessage::Mouse(kind, mLastX, mLastY);
            message.button = static_cast<uint8_t>(button);
            listener.HandleWindowMessage(message);
            return;
        }
        case SDL_MOUSEWHEEL: {
            float notches = event.wheel.preciseY;
            // Undoes the sign change SDL makes for flipped ("natural") scrolling, so messages
            // follow the wheel itself.
            if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
            // preciseY can hold part of a notch; scaling before rounding keeps it: half a notch
            // becomes half of kWheelDelta instead of 0.
            const auto delta = static_cast<int32_t>(std::lround(notches * WindowMessage::kWheelDelta));
            // A sideways turn has no vertical part.
            if (delta == 0) return;
            WindowMessage message = WindowMessage::Mouse(WindowMessage::MouseWheel, mLastX, mLastY);
            message.wheelDelta = delta;
            listener.HandleWindowMessage(message);
            return;
        }
        default:
            return;
    }
}

void SdlWindow::HandleWindowEvent(const SDL_Event& event, WindowMessageListener& listener) {
    // Applies to window events only; key and mouse events are not compared with the id.
    if (event.window.windowID != mWindowId) return;
    switch (event.window.event) {
        case SDL_WINDOWEVENT_FOCUS_GAINED:
            // Stored before the listener is called, so it already finds the window focused if it
            // asks. Losing focus changes the flag without a call.
            mHasFocus.store(true);
            listener.OnFocusGained();
            return;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            mHasFocus.store(false);
            return;
        case SDL_WINDOWEVENT_SIZE_CHANGED:
            // SDL sends this event for resizes by the program as well as by the user, with the new
            // width in data1 and the height in data2.
            mWidth.store(event.window.data1);
            mHeight.store(event.window.data2);
            return;
        case SDL_WINDOWEVENT_CLOSE:
            // SDL also sends SDL_QUIT when the last window is closed; both set the same flag, so
            // getting the two does no harm.
            mCloseRequested = true;
            return;
        default:
            return;
    }
}
