#pragma once
// Whether the developer UI wants the mouse or the keyboard for itself; the input handler then
// keeps controls up and the pointer where it was. Without a developer UI both answer false.
class DeveloperUiCapture {
public:
    virtual ~DeveloperUiCapture() = default;
    virtual bool WantCaptureMouse() const { return false; }
    virtual bool WantCaptureKeyboard() const { return false; }
};
