// TheRawImgui's drawings: the draw lists chosen by a selector, paths, the custom area and images
// from the game's atlases; and the filtered combo's fuzzy matcher.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "game/imgui_args.h"
#include "game/imgui_luaproxy.h"
#include "gamelib/game.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"
#include "util/hashedstring.h"

using namespace imguiargs;

namespace {

// The draw list a selector names and what its coordinates are relative to.
struct Target {
    // Stays null when the selector names no list, so callers return on a false Select before they
    // touch it.
    ImDrawList* list = nullptr;
    // Starts at zero and is set for selector 0 alone; for the other lists At returns the point
    // unchanged, because draw lists work in screen coordinates.
    ImVec2 offset;
    ImVec2 At(const ImVec2& p) const { return ImVec2(p.x + offset.x, p.y + offset.y); }
};

// 0: the window's list, window-relative; 1: the window's list, screen coordinates; 2 and 3: the
// foreground and background lists. Any other selector names no list: nothing is drawn.
bool Select(lua_State* L, int index, Target& target) {
    switch (CheckInt(L, index)) {
        // With the window at (100, 50), a script's point (10, 20) becomes (110, 70) on the screen.
        case 0:
            target.list = ImGui::GetWindowDrawList();
            target.offset = ImGui::GetWindowPos();
            return true;
        case 1: target.list = ImGui::GetWindowDrawList(); return true;
        case 2: target.list = ImGui::GetForegroundDrawList(); return true;
        case 3: target.list = ImGui::GetBackgroundDrawList(); return true;
        default: return false;
    }
}

// Scripts may ask for any segment count; the library would allocate whatever they ask.
constexpr int kMaxSegments = 1024;
// A request of 5000 becomes 1024 and one of -3 becomes 0. For circles and Bezier curves the
// library takes 0 as a request to choose the count itself.
int Segments(lua_State* L, int index, int fallback) { return std::clamp(OptInt(L, index, fallback), 0, kMaxSegments); }

// Reads a colour given as one packed number. The step through a 64-bit integer matters: 0xFFFFFFFF
// does not fit a signed 32-bit int, and a negative number wraps to its low 32 bits, so -1 also
// gives 0xFFFFFFFF.
ImU32 PackedNumber(lua_State* L, int index, ImU32 fallback) {
    if (lua_isnoneornil(L, index)) return fallback;
    return static_cast<ImU32>(static_cast<int64_t>(luaL_checknumber(L, index)));
}

// An atlas element as a library image: the texture's device name and its corner coordinates.
struct AtlasImageRef {
    ImTextureID texture = nullptr;
    ImVec2 uv0, uv1;
};

// Follows the chain from atlas name to element to device texture and gives up with false at the
// first missing link. out is written after the last check, so a failed call leaves it as it was.
// Both names are hashed without regard to case.
bool ResolveAtlasImage(ImguiLuaProxy& self, const char* atlasName, const char* elementName, AtlasImageRef& out) {
    cGame* game = self.GetGame();
    if (!game) return false;
    AtlasManager* atlases = game->GetAtlasManager();
    GameRenderer* renderer = game->GetRenderer();
    if (!atlases || !renderer) return false;
    const ResourceHandle handle = atlases->FindHandle(HashStringNoCase(atlasName));
    if (handle == INVALID_RESOURCE_HANDLE) return false;
    Atlas* atlas = atlases->GetResource(handle);
    if (!atlas) return false;
    const Atlas::Element* element = atlas->FindElement(HashStringNoCase(elementName));
    if (!element) return false;
    TextureManager* textures = renderer->GetTextureManager();
    // A missing texture manager is turned into an invalid handle here, so the next check also
    // keeps the GetTexture call from running on a null manager.
    const ResourceHandle textureHandle = textures ? atlas->GetTextureHandle(textures) : INVALID_RESOURCE_HANDLE;
    if (textureHandle == INVALID_RESOURCE_HANDLE) return false;
    HWTexture* texture = textures->GetTexture(textureHandle);
    if (!texture) return false;
    // The device name is an integer carried inside the library's pointer-sized image id; it is not
    // an address and must not be dereferenced.
    out.texture = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(texture->mDeviceName));
    // The second coordinates are swapped between the corners: parameters (0.1, 0.2, 0.3, 0.4) give
    // uv0 (0.1, 0.4) and uv1 (0.3, 0.2), which turns the image over vertically compared with
    // pairing them in stored order.
    out.uv0 = ImVec2(element->mUVParams[0], element->mUVParams[3]);
    out.uv1 = ImVec2(element->mUVParams[2], element->mUVParams[1]);
    return true;
}

