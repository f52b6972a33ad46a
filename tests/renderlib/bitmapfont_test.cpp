// Bitmap font archives and the font manager: what a font reads from its description, which
// archives fail, and how the registry holds its fonts' references.
#include <gtest/gtest.h>

#include "renderlib/fontmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/font_builder.h"
#include "support/object_device.h"
#include "support/test_support.h"
#include "util/hashedstring.h"

namespace {

// The archive bytes die when this returns, so the font must own what it read. A failed load is
// recorded but does not stop the test, and the caller still gets a font.
BitmapFont FromSpec(const testfont::FontSpec& spec) {
    BitmapFont font;
    const std::string bytes = testfont::Archive(spec);
    EXPECT_TRUE(font.LoadFromMemory(nullptr, "fonts/box.zip", reinterpret_cast<const uint8_t*>(bytes.data()),
                                    bytes.size()));
    return font;
}

TEST(BitmapFontTest, ReadsGlyphsKerningsAndModeFromTheDescription) {
    testfont::FontSpec spec = testfont::BoxFont();
    // Leaving xoffset out of the XML checks its default: the glyph must still load, with an offset
    // of 0 and its other values intact.
    spec.glyphs.push_back({200, 1, 2, 3, 4, 5, 6, 7, 4, /*writeXoffset=*/false});
    spec.glyphs.push_back({65, 9, 9, 9, 9, 9, 9, 12});  // a repeated id overwrites
    // Kerning ids are kept as signed bytes. 300 is 256 + 44, so it is stored as 44; 200 is above
    // 127 and becomes 200 - 256 = -56.
    spec.kernings = {{300, 'B', -2}, {'A', 'V', -3}, {'A', 200, -4}};
    spec.texture = false;
    const BitmapFont font = FromSpec(spec);
    EXPECT_EQ(font.GetLineHeight(), 20);
    EXPECT_EQ(font.GetBase(), 16);
    EXPECT_EQ(font.GetScaleWidth(), 64.0f);
    EXPECT_EQ(font.GetTextureHandle(), INVALID_RESOURCE_HANDLE);  // no "font.tex" is no failure
    const Glyph* missingOffset = font.FindGlyph(200);
    ASSERT_NE(missingOffset, nullptr);
    EXPECT_EQ(missingOffset->xoffset, 0.0f);
    EXPECT_EQ(missingOffset->xadvance, 7.0f);
    EXPECT_EQ(missingOffset->channel, 4);
    // The box font's own 'A' is id 65, so the later entry with advance 12 must win.
    EXPECT_EQ(font.FindGlyph('A')->xadvance, 12.0f);
    EXPECT_EQ(font.FindGlyph(127), nullptr);
    EXPECT_EQ(font.FindKerning(44, 'B'), -2.0f);  // 300 keeps its low byte
    EXPECT_EQ(font.FindKerning('A', 'V'), -3.0f);
    // A pair is ordered: A then V is kerned, V then A is not, and a pair without an entry gives 0.
    EXPECT_EQ(font.FindKerning('V', 'A'), 0.0f);
    EXPECT_EQ(font.FindKerning('A', -56), -4.0f);  // 200 as a signed byte
    // Seconds sharing a kerned second's low six bits, without a pair of their own.
    EXPECT_EQ(font.FindKerning('A', 'V' - 64), 0.0f);
    // 'V' is 86, so 22 above and 150 here share its low six bits, 22. A match on those bits alone
    // would wrongly return -3.
    EXPECT_EQ(font.FindKerning('A', 'V' + 64), 0.0f);
    // The stored second is -56, so a plain 200 does not match it although both have the low six
    // bits 8. Callers must pass the signed value.
    EXPECT_EQ(font.FindKerning('A', 200), 0.0f);
    // Holds even though 200 was added ahead of the repeated 65.
    EXPECT_TRUE(std::is_sorted(font.GetGlyphs().begin(), font.GetGlyphs().end(),
                               [](auto& a, auto& b) { return a.id < b.id; }));

    // Mode is 2 for a packed font and 3 when it also has an outline. Unpacked, a red channel of 2
    // gives 1 and 0 gives 0; the last case shows that an outline changes nothing there.
    struct Case {
        int packed, redChannel;
        float outline;
        int32_t mode;
    } cases[] = {{0, 0, 0, 0}, {0, 2, 0, 1}, {1, 0, 0, 2}, {1, 0, 2, 3}, {0, 2, 2, 1}};
    for (const Case& c : cases) {
        testfont::FontSpec s = testfont::BoxFont();
        s.packed = c.packed, s.redChannel = c.redChannel, s.outline = c.outline;
        EXPECT_EQ(FromSpec(s).GetMode(), c.mode) << c.packed << " " << c.redChannel << " " << c.outline;
    }
}

TEST(BitmapFontTest, RefusesArchivesAndDescriptionsItCannotUse) {
    testsupport::LogCapture log;
    const std::string good = testfont::Xml(testfont::BoxFont());
    // missingXml marks the cases where no entry named exactly "font.fnt" can be found; "FONT.FNT"
    // does not count. When the entry exists but cannot be used, the load fails without that
    // message.
    struct Case {
        const char* what;
        std::string bytes;
        bool missingXml;
    } cases[] = {
        {"not an archive", "font", true},
        {"no font.fnt", testzip::ArchiveBytes({{"FONT.FNT", good}}), true},
        {"malformed XML", testzip::ArchiveBytes({{"font.fnt", "<font><common lineHeight=\"20\"</font>"}}), false},
        {"no pages", testzip::ArchiveBytes({{"font.fnt", "<font><common lineHeight=\"1\" base=\"1\" scaleW=\"1\" "
                                                         "scaleH=\"1\" packed=\"0\"/><chars/></font>"}}),
         false},
        {"no base", testzip::ArchiveBytes({{"font.fnt", "<font><common lineHeight=\"1\" scaleW=\"1\" scaleH=\"1\" "
                                                        "packed=\"0\"/><pages/><chars/></font>"}}),
         false},
        {"empty description", testzip::ArchiveBytes({{"font.fnt", ""}}), false},
    };
    for (const Case& c : cases) {
        // Without this, a message logged by an earlier case would satisfy the check for a later
        // one.
        log.Clear();
        BitmapFont font;
        EXPECT_FALSE(font.LoadFromMemory(nullptr, "fonts/bad.zip", reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                         c.bytes.size()))
            << c.what;
        EXPECT_EQ(log.Contains("Font fonts/bad.zip missing xml file"), c.missingXml) << c.what;
    }
}

class FontManagerTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        WriteData("fonts/body.zip", testfont::Archive(testfont::BoxFont()));
        WriteData("fonts/extra.zip", testfont::Archive(testfont::BoxFont()));
    }
    // A live record's count is one above its number of holders, so a stored 4 means 3 users. A
    // handle beyond the records gives -1, which no live font can have.
    int Users(ResourceHandle h) { return h < fonts.Records().size() ? fonts.Records()[h].mRefCount - 1 : -1; }

    // Opens the manager's resource list for reading, so that the tests can check reference counts
    // directly.
    struct Manager : FontManager {
        const std::vector<Resource>& Records() const { return mResources; }
    } fonts;
};

