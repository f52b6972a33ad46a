// The server listing's bit-stream forms: the compact form bit for bit, the name's cut, the
// handshake form and the readers' failures.
#include <gtest/gtest.h>

#include "networklib/listings/serverlisting.h"
#include "support/bit_strings.h"
#include "support/test_support.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

using testsupport::Bits;
using testsupport::Field;

namespace {

// The expected bits, built by hand from the forms.
struct Expected {
    std::string bits;
    void Add(uint64_t value, int width) { bits += Field(value, width); }
    void Flag(bool on) { bits += on ? '1' : '0'; }
    void Align() {
        while (bits.size() % 8) bits += '0';
    }
    void Text(const std::string& text) {
        Add(text.size(), 16);
        Align();
        for (unsigned char c : text) Add(c, 8);
    }
    void Enum(int index) {
        Flag(true);
        Add(static_cast<uint64_t>(index), 4);
    }
};

cServerListing SampleListing() {
    cServerListing l;
    l.maxconnections = 6;
    l.connected = 2;
    l.pvp = true;
    l.password = true;
    l.steamid.SetSteamID(1234);
    l.host = "OU_1";
    l.v = 7;
    l.platform = 1;
    l.session = "AB";
    l.mode = "survival";
    l.season = "";
    l.intent = "custom";
    l.offline = true;
    l.lanonly = true;
    l.region = "US";
    l.name = "Camp";
    return l;
}

// The compact form of SampleListing by hand; the room id and the game mode can be replaced.
std::string SampleBits(const std::string& roomBits = "", const std::string& modeBits = "") {
    Expected e;
    e.Add(6, 16);
    e.Add(2, 16);
    e.bits += "011001";  // dedicated, client hosted, pvp, mods, client mods off, password
    e.Add(15, 32);       // tick
    if (roomBits.empty()) {
        e.Flag(false);  // a numeric room id
        e.Add(0, 64);
    } else {
        e.bits += roomBits;
    }
    e.Add(1, 3);  // Steam NetID
    e.Add(1234, 64);
    e.Flag(false);  // not friends only: no owner NetID
    e.Text("OU_1");
    e.Add(7, 32);
    e.Add(1, 32);
    e.Text("AB");
    if (modeBits.empty())
        e.Enum(0);  // "survival"
    else
        e.bits += modeBits;
    e.Enum(0);  // the empty season: 5 bits in all
    e.Flag(false);
    e.Text("custom");
    e.bits += "10";   // offline, clan only
    e.Add(0, 3);      // no clan
    e.bits += "100";  // LAN only, secondary world, paused
    e.Text("");
    e.Flag(true);  // allows new players
    e.Text("US");
    e.Align();
    e.Text("Camp");
    return e.bits;
}

bool ReadBits(const std::string& bits, cServerListing& listing) {
    RakNet::BitStream stream;
    testsupport::Fill(stream, bits);
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(stream.GetData(), stream.GetNumberOfBitsUsed());
    return listing.Deserialize(in);
}

TEST(ServerListingBits, TheCompactFormBitForBit) {
    RakNet::BitStream out;
    SampleListing().SerializeForOfflinePing(out);
    EXPECT_EQ(Bits(out), SampleBits());

    cServerListing back;
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(out.GetData(), out.GetNumberOfBitsUsed());
    ASSERT_TRUE(back.Deserialize(in));
    EXPECT_EQ(back.name, "Camp");
    EXPECT_EQ(back.intent, "custom");
    EXPECT_EQ(back.steamid.GetSteamID(), 1234u);
    EXPECT_TRUE(back.offline && back.lanonly && back.password && back.pvp);
}

TEST(ServerListingBits, TheOwnerNetIDTravelsOnlyForAFriendsOnlyServer) {
    cServerListing friendsOnly = SampleListing();
    friendsOnly.fo = true;
    friendsOnly.ownernetid.SetSteamID(99);
    RakNet::BitStream with, without;
    friendsOnly.SerializeForOfflinePing(with);
    SampleListing().SerializeForOfflinePing(without);
    EXPECT_EQ(Bits(without), SampleBits());

    // A reader of a listing without the flag leaves its owner NetID as it was.
    cServerListing back;
    back.ownernetid.SetSteamID(5);
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(without.GetData(), without.GetNumberOfBitsUsed());
    ASSERT_TRUE(back.Deserialize(in));
    EXPECT_EQ(back.ownernetid.GetSteamID(), 5u);
    RakNet::BitStream in2 = RakNet::BitStream::ReadOnlyView(with.GetData(), with.GetNumberOfBitsUsed());
    ASSERT_TRUE(back.Deserialize(in2));
    EXPECT_EQ(back.ownernetid.GetSteamID(), 99u);
}

// The bytes a stream holds before the name's length when the listing starts after `prefix` bytes.
uint32_t BytesBeforeName(uint32_t prefix) {
    RakNet::BitStream out;
    for (uint32_t i = 0; i < prefix; ++i) out.Write(uint8_t{0});
    cServerListing empty = SampleListing();
    empty.name.clear();
    empty.SerializeForOfflinePing(out);
    return out.GetNumberOfBytesUsed() - 2;
}

std::string NameAfterPrefix(uint32_t prefix, const std::string& name) {
    RakNet::BitStream out;
    for (uint32_t i = 0; i < prefix; ++i) out.Write(uint8_t{0});
    cServerListing listing = SampleListing();
    listing.name = name;
    listing.SerializeForOfflinePing(out);
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(out.GetData(), out.GetNumberOfBitsUsed());
    in.SetReadOffset(prefix * 8);
    cServerListing back;
    EXPECT_TRUE(back.Deserialize(in));
    return back.name;
}

TEST(ServerListingBits, TheNameIsCutToTheResponseWithoutSplittingACharacter) {
    const uint32_t base = BytesBeforeName(0);
    ASSERT_LT(base, 390u);
    const uint32_t to390 = 390 - base;
    EXPECT_EQ(NameAfterPrefix(to390, std::string(500, 'x')), std::string(9, 'x'));  // 401 bytes in all
    EXPECT_EQ(NameAfterPrefix(to390 + 9, std::string(500, 'x')), "");
    EXPECT_EQ(NameAfterPrefix(to390 + 20, std::string(500, 'x')), "");
    // Nine bytes of room hold four two-byte characters, not four and a half.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(NameAfterPrefix(to390, accents), accents.substr(0, 8));
    EXPECT_EQ(NameAfterPrefix(0, std::string(500, 'y')).size(), 399u - base);
}

TEST(ServerListingBits, TheHandshakeFormReadsLenientlyPastItsCompactPart) {
    cServerListing listing = SampleListing();
    listing.desc = "described";
    listing.mods_info = {{"a", "A", "1", "1", true}, {"b", "B", "2", "2", false}};
    listing.tags = "t";
    listing.mods_config_data = "config";
    RakNet::BitStream out;
    listing.SerializeForHandshake(out, true);
    {
        RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(out.GetData(), out.GetNumberOfBitsUsed());
        cServerListing back;
        ASSERT_TRUE(back.DeserializeWithMods(in, false, true));
        EXPECT_EQ(back.mods_info, listing.mods_info);
        EXPECT_EQ(back.mods_config_data, "config");
    }
    // Cut inside the second mod: lenient keeps the first mod, strict fails.
    RakNet::BitStream upToFirstMod;
    listing.SerializeForOfflinePing(upToFirstMod);
    upToFirstMod.Write(listing.nat);
    RakNet::RakString(listing.desc.c_str()).Serialize(upToFirstMod);
    upToFirstMod.Write(uint16_t{2});
    for (const char* text : {"a", "A", "1", "1"}) RakNet::RakString(text).Serialize(upToFirstMod);
    upToFirstMod.Write(true);
    const RakNet::BitSize_t cut = upToFirstMod.GetNumberOfBitsUsed() + 20;  // inside the second mod
    cServerListing lenient;
    lenient.tags = "kept";
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(out.GetData(), cut);
    EXPECT_TRUE(lenient.DeserializeWithMods(in, true, true));
    ASSERT_EQ(lenient.mods_info.size(), 1u);
    EXPECT_EQ(lenient.mods_info[0].mod_name, "a");
    EXPECT_EQ(lenient.tags, "kept");
    RakNet::BitStream strictIn = RakNet::BitStream::ReadOnlyView(out.GetData(), cut);
    cServerListing strict;
    EXPECT_FALSE(strict.DeserializeWithMods(strictIn, false, true));
    // A cut inside the compact part fails either way.
    RakNet::BitStream shortIn = RakNet::BitStream::ReadOnlyView(out.GetData(), 40);
    EXPECT_FALSE(strict.DeserializeWithMods(shortIn, true, true));
}

TEST(ServerListingBits, ReadersRefuseAnIndexPastItsTableAndSkipATextRoomId) {
    cServerListing back;
    EXPECT_TRUE(ReadBits(SampleBits(), back));
    EXPECT_FALSE(ReadBits(SampleBits("", "1" + Field(3, 4)), back));  // three game modes: 0 to 2

    // A text room id "abc" in place of the number: logged, skipped, the number untouched.
    // The text's padding depends on where it starts: 70 bits into the stream.
    Expected textRoom;
    textRoom.bits = std::string(70, 'x');
    textRoom.Flag(true);
    textRoom.Text("abc");
    testsupport::LogCapture log;
    cServerListing withRoom;
    EXPECT_TRUE(ReadBits(SampleBits(textRoom.bits.substr(70)), withRoom));
    EXPECT_EQ(withRoom.steamroom, 0u);
    EXPECT_EQ(withRoom.name, "Camp");
    EXPECT_TRUE(log.Contains("We have a string room id but we are on a platform expecting a uint64"));
}

TEST(ServerListingBits, AGameModeInAnotherCaseTravelsAsTextUntilNormalised) {
    cServerListing listing = SampleListing();
    listing.mode = "Survival";
    RakNet::BitStream asText;
    listing.SerializeForOfflinePing(asText);
    cServerListing::NormaliseGameMode(listing.mode);
    EXPECT_EQ(listing.mode, "survival");
    RakNet::BitStream asIndex;
    listing.SerializeForOfflinePing(asIndex);
    // A 0 bit, the length and eight bytes in place of 5 bits.
    EXPECT_GT(asText.GetNumberOfBitsUsed(), asIndex.GetNumberOfBitsUsed() + 64);
    cServerListing back;
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(asText.GetData(), asText.GetNumberOfBitsUsed());
    ASSERT_TRUE(back.Deserialize(in));
    EXPECT_EQ(back.mode, "Survival");
    std::string other = "Lights Out";
    cServerListing::NormalisePlaystyle(other);
    EXPECT_EQ(other, "Lights Out");
}

}  // namespace