// As a tint, white leaves the texture's own colours unchanged.
const ImVec4 kWhite(1, 1, 1, 1);
const ImVec4 kClear(0, 0, 0, 0);

}  // namespace

namespace imguidraw {

using Proxy = ImguiLuaProxy;

// PushDrawClipRect(selector, x1, y1, x2, y2, intersect?)
int PushDrawClipRect(Proxy& self, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // A point takes two argument slots, so the corners are at 2 and 4 and the flag at 6. By
    // default the new rectangle is intersected with the current one and can only narrow it.
    t.list->PushClipRect(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), OptBool(L, 6, true));
    // The push is recorded under the list, not the selector. Selectors 0 and 1 share the window's
    // list, so a push made with one can be popped with the other.
    self.PushedClip(t.list);
    return 0;
}
int PopDrawClipRect(Proxy& self, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // luaL_error does not return, so the library's pop below is reached only when PopClip has
    // agreed to it.
    if (!self.PopClip(t.list)) luaL_error(L, "RawImgui:PopDrawClipRect without a push");
    t.list->PopClipRect();
    return 0;
}

// BeginCustom(w, h): the area starts at the cursor, which stays where it is.
int BeginCustom(Proxy& self, lua_State* L) {
    const ImVec2 size = CheckPoint(L, 1);
    // The origin is kept window-local because EndCustom hands it to SetCursorPos; the outline
    // below needs the same spot in screen coordinates.
    const ImVec2 origin = ImGui::GetCursorPos();
    // The proxy has room for one area: another BeginCustom before EndCustom replaces the stored
    // origin and size.
    self.mCustomOrigin[0] = origin.x;
    self.mCustomOrigin[1] = origin.y;
    self.mCustomSize[0] = size.x;
    self.mCustomSize[1] = size.y;
    const ImVec2 screen = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRect(screen, ImVec2(screen.x + size.x, screen.y + size.y), 0xFFFFFFFFu, 0, 0, 1);
    return 0;
}
int EndCustom(Proxy& self, lua_State*) {
    // Moves the cursor to the area's lower right corner: origin (8, 30) and size (200, 100) give
    // (208, 130).
    ImGui::SetCursorPos(ImVec2(self.mCustomOrigin[0] + self.mCustomSize[0], self.mCustomOrigin[1] + self.mCustomSize[1]));
    return 0;
}
int GetCustomMousePos(Proxy&, lua_State* L) {
    // Measured from the current cursor, not from the stored origin. The two agree as long as
    // nothing has moved the cursor since BeginCustom. With the cursor at (300, 200) and the mouse
    // at (320, 250) the script gets 20 and 50.
    const ImVec2 mouse = ImGui::GetMousePos();
    const ImVec2 cursor = ImGui::GetCursorScreenPos();
    lua_pushnumber(L, mouse.x - cursor.x);
    lua_pushnumber(L, mouse.y - cursor.y);
    return 2;
}
int CustomLine(Proxy&, lua_State* L) {
    // Coordinates are relative to the current cursor, so a widget placed between BeginCustom and
    // this call shifts the drawing.
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const ImVec2 a = CheckPoint(L, 1);
    const ImVec2 b = CheckPoint(L, 3);
    ImGui::GetWindowDrawList()->AddLine(ImVec2(c.x + a.x, c.y + a.y), ImVec2(c.x + b.x, c.y + b.y),
                                        PackedNumber(L, 5, 0xFFFFFFFFu), 1);
    return 0;
}
int CustomCircle(Proxy&, lua_State* L) {
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const ImVec2 p = CheckPoint(L, 1);
    // The segment count 0 lets the library choose one that suits the radius.
    ImGui::GetWindowDrawList()->AddCircle(ImVec2(c.x + p.x, c.y + p.y), CheckFloat(L, 3), PackedNumber(L, 4, 0xFFFFFFFFu), 0, 1);
    return 0;
}
int CustomCircleFill(Proxy&, lua_State* L) {
    const ImVec2 c = ImGui::GetCursorScreenPos();
    const ImVec2 p = CheckPoint(L, 1);
    ImGui::GetWindowDrawList()->AddCircleFilled(ImVec2(c.x + p.x, c.y + p.y), CheckFloat(L, 3), PackedNumber(L, 4, 0xFFFFFFFFu), 0);
    return 0;
}

