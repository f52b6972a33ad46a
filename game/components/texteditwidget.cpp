/*
 * Keeps a text field's content in the buffer mLine and mirrors it to the text node of the entity's
 * TextWidget. Typed text, keys and script calls change the buffer first; Refresh then copies text
 * and cursor to the node and restarts the blink that Update runs. Text can be edited without a
 * node, and the display steps are then skipped. Lengths are counted in bytes, so input is split
 * into whole UTF-8 characters before it is inserted.
 */
#include "game/components/texteditwidget.h"

#include <cmath>
#include <cstring>

#include "game/components/textwidget.h"
#include "game/components/widgetpick.h"
#include "simlib/inputlistener.h"
#include "simlib/simulation.h"

namespace {

// The bytes of the UTF-8 character that starts with this byte (1 for a stray byte).
size_t CharacterLength(unsigned char lead) {
    // 0xC3 gives 2 and 0xE2 gives 3; continuation bytes 0x80 to 0xBF and leads from 0xF8 up count
    // as single bytes.
    if (lead >= 0xF0 && lead <= 0xF7) return 4;
    if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

TextEditWidget::~TextEditWidget() { mLine.ClearHistory(); }

void TextEditWidget::OnAttached() {
    mEntity->SetRenderable(this);
    mTextWidget = mEntity->GetComponent<TextWidget>();
    if (mTextWidget && mTextWidget->GetNode()) {
        mLine.Assign(mTextWidget->GetNode()->GetString().c_str());
        mTextWidget->GetNode()->SetEditCursorPos(mLine.GetCursor());
    }
    Refresh();
}

void TextEditWidget::Refresh() {
    TextNode* node = mTextWidget ? mTextWidget->GetNode() : nullptr;
    if (!node) return;
    mBlinkClock = 0.0f;
    // One asterisk stands for each byte, so the buffer's cursor index fits the masked text too.
    node->SetString(mPassword ? std::string(mLine.GetLength(), '*') : std::string(mLine.GetText()));
    node->SetEditCursorPos(mLine.GetCursor());
}

void TextEditWidget::Update(float dt) {
    TextNode* node = mTextWidget ? mTextWidget->GetNode() : nullptr;
    if (!node) return;
    // At 0.3 s floor(0.6) is 0 and the cursor shows; at 0.7 s floor(1.4) is 1 and it is hidden.
    mBlinkClock += dt;
    // Visible for the first half of every second after a refresh.
    node->mCursorVisible = static_cast<int64_t>(std::floor(2.0f * mBlinkClock)) % 2 == 0;
}

void TextEditWidget::OnTextInput(const char* text) {
    const size_t length = text ? std::strlen(text) : 0;
    for (size_t i = 0; i < length;) {
        // The minimum keeps a character cut off at the end of the text from being read past that
        // end.
        const size_t bytes = std::min(CharacterLength(static_cast<unsigned char>(text[i])), length - i);
        // Input ends at the first character that does not fit, even if a shorter one follows, so
        // no gap arises in the text.
        if (mLine.GetLength() + bytes > FixedString1000::kMaxLength) break;
        for (size_t k = 0; k < bytes; ++k) {
            char c = text[i + k];
            // Just ASCII letters change; the bytes of multi-byte characters lie outside a to z.
            if (mForceUpperCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            mLine.InsertChar(c);
        }
        i += bytes;
    }
    Refresh();
}

bool TextEditWidget::IsControlDown() const {
    Simulation* sim = mEntity ? mEntity->GetSimulation() : nullptr;
    IInputListener* input = sim ? sim->GetInputHandler() : nullptr;
    return input && input->IsKeyDown(static_cast<int32_t>(kControlKey));
}

void TextEditWidget::OnKeyDown(uint32_t key) {
    switch (key) {
        case kBackspace: mLine.HandleEditKey(FixedString1000::BACKSPACE); break;
        case kDelete: mLine.HandleEditKey(FixedString1000::DELETE_CHAR); break;
        case kRight:
            mLine.HandleEditKey(IsControlDown() ? FixedString1000::WORD_RIGHT : FixedString1000::CURSOR_RIGHT);
            break;
        case kLeft:
            mLine.HandleEditKey(IsControlDown() ? FixedString1000::WORD_LEFT : FixedString1000::CURSOR_LEFT);
            break;
        case kHome: mLine.HandleEditKey(FixedString1000::HOME); break;
        case kEnd: mLine.HandleEditKey(FixedString1000::END); break;
        default: break;
    }
    Refresh();
}

void TextEditWidget::SetString(const char* text) {
    mLine.Assign(text ? text : "");
    Refresh();
}

void TextEditWidget::SetPassword(bool password) {
    mPassword = password;
    Refresh();
}

void TextEditWidget::SetEditCursorPos(uint32_t position) {
    TextNode* node = mTextWidget ? mTextWidget->GetNode() : nullptr;
    if (!node) return;
    mLine.SetCursor(position);
    // Read back from the buffer, so the node gets the position the buffer really holds.
    node->SetEditCursorPos(mLine.GetCursor());
}

void TextEditWidget::EnableScrollEditWindow(bool enabled) {
    if (TextNode* node = mTextWidget ? mTextWidget->GetNode() : nullptr) node->SetScrollEditWindow(enabled);
}

bool TextEditWidget::HitTest(bool worldPick, const Vector2& point, Vector3&) {
    TextNode* node = mTextWidget ? mTextWidget->GetNode() : nullptr;
    Vector2 local;
    if (worldPick || !node || !PointInNodeSpace(*node, point, local)) return false;
    const Vector2 region = node->GetRegionSize();
    return InsideCentredRect(local, region.x, region.y);
}

float TextEditWidget::GetBoundingRadius() { return kWidgetPickDepth; }
