/*
 * Pins down the saved byte form of a control mapping, how damaged input is refused, and how
 * conflict masks follow the bindings. The tests build a mapping, turn it into bytes with Saved,
 * feed bytes back through LoadFrom, and compare by saving again, so equal bytes stand for equal
 * mappings. Expected bytes come either from PutInt, word by word, or from a base64 file of test
 * data. The tests hand over bindings made with new and delete none of them: the mapping owns what
 * it is given.
 */
#include "inputlib/controlmapping.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "inputlib/keyboardmousedevice.h"
#include "support/test_support.h"
#include "util/binarystream.h"
#include "util/compressedstring.h"

namespace {

// Returns just the bytes written, cut at the writer's position, not the whole 4096-byte sink. The
// sink has to hold the largest form used here, the 1140 bytes of the keyboard default.
std::vector<uint8_t> Saved(const ControlMapping& mapping) {
    ByteSink sink(4096);
    BinaryWriter writer(&sink);
    mapping.Save(writer);
    EXPECT_FALSE(writer.Failed());
    return std::vector<uint8_t>(sink.GetData(), sink.GetData() + writer.GetPosition());
}

bool LoadFrom(ControlMapping& mapping, const std::vector<uint8_t>& bytes) {
    BinaryReader reader(static_cast<int32_t>(bytes.size()), bytes.data());
    return mapping.Load(reader);
}

// Appends the value low byte first whatever the host's byte order, so 7 becomes 07 00 00 00. The
// cast to unsigned makes the shift bring in zeros for a negative value too.
void PutInt(std::vector<uint8_t>& bytes, int32_t value) {
    for (int byte = 0; byte < 4; ++byte)
        bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * byte)));
}

// The trailing newlines of the text file are stripped first, so that only the base64 text itself
// reaches the decoder.
std::vector<uint8_t> DefaultKeyboardGolden() {
    std::string text = testsupport::ReadFile(testsupport::TestDataDir() + "/input/keyboard_default_mapping.b64");
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return Base64Decode(text);
}

TEST(ControlMapping, EmptyMappingSavesItsSevenHundredBytes) {
    std::vector<uint8_t> expected;
    PutInt(expected, 7);
    PutInt(expected, 80);
    // An empty slot is a single zero word, its type, with no id or extra after it.
    for (int slot = 0; slot < 80; ++slot) PutInt(expected, 0);
    PutInt(expected, 4);
    for (int half = 0; half < 8; ++half) PutInt(expected, 0);
    // The masks: one word for each of the 80 slots and 4 analog axes, 84 * 4 = 336. The total is 8
    // + 320 + 4 + 32 + 336 = 700.
    expected.resize(expected.size() + 336, 0);
    ASSERT_EQ(expected.size(), ControlMapping::kEmptySavedSize);
    EXPECT_EQ(Saved(ControlMapping()), expected);
}

TEST(ControlMapping, KeyboardDefaultMappingMatchesItsGoldenBytesAndReadsBack) {
    ControlMapping mapping;
    KeyboardMouseDevice::FillDefaultMapping(mapping);
    const std::vector<uint8_t> golden = DefaultKeyboardGolden();
    ASSERT_EQ(golden.size(), 1140u);
    EXPECT_EQ(Saved(mapping), golden);

    ControlMapping loaded;
    ASSERT_TRUE(LoadFrom(loaded, golden));
    EXPECT_EQ(Saved(loaded), golden);
    ASSERT_NE(loaded.GetDigital(39), nullptr);
    // The cast to a const reference makes the temporary an lvalue, whose address may be taken; it
    // lives until the end of the whole expression, long enough for Equals.
    EXPECT_TRUE(loaded.GetDigital(39)->Equals(&static_cast<const ControlBinding&>(DigitalBinding(76, 4))));
}

TEST(ControlMapping, EveryBindingTypeRoundTrips) {
    ControlMapping mapping;
    mapping.SetControl(0, new DigitalBinding(0x1000));
    mapping.SetControl(79, new DigitalBinding(76, 0x14));
    mapping.SetAnalogControl(3, 0, new AxisBinding(2, 0));
    mapping.SetAnalogControl(3, 1, new POVBinding(1, 8));
    const std::vector<uint8_t> bytes = Saved(mapping);
    EXPECT_EQ(bytes.size(), 700u + 4 * 8);  // a bound record takes eight bytes more than an empty one

    ControlMapping loaded;
    ASSERT_TRUE(LoadFrom(loaded, bytes));
    EXPECT_EQ(Saved(loaded), bytes);
    ASSERT_NE(loaded.GetAnalog(3, 1), nullptr);
    EXPECT_EQ(loaded.GetAnalog(3, 1)->GetType(), Input::POV);
    EXPECT_EQ(loaded.GetAnalog(3, 1)->GetExtra(), 8);
}