// AtlasImage(atlas, element, w, h, tint?, border?)
int AtlasImage(Proxy& self, lua_State* L) {
    const char* atlas = luaL_checkstring(L, 1);
    const char* element = luaL_checkstring(L, 2);
    const ImVec2 size = CheckPoint(L, 3);
    const ImVec4 tint = OptColour(L, 5, kWhite);
    const ImVec4 border = OptColour(L, 6, kClear);
    AtlasImageRef image;
    // A name that does not resolve raises no error: no item is submitted, so the layout does not
    // advance either.
    if (ResolveAtlasImage(self, atlas, element, image)) ImGui::Image(image.texture, size, image.uv0, image.uv1, tint, border);
    return 0;
}
// ImageButton(atlas, element, w, h, framePadding?, background?, tint?) -> pressed
int ImageButton(Proxy& self, lua_State* L) {
    const char* atlas = luaL_checkstring(L, 1);
    const char* element = luaL_checkstring(L, 2);
    const ImVec2 size = CheckPoint(L, 3);
    // A negative padding makes the library use the style's frame padding; 0 means no padding.
    const int padding = OptInt(L, 5, -1);
    const ImVec4 background = OptColour(L, 6, kClear);
    const ImVec4 tint = OptColour(L, 7, kWhite);
    AtlasImageRef image;
    // The && keeps an unresolved image from submitting a button; the script then gets false, the
    // same as for a button that is not pressed.
    const bool pressed = ResolveAtlasImage(self, atlas, element, image) &&
                         ImGui::ImageButton(image.texture, size, image.uv0, image.uv1, padding, background, tint);
    lua_pushboolean(L, pressed);
    return 1;
}
// RawImage(textureId, w, h)
int RawImage(Proxy&, lua_State* L) {
    // Going through uint32_t first prevents sign extension: -1 becomes 0xFFFFFFFF and not a
    // pointer with all its upper bits set. The id goes to the library without an atlas or texture
    // lookup.
    const auto id = static_cast<uintptr_t>(static_cast<uint32_t>(CheckInt(L, 1)));
    ImGui::Image(reinterpret_cast<ImTextureID>(id), CheckPoint(L, 2), ImVec2(0, 0), ImVec2(1, 1), kWhite,
                 ImVec4(1, 1, 1, 0.5019608f));
    return 0;
}
int DrawImage(Proxy& self, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    const char* atlas = luaL_checkstring(L, 2);
    const char* element = luaL_checkstring(L, 3);
    // Here the two points are opposite corners, not a position and a size as in AtlasImage.
    const ImVec2 a = t.At(CheckPoint(L, 4));
    const ImVec2 b = t.At(CheckPoint(L, 6));
    const ImVec4 tint = OptColour(L, 8, kWhite);
    AtlasImageRef image;
    if (ResolveAtlasImage(self, atlas, element, image)) t.list->AddImage(image.texture, a, b, image.uv0, image.uv1, Packed(tint));
    return 0;
}
int DrawImageRounded(Proxy& self, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    const char* atlas = luaL_checkstring(L, 2);
    const char* element = luaL_checkstring(L, 3);
    const ImVec2 a = t.At(CheckPoint(L, 4));
    const ImVec2 b = t.At(CheckPoint(L, 6));
    const ImVec4 tint = OptColour(L, 8, kWhite);
    const float rounding = OptFloat(L, 9, 30);
    const int flags = OptInt(L, 10, 240);
    AtlasImageRef image;
    if (ResolveAtlasImage(self, atlas, element, image))
        t.list->AddImageRounded(image.texture, a, b, image.uv0, image.uv1, Packed(tint), rounding, flags);
    return 0;
}

