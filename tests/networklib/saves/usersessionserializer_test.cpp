/*
 * Checks the saved-session record byte by byte through two helpers: Record serializes a text into
 * a string of the used bytes, and Read parses such a string through a view without copying it. A
 * current record is version byte 3, a length of 15 or 31 bits behind a flag bit, the text, a
 * closing byte 1, and then optional map data up to the end of the input. The tests pin that
 * layout, the older forms still accepted, what a failed read leaves behind, and the rollback of a
 * refused write. Map data is a pointer into the bytes given to Read, so that string must outlive
 * its use.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <string_view>

#include "networklib/saves/usersessionserializer.h"
#include "support/test_support.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"

namespace {

std::string Record(std::string_view text) {
    RakNet::BitStream out;
    EXPECT_TRUE(UserSessionSerializer::Serialize(out, text));
    return std::string(reinterpret_cast<const char*>(out.GetData()), out.GetNumberOfBytesUsed());
}

// Reads bytes as the storage layer hands them over: a view of exactly the file.
bool Read(const std::string& bytes, UserSessionData& out) {
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                           RakNet::BitStream::BytesToBits(bytes.size()));
    return UserSessionSerializer::Deserialize(in, out);
}

TEST(UserSessionSerializer, CurrentFormBytes) {
    // The explicit count of 4 is needed because the literal holds zero bytes: version 3, two bytes
    // of length 0, closing byte 1.
    EXPECT_EQ(Record(""), std::string("\x03\x00\x00\x01", 4));

    const std::string text291(291, 't');
    const std::string record291 = Record(text291);
    ASSERT_EQ(record291.size(), 3 + 291 + 1u);
    // 291 is 0x123. Flag 0, then 15 bits with the low byte first (00100011, then 0000001), give
    // 00010001 10000001, which is 0x11 0x81.
    EXPECT_EQ(record291.substr(0, 3), "\x03\x11\x81");
    EXPECT_EQ(record291.substr(3, 291), text291);
    EXPECT_EQ(record291.back(), '\x01');

    // 0x8000 is the first length that 15 bits cannot hold, so the prefix grows from two bytes to
    // four: 1 + 4 + 0x8000 + 1 bytes in total.
    const std::string text8000(0x8000, 'L');
    const std::string long8000 = Record(text8000);
    ASSERT_EQ(long8000.size(), 0x8000 + 6u);
    // Flag 1, then 0x8000 in 31 bits, low byte first: 00000000 10000000 00000000 0000000.
    EXPECT_EQ(long8000.substr(0, 5), std::string("\x03\x80\x40\x00\x00", 5));
    EXPECT_EQ(Record(std::string(0x7FFF, 's')).size(), 0x7FFF + 4u);  // the longest short form

    for (const std::string* text : {&text291, &text8000}) {
        UserSessionData back;
        ASSERT_TRUE(Read(Record(*text), back));
        EXPECT_EQ(back.text, *text);
        EXPECT_EQ(back.mapDataLength, 0u);
        EXPECT_EQ(back.mapData, nullptr);
    }
}

TEST(UserSessionSerializer, ReadsMapDataVersionTwoAndLegacyText) {
    UserSessionData out;
    const std::string withMaps = Record("return {}") + "MAPS";  // the map data points into it
    ASSERT_TRUE(Read(withMaps, out));
    EXPECT_EQ(out.text, "return {}");
    ASSERT_EQ(out.mapDataLength, 4u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.mapData), 4), "MAPS");

    RakNet::BitStream v2;
    v2.Write(uint8_t{2});
    RakNet::RakString("old player").Serialize(v2);
    v2.Write(uint8_t{1});
    // This byte follows the closing 1, so it must come back as map data of length 1.
    v2.Write(uint8_t{0xAB});
    const std::string version2(reinterpret_cast<const char*>(v2.GetData()), v2.GetNumberOfBytesUsed());
    ASSERT_TRUE(Read(version2, out));
    EXPECT_EQ(out.text, "old player");
    EXPECT_EQ(out.mapDataLength, 1u);

    // The first byte is 'r', neither 2 nor 3, so the input is read as bare text up to its zero
    // byte. The 29 bytes are 24 of text, the zero and "tail", which must not show up as map data.
    // Reusing out also proves that the previous map pointer is cleared.
    ASSERT_TRUE(Read(std::string("return { legacy = true }\0tail", 29), out));
    EXPECT_EQ(out.text, "return { legacy = true }");
    EXPECT_EQ(out.mapData, nullptr);
}

TEST(UserSessionSerializer, DamagedRecordsAreFailedReads) {
    const std::string good = Record("return { hp = 10 }");
    RakNet::BitStream v2;
    v2.Write(uint8_t{2});
    RakNet::RakString("text").Serialize(v2);
    const std::string version2NoEnd(reinterpret_cast<const char*>(v2.GetData()), v2.GetNumberOfBytesUsed());
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"version byte alone", "\x03"},
        {"length cut short", "\x03\x00"},
        {"text cut short", good.substr(0, good.size() - 4)},
        {"no closing byte", good.substr(0, good.size() - 1)},
        {"wrong closing byte", good.substr(0, good.size() - 1) + "\x02"},
        {"long length beyond the file", std::string("\x03\xFF\xFF\xFF\xFF", 5) + "abc"},
        {"version 2 without closing byte", version2NoEnd},
        {"version 2 length beyond the file", std::string("\x02\x00\x09", 3) + "abc\x01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        UserSessionData out;
        // Old content is planted so that a failed read has to clear the text, not merely leave it
        // alone.
        out.text = "stale";
        EXPECT_FALSE(Read(c.bytes, out));
        EXPECT_EQ(out.text, "");
        EXPECT_EQ(out.mapData, nullptr);
    }
}

TEST(UserSessionSerializer, RefusesTextsTheRecordCannotHold) {
    // 2 GiB + 1 bytes of address space that reads as zeros and costs nothing until touched.
    const size_t size = 0x80000000u;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    RakNet::BitStream out;
    // With 8 bits already in the stream, a refused write must return to where it began, not to an
    // empty stream.
    out.Write(uint8_t{0x55});
    EXPECT_FALSE(UserSessionSerializer::Serialize(out, std::string_view(static_cast<const char*>(map), size)));
    EXPECT_EQ(out.GetNumberOfBitsUsed(), 8u);
    // 0x80000000 is one more than 0x7FFFFFFF, the largest 31-bit length, so the length check
    // refuses it. The next call passes size - 1, which gets past that check and has to fail later.
    EXPECT_TRUE(log.Contains("len <= MAX_31_BIT"));
    // Within 31 bits but more than a stream can hold: nothing stays written either.
    EXPECT_FALSE(UserSessionSerializer::Serialize(out, std::string_view(static_cast<const char*>(map), size - 1)));
    EXPECT_EQ(out.GetNumberOfBitsUsed(), 8u);
    ::munmap(map, size);
}

}  // namespace