TEST_F(FontManagerTest, EachRegistrationHoldsAndGivesBackItsOwnReference) {
    // Registration never loads a file, so this has to come first.
    const ResourceHandle body = fonts.Load("fonts/body.zip", true, false);
    ASSERT_NE(body, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(fonts.RegisterFont("fonts/body.zip", HashStringNoCase("body")), body);
    EXPECT_EQ(fonts.RegisterFont("fonts/body.zip", HashStringNoCase("title")), body);
    // One reference from the load and one for each of the two names.
    EXPECT_EQ(Users(body), 3);
    // Registering the same name again gives one reference back and takes one.
    EXPECT_EQ(fonts.RegisterFont("fonts/body.zip", HashStringNoCase("body")), body);
    EXPECT_EQ(Users(body), 3);
    // No load here: a file not loaded registers -1.
    EXPECT_EQ(fonts.RegisterFont("fonts/extra.zip", HashStringNoCase("extra")), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(fonts.GetFontHandle(HashStringNoCase("extra")), INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(fonts.FindHandle(HashStringNoCase("fonts/extra.zip")), INVALID_RESOURCE_HANDLE);

    // From 3 users this leaves 2, unloading "body" leaves 1, the repeated unload changes nothing,
    // and unloading "title" removes the font.
    fonts.Release(body);  // the loader's own reference
    fonts.UnloadFont(HashStringNoCase("body"));
    fonts.UnloadFont(HashStringNoCase("body"));  // unknown by now: nothing
    EXPECT_NE(fonts.FindFont(HashStringNoCase("title")), nullptr) << "still drawn under its other name";
    fonts.UnloadFont(HashStringNoCase("title"));
    EXPECT_EQ(fonts.GetResource(body), nullptr);
}

TEST_F(FontManagerTest, FallbacksAndAdvanceResolveThroughTheRegistry) {
    testsupport::AssertCounter asserts;
    for (const char* file : {"fonts/body.zip", "fonts/extra.zip"}) {
        const ResourceHandle h = fonts.Load(file, true, false);
        fonts.RegisterFont(file, HashStringNoCase(file));
        // The registration has its own reference by now, so giving back the load's leaves the
        // registry as the only holder. The unloads below depend on that.
        fonts.Release(h);
    }
    const uint32_t body = HashStringNoCase("fonts/body.zip"), extra = HashStringNoCase("fonts/extra.zip");
    fonts.AddFallback(body, extra);
    // Adding the same fallback twice is not filtered out, so the list has two entries. The unknown
    // name after it adds none and raises the one assert counted at the end.
    fonts.AddFallback(body, extra);
    fonts.AddFallback(body, HashStringNoCase("nobody"));
    fonts.AdjustAdvance(body, 2.5f);
    BitmapFont* font = fonts.FindFont(body);
    ASSERT_NE(font, nullptr);
    ASSERT_EQ(font->GetFallbacks().size(), 2u);
    EXPECT_EQ(font->GetFallbacks()[0].font, fonts.FindFont(extra));
    EXPECT_EQ(font->mAdvanceAdjust, 2.5f);
    // The fallback outlives its registration while a font falls back on it.
    const ResourceHandle extraHandle = fonts.GetFontHandle(extra);
    // The handle was fetched first because the name stops resolving here, while the font itself
    // stays alive.
    fonts.UnloadFont(extra);
    EXPECT_NE(fonts.GetResource(extraHandle), nullptr);
    // Destroys body, which gives up its hold on the fallback, so extra goes too.
    fonts.UnloadFont(body);
    EXPECT_EQ(fonts.GetResource(extraHandle), nullptr);
    EXPECT_EQ(fonts.GetFontHandle(extra), INVALID_RESOURCE_HANDLE);
    // Asking for the handle of the unloaded name just above returns an invalid one without a
    // second assert.
    EXPECT_EQ(asserts.Count(), 1u) << "an unregistered name is reported";
}

// The registry holds the fonts the scripts loaded until the end; their textures must go back
// before the texture manager does, or its end reports them as orphans.
TEST_F(FontManagerTest, TheRenderersEndGivesEveryFontTextureBackBeforeTheTextureManagerGoes) {
    GameRenderer renderer{std::make_unique<testsupport::ObjectDevice>()};
    ASSERT_TRUE(renderer.InitializeOffMainThread());
    renderer.LoadFont("fonts/body.zip", "body", false);
    // A font someone else still holds at the end (a prefab's, say).
    const ResourceHandle held = renderer.GetFontManager().Load("fonts/extra.zip", true, false);
    // Both textures must really be loaded under their archive names, or the check for orphans
    // would pass without testing anything.
    ASSERT_NE(renderer.GetTextureManager()->FindHandle(HashStringNoCase("fonts/body.zip")), INVALID_RESOURCE_HANDLE);
    ASSERT_NE(renderer.GetTextureManager()->FindHandle(HashStringNoCase("fonts/extra.zip")), INVALID_RESOURCE_HANDLE);
    // Starts here so that only messages from the teardown are examined.
    testsupport::LogCapture log;
    renderer.DestroyResourceManagers();
    EXPECT_FALSE(log.Contains("ORPHANED"));
    EXPECT_EQ(renderer.GetFontManager().FindFont(HashStringNoCase("body")), nullptr);
    // The texture manager is gone by now, so this release works only if the teardown already took
    // the texture from a font that was still held.
    renderer.GetFontManager().Release(held);
}

}  // namespace