TEST(ControlMapping, VersionSixFillsSeventyFiveSlotsAndKeepsTheRest) {
    ControlMapping mapping;
    for (int slot = 70; slot < 80; ++slot) mapping.SetControl(slot, new DigitalBinding(100 + slot));
    mapping.SetControl(76, new DigitalBinding(170, 4));  // a combination of slot 70's key: mask bit 6 on 76
    mapping.SetControl(78, new DigitalBinding(170, 4));  // and on 78
    // The mask must be set before the load, or the zero expected afterwards would prove nothing.
    ASSERT_NE(mapping.GetConflictMask(76), 0u);

    // Version six carries no counts: after the version come 75 slot records, eight analog halves,
    // 75 slot masks and 4 analog masks. A bound record is three words, here type 1, id 65 and
    // extra 0.
    std::vector<uint8_t> bytes;
    PutInt(bytes, 6);
    PutInt(bytes, 1);  // slot 0: a key
    PutInt(bytes, 65);
    PutInt(bytes, 0);
    for (int slot = 1; slot < 75; ++slot) PutInt(bytes, 0);
    for (int half = 0; half < 8; ++half) PutInt(bytes, 0);
    for (int slot = 0; slot < 75; ++slot) PutInt(bytes, slot == 3 ? 0x11 : 0);
    for (int analog = 0; analog < 4; ++analog) PutInt(bytes, analog == 2 ? 0x22 : 0);
    ASSERT_TRUE(LoadFrom(mapping, bytes));

    EXPECT_EQ(mapping.GetDigital(0)->GetId(), 65);
    EXPECT_EQ(mapping.GetDigital(70), nullptr);
    // Slots 75 to 79 lie beyond the old form, so they keep their bindings, but their masks are
    // cleared: the keys those masks referred to, such as slot 70's, were replaced by the load.
    for (int slot = 75; slot < 80; ++slot) {
        ASSERT_NE(mapping.GetDigital(slot), nullptr) << slot;
        EXPECT_EQ(mapping.GetConflictMask(slot), 0u) << slot;
    }
    EXPECT_EQ(mapping.GetDigital(78)->GetId(), 170);
    EXPECT_EQ(mapping.GetConflictMask(3), 0x11u);
    // Analog masks follow the 80 slot masks of the current layout, so axis 2 lands at 80 + 2 = 82,
    // although it was word 77 of the old form's masks.
    EXPECT_EQ(mapping.GetConflictMask(82), 0x22u);
}

