#pragma once
// The TextEditWidget component: turns an interface entity that carries a TextWidget into a
// one-line text-entry field. The scripts feed it typed text and key presses; it keeps the text
// in a line buffer, shows it (or asterisks for a password) through the text widget, blinks the
// cursor and answers picks over the text's region. The text widget is looked up once, when the
// component attaches.
#include <cstdint>
#include <string>

#include "simlib/component.h"
#include "simlib/entity.h"
#include "util/fixedstring.h"
#include "util/hashedstring.h"

class TextWidget;

class TextEditWidget : public cComponent, public RenderBoundsProvider {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("TextEditWidget");
    // Keys the field understands, as the input handler numbers them.
    enum Key : uint32_t { kBackspace = 8, kDelete = 127, kRight = 275, kLeft = 276, kHome = 278, kEnd = 279 };
    static constexpr uint32_t kControlKey = 401;

    TextEditWidget() = default;
    ~TextEditWidget() override;

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "TextEditWidget"; }
    void Update(float dt) override;
    void OnAttached() override;

    bool HitTest(bool worldPick, const Vector2& point, Vector3& outWorldPoint) override;
    // An empty box: the field is picked only through HitTest.
    void GetBounds(AABB& out) override { out = AABB(); }
    float GetBoundingRadius() override;

    // Inserts whole characters only: one that no longer fits in the buffer is dropped.
    void OnTextInput(const char* text);
    void OnKeyDown(uint32_t key);
    void SetString(const char* text);
    void SetPassword(bool password);
    void SetForceUpperCase(bool upper) { mForceUpperCase = upper; }
    void SetEditCursorPos(uint32_t position);
    void EnableScrollEditWindow(bool enabled);
    const char* GetString() const { return mLine.GetText(); }
    uint32_t GetEditCursorPos() const { return mLine.GetCursor(); }
    TextWidget* GetTextWidget() const { return mTextWidget; }

    // The text widget shows the buffer, the cursor restarts its blink.
    void Refresh();

private:
    bool IsControlDown() const;

    TextWidget* mTextWidget = nullptr;
    FixedString1000 mLine;
    float mBlinkClock = 0.0f;
    bool mPassword = false;
    bool mForceUpperCase = false;
};