int DrawLine(Proxy&, lua_State* L) {
    Target t;
    // An unknown selector returns before the remaining arguments are read, so mistakes in them go
    // unreported. The other selector-based drawings do the same.
    if (!Select(L, 1, t)) return 0;
    t.list->AddLine(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), Packed(CheckColour(L, 6)), OptFloat(L, 7, 1));
    return 0;
}
int DrawRect(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    t.list->AddRect(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), Packed(CheckColour(L, 6)), OptFloat(L, 7, 0),
                    OptInt(L, 8, 0), OptFloat(L, 9, 1));
    return 0;
}
int DrawRectFilled(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    t.list->AddRectFilled(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), Packed(CheckColour(L, 6)), OptFloat(L, 7, 0),
                          OptInt(L, 8, 0));
    return 0;
}
int DrawRectFilledMultiColor(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // The library takes the four colours clockwise from the upper left: upper left, upper right,
    // lower right, lower left.
    t.list->AddRectFilledMultiColor(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), Packed(CheckColour(L, 6)),
                                    Packed(CheckColour(L, 7)), Packed(CheckColour(L, 8)), Packed(CheckColour(L, 9)));
    return 0;
}
int DrawQuad(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // The corners must follow the outline, since each is joined to the next and the last to the
    // first; a crossed order draws a bow tie.
    t.list->AddQuad(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), t.At(CheckPoint(L, 6)), t.At(CheckPoint(L, 8)),
                    Packed(CheckColour(L, 10)), OptFloat(L, 11, 1));
    return 0;
}
int DrawQuadFilled(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    t.list->AddQuadFilled(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), t.At(CheckPoint(L, 6)), t.At(CheckPoint(L, 8)),
                          Packed(CheckColour(L, 10)));
    return 0;
}
int DrawTriangle(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    t.list->AddTriangle(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), t.At(CheckPoint(L, 6)), Packed(CheckColour(L, 8)),
                        OptFloat(L, 9, 1));
    return 0;
}
int DrawTriangleFilled(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    t.list->AddTriangleFilled(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), t.At(CheckPoint(L, 6)), Packed(CheckColour(L, 8)));
    return 0;
}
int DrawCircle(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // Without an argument the circle has 12 segments; a script that passes 0 gets the library's
    // automatic count.
    t.list->AddCircle(t.At(CheckPoint(L, 2)), CheckFloat(L, 4), Packed(CheckColour(L, 5)), Segments(L, 6, 12), OptFloat(L, 7, 1));
    return 0;
}
int DrawCircleFilled(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    t.list->AddCircleFilled(t.At(CheckPoint(L, 2)), CheckFloat(L, 4), Packed(CheckColour(L, 5)), Segments(L, 6, 12));
    return 0;
}
int DrawNgon(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // Unlike for circles, 0 does not mean automatic here: the library draws no polygon with fewer
    // than three sides.
    t.list->AddNgon(t.At(CheckPoint(L, 2)), CheckFloat(L, 4), Packed(CheckColour(L, 5)), Segments(L, 6, 12), OptFloat(L, 7, 1));
    return 0;
}
int DrawNgonFilled(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    t.list->AddNgonFilled(t.At(CheckPoint(L, 2)), CheckFloat(L, 4), Packed(CheckColour(L, 5)), Segments(L, 6, 12));
    return 0;
}
// DrawText(selector, fontSize, x, y, colour, text, wrapWidth?)
int DrawText(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    const float size = CheckFloat(L, 2);
    const ImVec2 at = t.At(CheckPoint(L, 3));
    const ImU32 colour = Packed(CheckColour(L, 5));
    size_t length = 0;
    // The length comes from Lua and is passed on as an end pointer, so a zero byte inside the
    // string does not cut the text short.
    const char* text = luaL_checklstring(L, 6, &length);
    // A wrap width of 0 turns wrapping off.
    t.list->AddText(ImGui::GetFont(), size, at, colour, text, text + length, OptFloat(L, 7, 0));
    return 0;
}
int DrawPolyline(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    std::vector<ImVec2> points = CheckPoints(L, 2);
    const ImU32 colour = Packed(CheckColour(L, 3));
    const bool closed = OptBool(L, 4, true);
    const float thickness = OptFloat(L, 5, 1);
    // CheckPoints returns plain script coordinates, so the offset is added to the whole copy
    // before the library sees it.
    for (ImVec2& p : points) p = t.At(p);
    // The line is closed unless the script says otherwise, the opposite of PathStroke's default.
    t.list->AddPolyline(points.data(), static_cast<int>(points.size()), colour, closed ? ImDrawFlags_Closed : 0, thickness);
    return 0;
}
int DrawConvexPolyFilled(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    std::vector<ImVec2> points = CheckPoints(L, 2);
    const ImU32 colour = Packed(CheckColour(L, 3));
    for (ImVec2& p : points) p = t.At(p);
    // The library fills this as a convex shape; a concave outline comes out wrong.
    t.list->AddConvexPolyFilled(points.data(), static_cast<int>(points.size()), colour);
    return 0;
}
int DrawBezierCurve(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // The first and last points are the ends and the middle two the control points. The default of
    // 0 segments lets the library subdivide the curve as its shape needs.
    t.list->AddBezierCubic(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), t.At(CheckPoint(L, 6)), t.At(CheckPoint(L, 8)),
                           Packed(CheckColour(L, 10)), OptFloat(L, 11, 1), Segments(L, 12, 0));
    return 0;
}
int PathClear(Proxy&, lua_State* L) {
    Target t;
    // Path points collect on the draw list itself between calls, until PathFillConvex or
    // PathStroke draws and clears them. All calls for one path must therefore name the same list;
    // selectors 0 and 1 do, and differ just in how the coordinates are read.
    if (Select(L, 1, t)) t.list->PathClear();
    return 0;
}
int PathLineTo(Proxy&, lua_State* L) {
    Target t;
    if (Select(L, 1, t)) t.list->PathLineTo(t.At(CheckPoint(L, 2)));
    return 0;
}
int PathLineToMergeDuplicate(Proxy&, lua_State* L) {
    Target t;
    // Skips the point if it equals the path's last one, which avoids zero-length segments.
    if (Select(L, 1, t)) t.list->PathLineToMergeDuplicate(t.At(CheckPoint(L, 2)));
    return 0;
}
int PathFillConvex(Proxy&, lua_State* L) {
    Target t;
    if (Select(L, 1, t)) t.list->PathFillConvex(Packed(CheckColour(L, 2)));
    return 0;
}
int PathStroke(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    const ImU32 colour = Packed(CheckColour(L, 2));
    t.list->PathStroke(colour, OptBool(L, 3, false) ? ImDrawFlags_Closed : 0, OptFloat(L, 4, 1));
    return 0;
}
int PathArcTo(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // The centre is followed by the radius and the start and end angles in radians; the arc's
    // points are added to the current path.
    t.list->PathArcTo(t.At(CheckPoint(L, 2)), CheckFloat(L, 4), CheckFloat(L, 5), CheckFloat(L, 6), Segments(L, 7, 10));
    return 0;
}
int PathArcToFast(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // The two integers are angles in twelfths of a circle, 0 pointing right and 3 down, so 3 to 6
    // is the quarter from down to left.
    t.list->PathArcToFast(t.At(CheckPoint(L, 2)), CheckFloat(L, 4), CheckInt(L, 5), CheckInt(L, 6));
    return 0;
}
int PathBezierCurveTo(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    // The curve starts at the path's last point, so another path call on the same list must have
    // added one first.
    t.list->PathBezierCubicCurveTo(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), t.At(CheckPoint(L, 6)), Segments(L, 8, 0));
    return 0;
}
int PathRect(Proxy&, lua_State* L) {
    Target t;
    if (!Select(L, 1, t)) return 0;
    t.list->PathRect(t.At(CheckPoint(L, 2)), t.At(CheckPoint(L, 4)), OptFloat(L, 6, 0), OptInt(L, 7, 240));
    return 0;
}

}  // namespace imguidraw