// Damaged settings text leaves the mapping exactly as it was; nothing reads past the data.
TEST(ControlMapping, DamagedSavedFormsChangeNothing) {
    ControlMapping reference;
    KeyboardMouseDevice::FillDefaultMapping(reference);
    const std::vector<uint8_t> golden = DefaultKeyboardGolden();
    ControlMapping other;
    other.SetControl(5, new DigitalBinding(1));
    const std::vector<uint8_t> whole = Saved(other);

    auto with = [&](size_t offset, int32_t value) {
        std::vector<uint8_t> bytes = whole;
        std::memcpy(bytes.data() + offset, &value, 4);
        return bytes;
    };
    // Two header words, 80 type words, and the 8 extra bytes of the one bound slot, 5, put the
    // analog count at byte 336. Binding another slot in the sample would move it.
    const size_t analogCountOffset = 8 + 80 * 4 + 8;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The 30-byte cut falls inside slot 5's record, which starts at 8 + 5 * 4 = 28.
    const Case cases[] = {
        {"nothing", {}},
        {"three bytes", {7, 0, 0}},
        {"version only", std::vector<uint8_t>(whole.begin(), whole.begin() + 4)},
        {"unknown version", with(0, 8)},
        {"version five", with(0, 5)},
        {"digital count above 80", with(4, 81)},
        {"negative digital count", with(4, -1)},
        {"analog count above 4", with(analogCountOffset, 5)},
        {"cut inside a record", std::vector<uint8_t>(whole.begin(), whole.begin() + 30)},
        {"cut inside the masks", std::vector<uint8_t>(whole.begin(), whole.end() - 1)},
        {"version six cut short", std::vector<uint8_t>{6, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        ControlMapping mapping(reference);
        EXPECT_FALSE(LoadFrom(mapping, c.bytes)) << c.name;
        EXPECT_EQ(Saved(mapping), golden) << c.name;
    }
    // The undamaged bytes load, so the refusals above come from the damage alone.
    ControlMapping mapping(reference);
    EXPECT_TRUE(LoadFrom(mapping, whole));
}

TEST(ControlMapping, ConflictMasks) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, DigitalBinding>> bindings;  // in the order they are set
        std::vector<std::pair<int, uint32_t>> masks;
    };
    // A combination's mask gets bit slot % 32 for a slot holding the same key without modifiers.
    // With 76 plus modifier 4 on slot 39 and plain 76 on slot 20, slot 39 gets bit 20 and slot 20
    // gets none, whichever was set first.
    const Case cases[] = {
        {"combination then plain key",
         {{39, DigitalBinding(76, 4)}, {20, DigitalBinding(76)}},
         {{39, 1u << 20}, {20, 0}}},
        {"plain key then combination",
         {{20, DigitalBinding(76)}, {39, DigitalBinding(76, 4)}},
         {{39, 1u << 20}, {20, 0}}},
        {"equal modifiers set nothing", {{1, DigitalBinding(76, 4)}, {2, DigitalBinding(76, 4)}}, {{1, 0}, {2, 0}}},
        {"two combinations of one key", {{1, DigitalBinding(76, 4)}, {2, DigitalBinding(76, 1)}}, {{1, 0}, {2, 0}}},
        {"other keys set nothing", {{1, DigitalBinding(76, 4)}, {2, DigitalBinding(77)}}, {{1, 0}, {2, 0}}},
        // Bit 5 stands for slots 5, 37 and 69.
        {"slot 5 silences 37 and 69 too", {{70, DigitalBinding(76, 4)}, {5, DigitalBinding(76)}}, {{70, 1u << 5}}},
    };
    for (const Case& c : cases) {
        ControlMapping mapping;
        // The table keeps its bindings by value, so the mapping is given a heap copy it can own.
        for (const auto& [slot, binding] : c.bindings) mapping.SetControl(slot, binding.Clone());
        for (const auto& [slot, mask] : c.masks)
            EXPECT_EQ(mapping.GetConflictMask(slot), mask) << c.name << " slot " << slot;
    }

    // An analog half bound to the plain key is silenced as slot 80 + axis; unbinding clears the slot's own mask.
    ControlMapping mapping;
    mapping.SetControl(39, new DigitalBinding(76, 4));
    mapping.SetAnalogControl(1, 0, new DigitalBinding(76));
    // Axis 1 counts as slot 81, and 81 % 32 = 17, so bit 17 is set.
    EXPECT_EQ(mapping.GetConflictMask(39), 1u << (81 % 32));
    mapping.SetControl(39, nullptr);
    EXPECT_EQ(mapping.GetConflictMask(39), 0u);
}

TEST(ControlMapping, SharedAnalogBindingCopiesToTwoEqualOnes) {
    ControlMapping mapping;
    auto* shared = new AxisBinding(2, 1);
    // Both halves hold the very same pointer, so the mapping must free it once, and only when
    // neither half uses it. A copy clones it per half, which gives two distinct but equal objects.
    mapping.SetBinding(0, 0, shared);
    mapping.SetBinding(0, 1, shared);
    ControlMapping copy(mapping);
    ASSERT_NE(copy.GetAnalog(0, 0), nullptr);
    EXPECT_NE(copy.GetAnalog(0, 0), copy.GetAnalog(0, 1));
    EXPECT_TRUE(copy.GetAnalog(0, 0)->Equals(copy.GetAnalog(0, 1)));
    // Replacing one half of a shared pair keeps the object for the other half.
    mapping.SetBinding(0, 0, new AxisBinding(3, 0));
    EXPECT_EQ(mapping.GetAnalog(0, 1), shared);
    const ControlMapping& alias = copy;
    copy = alias;  // onto itself: nothing changes
    EXPECT_TRUE(copy.GetAnalog(0, 0)->Equals(shared));
}

TEST(ControlBinding, Equals) {
    const AxisBinding axisPositive(2, 1);
    const AxisBinding axisNegative(2, 0);
    const DigitalBinding key(76, 4);
    const DigitalBinding sameKey(76, 4);
    const DigitalBinding plainKey(76);
    const POVBinding hat(76, 4);
    EXPECT_FALSE(axisPositive.Equals(&axisNegative));
    EXPECT_TRUE(key.Equals(&sameKey));
    EXPECT_FALSE(key.Equals(&plainKey));
    // The hat has the key's two numbers, 76 and 4, so only the binding's type tells them apart.
    EXPECT_FALSE(key.Equals(&hat));
    EXPECT_FALSE(key.Equals(nullptr));
    std::unique_ptr<ControlBinding> clone(hat.Clone());
    EXPECT_TRUE(clone->Equals(&hat));
}

}  // namespace
