// Workshop mod names, version tags and item metadata, and the facade that owns the workshop.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "systemlib/modworkshop.h"
#include "systemlib/servermodworkshop.h"
#include "systemlib/workshopnames.h"

namespace {

// Id 0 stands for no item. Reading stops at the first character that is not a digit, so
// "workshop-12x" gives 12 and "workshop-abc" gives 0. The last row is 2^64 + 123, which a parser
// that let the number wrap would report as item 123.
TEST(WorkshopNames, ModNamesAndItemIds) {
    const struct {
        const char* name;
        uint64_t id;
    } cases[] = {
        {"workshop-123", 123},
        {"workshop-12x", 12},
        {"workshop-", 0},
        {"workshop-abc", 0},
        {"mymod", 0},
        {"Workshop-5", 0},
        {"workshop-18446744073709551615", 18446744073709551615ull},
        // One past the largest id wraps onto item 0 and on; it names no item at all.
        {"workshop-18446744073709551616", 0},
        {"workshop-18446744073709551739", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseWorkshopModId(c.name), c.id) << c.name;
    // The name check looks only at the prefix, so a name can pass it and still parse to id 0.
    EXPECT_TRUE(IsWorkshopModName("workshop-abc"));
    EXPECT_FALSE(IsWorkshopModName("mods/workshop-1"));
    EXPECT_EQ(FormatWorkshopModFolder(18446744073709551615ull), "workshop-18446744073709551615");
    EXPECT_EQ(FormatWorkshopModId(7), "7");
}

TEST(WorkshopNames, VersionTagsClientOnlyAndMetadata) {
    const struct {
        const char* tags;
        bool hasVersion;
        const char* version;
        bool hasCompatible;
        const char* compatible;
    } cases[] = {
        {"version:1.2,version_compatible:1.0", true, "1.2", true, "1.0"},
        {"version_compatible:0.9 , version: V2 \t,client_only_mod", true, "v2", true, "0.9"},
        {"version:", true, "", false, ""},
        {"character,item", false, "", false, ""},
    };
    // Both parsers write to the same string, and a missing tag must leave it empty, not holding
    // "old" or the version just read. In the second row " V2 \t" comes out trimmed and in lower
    // case.
    for (const auto& c : cases) {
        std::string version = "old";
        EXPECT_EQ(ParseVersionTag(c.tags, version), c.hasVersion) << c.tags;
        EXPECT_EQ(version, c.version) << c.tags;
        EXPECT_EQ(ParseVersionCompatibleTag(c.tags, version), c.hasCompatible) << c.tags;
        EXPECT_EQ(version, c.compatible) << c.tags;
    }
    EXPECT_TRUE(HasClientOnlyTag("a,client_only_mod"));
    EXPECT_FALSE(HasClientOnlyTag("client_only"));
    std::string text = " \t\r\nx y\n";
    TrimWhitespace(text);
    EXPECT_EQ(text, "x y");

    // Only an object whose "ugc" is the boolean true passes; the string "true", broken JSON and a
    // repeated key do not.
    EXPECT_TRUE(IsUgcMetadata(R"({"ugc": true, "other": 1})"));
    for (const char* metadata : {R"({"ugc": false})", R"({"ugc": "true"})", R"([true])", R"({"ugc": tru)", "",
                                 R"({"ugc": true, "ugc": true})"})
        EXPECT_FALSE(IsUgcMetadata(metadata)) << metadata;
}

// A workshop that counts its deletions.
class CountingWorkshop : public ServerModWorkshop {
public:
    explicit CountingWorkshop(int& deleted) : ServerModWorkshop(nullptr), mDeleted(deleted) {}
    ~CountingWorkshop() override { ++mDeleted; }

private:
    // Refers to the test's own counter, which can still be read once the workshop is gone.
    int& mDeleted;
};

TEST(ModWorkshopFacade, OwnsItsWorkshopAndDeletesItOnce) {
    int deleted = 0;
    {
        ModWorkshopFacade facade(std::make_unique<CountingWorkshop>(deleted));
        SetModWorkshop(&facade);
        EXPECT_EQ(GetModWorkshop(), &facade);
        EXPECT_TRUE(facade.TryLockModDir());
        EXPECT_EQ(deleted, 0);
    }
    // Leaving the block destroys the facade and its workshop: 0 here would mean a leak, 2 a double
    // delete.
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(GetModWorkshop(), nullptr) << "the deleted facade is no longer the process's";
}

}  // namespace