namespace {

// Walks the text once, taking each character that fits the next one of the pattern. Before taking
// it, a recursive call tries the rest of the text without it, and the better score wins. For "ab"
// in "a_ab" the direct walk takes positions 0 and 3 and scores 113; the alternative takes 2 and 3
// and scores 133, which is returned. score is written only on a match.
bool FuzzyMatchRecursive(const char* pattern, const char* text, int& score, const char* textStart,
                         const unsigned char* sourceMatches, unsigned char* matches, int maxMatches, int nextMatch,
                         int& recursionCount, int recursionLimit) {
    // The count is shared by the whole search, so it limits the total number of calls and not the
    // depth. With a limit of 10, nine calls do work and later ones fail at once. The walk in
    // progress still goes on, so the limit can cost a better score but not the match itself.
    if (++recursionCount >= recursionLimit) return false;
    // An empty pattern counts as no match.
    if (*pattern == '\0' || *text == '\0') return false;
    bool recursiveMatch = false;
    unsigned char bestRecursiveMatches[256];
    int bestRecursiveScore = 0;
    bool first = true;
    while (*pattern != '\0' && *text != '\0') {
        if (std::tolower(static_cast<unsigned char>(*pattern)) == std::tolower(static_cast<unsigned char>(*text))) {
            if (nextMatch >= maxMatches) return false;
            // Brings in the positions the caller had already matched, once and before the
            // recursion below passes this array on as its own source. The outermost call has no
            // source and starts at zero matches.
            if (first && sourceMatches) {
                std::memcpy(matches, sourceMatches, static_cast<size_t>(nextMatch));
                first = false;
            }
            // The alternative that skips this character of the text.
            unsigned char recursiveMatches[256];
            int recursiveScore = 0;
            // The pattern is not advanced, so the same character is looked for again further on.
            if (FuzzyMatchRecursive(pattern, text + 1, recursiveScore, textStart, matches, recursiveMatches,
                                    sizeof recursiveMatches, nextMatch, recursionCount, recursionLimit)) {
                if (!recursiveMatch || recursiveScore > bestRecursiveScore) {
                    std::memcpy(bestRecursiveMatches, recursiveMatches, sizeof bestRecursiveMatches);
                    bestRecursiveScore = recursiveScore;
                }
                recursiveMatch = true;
            }
            // The position is counted from the start of the whole text, not from where this call
            // began, so entries from different calls can be compared and scored together.
            matches[nextMatch++] = static_cast<unsigned char>(text - textStart);
            ++pattern;
        }
        ++text;
    }
    const bool matched = *pattern == '\0';
    if (matched) {
        // Costs 5 for each character before the first match, at most 15, and 1 for each unmatched
        // character. A first match at position 4 costs 15, not 20. matches[0] is set, because a
        // non-empty pattern has been used up.
        score = 100 + std::max(-5 * matches[0], -15) - static_cast<int>(std::strlen(textStart) - static_cast<size_t>(nextMatch));
        for (int i = 0; i < nextMatch; ++i) {
            const unsigned char at = matches[i];
            // Adjacent matches earn 15, so "ab" in "ab" beats "ab" in "a-b".
            if (i > 0 && at == matches[i - 1] + 1) score += 15;
            if (at > 0) {
                // The unsigned conversion is required: islower and isupper are undefined for
                // negative char values.
                const unsigned char before = static_cast<unsigned char>(textStart[at - 1]);
                const unsigned char here = static_cast<unsigned char>(textStart[at]);
                // A capital after a small letter starts a word, such as the B in "fooBar"; so does
                // a character after an underscore or a space.
                if (std::islower(before) && std::isupper(here)) score += 30;
                if (before == '_' || before == ' ') score += 30;
            } else {
                score += 15;
            }
        }
    }
    // The alternative wins if this walk did not finish the pattern or scored strictly less; on a
    // tie this walk's own positions stay.
    if (recursiveMatch && (!matched || bestRecursiveScore > score)) {
        std::memcpy(matches, bestRecursiveMatches, static_cast<size_t>(maxMatches));
        score = bestRecursiveScore;
        return true;
    }
    return matched;
}

}  // namespace

bool FuzzyMatch(const char* pattern, const char* text, int& score) {
    unsigned char matches[256];
    int recursionCount = 0;
    score = 0;
    // The matched positions are dropped on return; callers get the verdict and the score, which
    // stays 0 when there is no match.
    return FuzzyMatchRecursive(pattern, text, score, text, nullptr, matches, sizeof matches, 0, recursionCount, 10);
}
