// Writes the seed corpus and the regression inputs of every fuzz target with the project's own
// writers: fuzz_seeds <fuzz folder> fills <folder>/corpus/<target>/ and
// <folder>/regressions/<target>/ (the files are committed; run it again after a format changes).
// Regression inputs are the hostile inputs that once broke a reader, or that a reader must keep
// refusing. Inputs the fuzzer found are copied into regressions/ as they are; this program leaves
// them alone.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <enet/enet.h>
#include <lua.hpp>

#include "fuzz_entity.h"
#include "fuzz_input.h"
#include "fuzz_zip.h"
#include "inputlib/controlmapping.h"
#include "maplib/tilegrid.h"
#include "networklib/hosting/permissionlist.h"
#include "mathlib/vector.h"
#include "networklib/Shard/shardforwardheader.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/listings/playerlistingdata.h"
#include "networklib/messages/rpcvalues.h"
#include "networklib/saves/savelocation.h"
#include "networklib/listings/serverlisting.h"
#include "networklib/saves/usersessionserializer.h"
#include "networklib/replication/valueserializers.h"
#include "systemlib/manifestmanager.h"
#include "tools/animarchive/animarchive.h"
#include "tools/animarchive/qshwriter.h"
#include "tools/tones/toneogg.h"
#include "transport/bitstream.h"
#include "transport/hello.h"
#include "transport/netid.h"
#include "transport/offlinemessages.h"
#include "tools/movies/moviewriter.h"
#include "transport/rakstring.h"
#include "util/binarystream.h"
#include "util/byteorder.h"
#include "util/compressedstring.h"
#include "util/ziputil.h"

namespace {

// Set once in main before the first seed is written. Put builds every output path from it, so no
// seed function may run earlier.
std::filesystem::path gRoot;

// Creates the target's folder when needed and writes one file in it. A file of the same name is
// replaced and other files in the folder stay, which is why inputs copied in from the fuzzer
// survive a new run as long as their names differ from the ones used here.
void Put(const std::string& kind, const std::string& target, const std::string& name, const void* bytes, size_t size) {
    const std::filesystem::path folder = gRoot / kind / target;
    std::filesystem::create_directories(folder);
    // Binary mode keeps the bytes as given on platforms that translate line ends, which matters
    // for inputs with "\r\n" or a lone "\r" in them. Truncating stops the tail of a longer earlier
    // version from staying behind the new bytes.
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}
// The size comes from the string and not from a terminator, so zero bytes inside an input are
// written too. A caller with a zero byte in a literal has to build the string with an explicit
// length, since a bare literal ends at its first zero.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
    Put("corpus", target, name, bytes.data(), bytes.size());
}
void Seed(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    Put("corpus", target, name, bytes.data(), bytes.size());
}
void Regression(const std::string& target, const std::string& name, const std::string& bytes) {
    Put("regressions", target, name, bytes.data(), bytes.size());
}
void Regression(const std::string& target, const std::string& name, const std::vector<uint8_t>& bytes) {
    Put("regressions", target, name, bytes.data(), bytes.size());
}
// A client's handshake inventory as the inventory manager writes it, online and offline.
void InventoryHandshakeSeeds() {
    // Stands in for the online network so that the mode can be switched between seeds. The mode
    // decides what the handshake carries: the target reads 64-bit item ids when online and 32-bit
    // item types when offline.
    struct Network : OnlineNetwork {
        bool online = false;
        bool IsOnlineMode() const override { return online; }
    } network;
    // The installed object is a local of this function, so the pointer has to be taken back before
    // the function returns.
    InstallOnlineNetwork(&network);
    // Each call starts with a new inventory manager, so the items and vanity of one seed don't
    // show up in the next. The mode isn't a parameter: it is whatever network.online holds at the
    // time of the call.
    auto handshake = [](const std::vector<InventoryItem>& items, const std::vector<HashedString>& vanity) {
        cInventoryManager inventory;
        for (const InventoryItem& item : items) inventory.AddItem(item);
        inventory.SetLocalVanityItems(vanity);
        RakNet::BitStream out;
        inventory.SerializeHandshakeInventory(out);
        return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
    };
    // Sets both the id and the type, so the same helper serves both modes whichever of the two the
    // handshake writes.
    auto item = [](uint64_t id, uint32_t type, int32_t context) {
        InventoryItem made;
        made.itemId = id;
        made.itemType = HashedString::FromHash(type);
        made.context = context;
        return made;
    };
    Seed("inventoryhandshake", "offline_empty", handshake({}, {}));
    Seed("inventoryhandshake", "offline_one_type", handshake({item(5, 0x12345678, InventoryItem::kOpened)}, {}));
    // Has to come after the offline seeds and before the online one. By the target's own count the
    // online seed needs at least 1 + 12 + 2 bits, two ids of 64 and one vanity item of 32: 175
    // bits, so 22 bytes.
    network.online = true;
    Seed("inventoryhandshake", "online_two_ids_one_vanity",
         handshake({item(31, 0x11111111, InventoryItem::kOpened), item(32, 0x22222222, InventoryItem::kUnopened)},
                   {HashedString::FromHash(0xABCDEF01)}));
    // Ends the use of the local network above; without it the installed pointer would outlive the
    // object.
    InstallOnlineNetwork(nullptr);
}
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const char* kSaveText =
    "return { map = { width = 64, height = 64, tiles = \"AAECAwQF\" }, nights = 12, camp = \"den\" }";

// Covers the two forms of a packed block: the text form, which is Base64, and the raw bytes. The
// regressions then change one length field at a time, or cut the text, so that a single thing is
// wrong with each input.
void CompressedSeeds() {
    // The cases go from nothing at all to 3,000 equal letters. The last packs very small, so it is
    // an honest block with a high ratio, the counterpart of the false length below.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"empty", ""}, {"word", "hello world"}, {"save", kSaveText}, {"repeat", std::string(3000, 'z')}}) {
        Seed("compressed", "string-" + name, CompressString(text));
        Seed("compressed", "buffer-" + name, CompressBuffer(text.data(), text.size()));
    }
    // A header that claims more than the body could inflate to, and one whose packed length
    // passes the bytes present.
    std::vector<uint8_t> block = CompressBuffer(kSaveText, std::strlen(kSaveText));
    // Works on a copy, so the valid block is still there for the second lie.
    std::vector<uint8_t> liar = block;
    // The raw length is a little-endian 32-bit field at byte 8. The claim is the limit constant
    // itself and not a value above it, so a test that allows the limit lets it through and the
    // reader has to weigh it against the packed body.
    StoreLittle32(liar.data() + 8, kCompressedBlockMaxRawLength);
    Regression("compressed", "raw-length-lie", liar);
    // The same lie in text form: here it comes to light after the Base64 is decoded.
    Regression("compressed", "raw-length-lie-base64", Base64Encode(liar.data(), liar.size()));
    // Starts again from the valid block, so that only the packed length at byte 12 is false and
    // the raw length is true again.
    liar = block;
    StoreLittle32(liar.data() + 12, 0xFFFFFFFFu);
    Regression("compressed", "packed-length-lie", liar);
    const std::string text = CompressString(kSaveText);
    Regression("compressed", "truncated-base64", text.substr(0, text.size() / 2));
}

// Operation bytes of bitstream_fuzz.cpp: low 4 bits the read, high 4 bits its argument.
std::string BitStreamInput(const std::vector<uint8_t>& operations, unsigned cut, const RakNet::BitStream& stream) {
    // The layout is a count byte, that many operation bytes, the cut byte and then the stream to
    // the end of the input. The count is a single byte, so a list may hold at most 255 operations.
    FuzzOutput out;
    out.Put(static_cast<uint8_t>(operations.size())).PutBytes(operations.data(), operations.size());
    out.Put(static_cast<uint8_t>(cut)).PutBytes(stream.GetData(), stream.GetNumberOfBytesUsed());
    return Text(out.Bytes());
}

// The writes below and the operation list of the first seed belong together: a read takes its bits
// from wherever the one before it stopped. Moving, adding or removing a write therefore calls for
// the same change in the list.
void BitStreamSeeds() {
    RakNet::BitStream stream;
    // A single bit at the start puts the values after it across byte boundaries, which is the
    // harder case for the reads.
    stream.Write(true);
    stream.Write(uint8_t{0xA5});
    stream.Write(int16_t{-2});
    stream.Write(uint32_t{123456});
    stream.Write(int64_t{-1});
    stream.Write(1.5f);
    stream.Write(RakNet::RakNetGUID(42));
    const unsigned char field[2] = {0xFF, 0x05};
    // Eleven bits are the whole first byte and the low three bits of the second, 101 from 0x05: a
    // partial last byte is taken from its low end.
    stream.WriteBits(field, 11);
    // The range runs from -2 to 61, which is 64 values and so 6 bits. The value goes out as its
    // distance from the minimum: 7 becomes 9.
    stream.WriteBitsFromIntegerRange(int32_t{7}, int32_t{-2}, int32_t{(1 << 6) - 3});
    stream.WriteAlignedBytes(field, 2);
    RakNet::RakString("player").Serialize(stream);
    // The unused bits in the stream's last byte. With 19 bits used, 19 % 8 is 3 and the cut is 5;
    // with 16 used, 8 - 0 is 8 and the outer remainder turns it into 0 instead of a whole byte.
    const unsigned cut = (8 - stream.GetNumberOfBitsUsed() % 8) % 8;
    // In hex the two halves of an operation can be read off: 0x38 is read 8 with argument 3, and
    // 0x27 is read 7 with argument 2. Operations below 16 have the argument 0.
    Seed("bitstream", "every-read", BitStreamInput({0, 1, 2, 3, 4, 5, 6, 0x27, 0x38, 0x29, 12, 15}, cut, stream));
    Seed("bitstream", "seek-and-align", BitStreamInput({0, 10, 0xB, 0x5B, 0xF, 1, 12}, cut, stream));

    Seed("rakstring", "one", [] {
        RakNet::BitStream s;
        RakNet::RakString("hello").Serialize(s);
        return Text(std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetNumberOfBytesUsed()));
    }());
    RakNet::BitStream texts;
    for (const char* t : {"", "a", "Hero", "a longer text with spaces and UTF-8: \xC3\xA9"})
        RakNet::RakString(t).Serialize(texts);
    texts.Write(true);  // misaligns the next text's length
    RakNet::RakString(std::string(300, 'x')).Serialize(texts);
    Seed("rakstring", "several", std::vector<uint8_t>(texts.GetData(), texts.GetData() + texts.GetNumberOfBytesUsed()));
    // The literal is split because a hex escape takes in all hex digits after it, and a, b and c
    // are hex digits. The length claims 65,535 bytes where three follow.
    Regression("rakstring", "length-beyond-the-bytes",
               std::string("\xFF\xFF"
                           "abc",
                           5));

    // ReadBits of zero bits with no buffer, at a byte boundary, inside a byte and in an empty stream.
    RakNet::BitStream empty;
    // The 0 between the zero-bit reads takes the position off the byte boundary, so the next one
    // starts inside a byte.
    Regression("bitstream", "read-zero-bits-into-null", BitStreamInput({0x07, 0, 0x07, 0x09, 0x07}, 0, stream));
    Regression("bitstream", "read-zero-bits-empty-stream", BitStreamInput({0x07, 0x09}, 0, empty));
}

void NetIdSeeds() {
    // The file is named after the text's first character, so each text in this list must start
    // with a different one; a second text starting with P would replace the file of the first. The
    // empty text has no first character and gets a name of its own.
    for (const char* text : {"", "76561197960287930", "P:psn_user", "R:rail", "X:2535405290000000", "I:ios"})
        Seed("netid", std::string("text-") + (*text ? std::string(1, text[0]) : "empty"), std::string(text));
    // With the length of 9 the zero byte and the letters after it are part of the input. Without
    // it the string would end after "P:abc".
    Regression("netid", "zero-byte-inside", std::string("P:abc\0def", 9));
    Regression("netid", "digits-then-letters", std::string("123abc"));
    // Has more digits than the 20 that the largest unsigned 64-bit number takes.
    Regression("netid", "overlong-number", std::string("99999999999999999999999"));
    Regression("netid", "overlong-text", "P:" + std::string(40, 'n'));
}

// Laid out as the bit stream inputs are, but with no cut byte: the data follows the operations
// directly and runs to the end of the input.
std::string ReaderInput(const std::vector<uint8_t>& operations, const void* data, size_t size) {
    FuzzOutput out;
    out.Put(static_cast<uint8_t>(operations.size())).PutBytes(operations.data(), operations.size());
    return Text(out.PutBytes(data, size).Bytes());
}

void BinaryReaderSeeds() {
    ByteSink sink(256);
    BinaryWriter w(&sink);
    // The writes stand in the order of the operation numbers that read them back: double is 0,
    // float 1, and so on through the string at 7 and the vectors at 8, 9 and 10. The last
    // operation, 0x3B, is number 11 with the argument 3, for the three raw bytes. A new write in
    // the middle has to keep that order.
    w.WriteDouble(2.5).WriteFloat(1.25f).WriteUInt64(7).WriteInt32(-3).WriteUInt16(9).WriteInt8(-1).WriteBool(true);
    w.WriteString("binding")
        .WriteVector4(Vector4(1, 2, 3, 4))
        .WriteVector3(Vector3(5, 6, 7))
        .WriteVector2(Vector2(8, 9));
    w.WriteBytes(3, "abc");
    Seed("binaryreader", "every-type",
         ReaderInput({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x3B}, sink.GetData(), w.GetPosition()));
    Seed("binaryreader", "strings", ReaderInput({7, 7, 0x31, 0x2A, 3}, sink.GetData() + 31, 11));
    // Vectors one byte short: nothing may be read or moved.
    const float floats[4] = {1, 2, 3, 4};
    // A four-float vector takes 16 bytes and 15 are given.
    Regression("binaryreader", "vector4-one-byte-short", ReaderInput({8}, floats, 15));
    // The first operation takes one raw byte, which leaves 11 of the 12 that the three-float
    // vector needs. The one-byte read after it shows whether the failed read left the position
    // alone.
    Regression("binaryreader", "vector3-after-a-byte", ReaderInput({0x1B, 9, 5}, floats, 12));
    // The same read twice over 7 of the 8 bytes needed: the second must find the position where
    // the first one started.
    Regression("binaryreader", "vector2-one-byte-short", ReaderInput({10, 10}, floats, 7));
}

// An archive written by ZipWriter, as bytes.
std::string ArchiveBytes(const std::vector<std::pair<std::string, std::string>>& members, bool compress) {
    // The writer works on a file, so the archive takes a detour through the temporary folder. The
    // process id in the name keeps two runs at the same time from writing over each other.
    const std::string path =
        std::filesystem::temp_directory_path() / ("glr_seed_" + std::to_string(::getpid()) + ".zip");
    ZipWriter writer;
    if (!writer.Open(path)) return std::string();
    for (const auto& [name, content] : members)
        writer.AddBuffer(content.data(), name, static_cast<uint32_t>(content.size()), compress);
    // Has to come before the file is read back: a zip's central directory comes after its members,
    // so the archive isn't whole until it is closed.
    writer.Close();
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// Changes the declared uncompressed size of every member in the local and central headers.
std::string WithDeclaredSize(std::string bytes, uint32_t size) {
    // Looks for the header signatures at every position instead of following the archive's
    // structure. The bound is the 46 fixed bytes of a central header, so both writes stay within
    // the string, and one shorter than 46 bytes is left as it is. A local header is shorter still,
    // 30 bytes, but is followed by the directory and so isn't missed.
    for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
        auto* p = reinterpret_cast<uint8_t*>(bytes.data()) + at;
        // The uncompressed size is at byte 22 of a local header and, below, at byte 24 of a
        // central one. Both get the same value, so the headers agree with each other and disagree
        // only with the data.
        if (bytes.compare(at, 4, "PK\x03\x04", 4) == 0) StoreLittle32(p + 22, size);
        if (bytes.compare(at, 4, "PK\x01\x02", 4) == 0) StoreLittle32(p + 24, size);
    }
    return bytes;
}

void ZipSeeds() {
    // Besides the script there are a folder entry, an empty file and a text with both kinds of
    // line end, so members without any content are covered as well.
    const std::vector<std::pair<std::string, std::string>> members = {{"scripts/", ""},
                                                                      {"scripts/main.lua", kSaveText},
                                                                      {"images/empty.tex", ""},
                                                                      {"text/lines.txt", "one\r\ntwo\nthree"}};
    const std::string deflated = ArchiveBytes(members, true);
    const std::string stored = ArchiveBytes(members, false);
    for (const char* target : {"zipmember", "ziparchive"}) {
        Seed(target, "deflated", deflated);
        Seed(target, "stored", stored);
        Regression(target, "declared-size-huge", WithDeclaredSize(deflated, 0x7FFFFFFF));
        // For the script and the text, 3 is less than the stored content. For the folder and the
        // empty file it is more than they have, so one archive holds both kinds of mismatch.
        Regression(target, "declared-size-short", WithDeclaredSize(stored, 3));
        // The first place where the name images/empty.tex occurs is in its local header, which
        // starts 30 bytes before the name. Five bytes further back is near the end of the script
        // stored just before it. This depends on the order of the members above: another member
        // between the two would take the damage instead.
        std::string damaged = deflated;
        // A bit of the deflated script changes: its checksum no longer holds.
        damaged[damaged.find("images/empty.tex") - 30 - 5] ^= 0x40;
        Regression(target, "damaged-member", damaged);
    }
}

// Mod archives as a workshop item carries them: files to write, and names a mod may not carry.
void ModUnzipSeeds() {
    // Names to write stand after names to refuse, so a reader has to go on past a member it skips
    // in order to reach modinfo.lua.
    const std::vector<std::pair<std::string, std::string>> members = {
        {"scripts/", ""},          {"scripts/main.lua", kSaveText}, {"images/.DS_Store", "finder"},
        {"anim/fx.zip", "nested"}, {"README.docx", "doc"},          {"tools/run.bat", "@echo off"},
        {"empty.txt", ""},         {"modinfo.lua", "name = \"mymod\""}};
    Seed("modunzip", "deflated", ArchiveBytes(members, true));
    Seed("modunzip", "stored", ArchiveBytes(members, false));
    Regression("modunzip", "declared-size-huge", WithDeclaredSize(ArchiveBytes(members, true), 0xFFFFFFFFu));
    // The name is 8 + 300 + 8 = 316 characters long. Its real ending, .exe, comes last, so a copy
    // cut short would lose the part that tells what the file is.
    Regression("modunzip", "name-longer-than-the-buffer",
               ArchiveBytes({{"scripts/" + std::string(300, 'a') + ".lua.exe", "x"}}, true));
    // Three ways out of the folder: backslashes as separators, a path that enters one folder and
    // climbs two, and an absolute path. In the second the first ".." only cancels the "a", and the
    // next one leaves the root.
    Regression("modunzip", "climbing-names",
               ArchiveBytes({{"..\\..\\escape.lua", "x"}, {"a/../../escape.lua", "x"}, {"/tmp/abs.lua", "x"}}, true));
}

std::string IniInput(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& document) {
    // The three texts each have a one-byte length, so none may be longer than 255 bytes. The
    // document comes last and needs no length.
    FuzzOutput out;
    return Text(out.PutText(section).PutText(key).PutText(value).PutBytes(document).Bytes());
}

void IniSeeds() {
    const std::string client =
        "[MISC]\nnetbook_mode = false\nintro_movie = true\n\n[GRAPHICS]\nfullscreen = true\nscreen_width = 1280\n";
    Seed("ini", "client", IniInput("MISC", "name", "Hero", client));
    // An empty section name stands for the entries above the first header. The document mixes both
    // comment signs and both line ends.
    Seed("ini", "top-level", IniInput("", "top", "value", "top = 1\n; comment\n[A]\nb=c\r\n# other\n"));
    // Values and names that came back as other sections and keys, or not at all.
    Regression("ini", "value-with-line-breaks", IniInput("MISC", "name", "x\n[EVIL]\nowned = yes", client));
    Regression("ini", "value-with-carriage-return", IniInput("MISC", "name", "x\rowned = yes", client));
    // Blanks around a value are usually trimmed on loading, so they come back only if the saved
    // form protects them.
    Regression("ini", "value-with-blanks", IniInput("MISC", "name", "  padded  ", client));
    // Saved as it is, the line would be "a=b = v", which splits at the first equals sign into the
    // key a and the value "b = v".
    Regression("ini", "key-with-equals", IniInput("MISC", "a=b", "v", client));
    // A line that starts with a semicolon loads as a comment, so the value would be gone after a
    // reload.
    Regression("ini", "key-starting-with-semicolon", IniInput("MISC", ";k", "v", client));
    // The header would be "[MI]SC]", and its first bracket closes it as the section MI.
    Regression("ini", "section-with-bracket", IniInput("MI]SC", "k", "v", client));
    // Found by fuzzing: a header without its ']' became part of the next section's name.
    Regression("ini", "header-without-bracket",
               IniInput("MISC", ";k", "v", "[MISC\n\xA5\xB4RAPHICS]\nfullscreen = true\nscreen_width = 1280\n"));
    // The three bytes are the UTF-8 signature. The section and the document are both empty, so
    // this key would open the saved text, where the bytes count as the file's signature and not as
    // part of a name.
    Regression("ini", "key-starting-with-signature", IniInput("", "\xEF\xBB\xBF", "v", ""));
    Regression("ini", "loaded-key-starting-with-signature",
               IniInput("MISC", "a=b", "v", "o\n\xEF\xBB\xBFscreen = true\nwidth =< 1280\n"));
    Regression("ini", "header-without-bracket-after-signature",
               IniInput("MISC", "a=b", "v", "\xEF\xBB\xBF[M true\nscreen = true\nwidth =< 1280\n"));
}

void ManifestSeeds() {
    const std::vector<uint8_t> manifest =
        ManifestManager::EncodeManifest({"modinfo.lua", "scripts/main.lua", "images/a.tex"});
    Seed("manifest", "three-files", manifest);
    Seed("manifest", "empty", ManifestManager::EncodeManifest({}));
    std::vector<uint8_t> lie = manifest;
    // The count is at byte 8 and now says 5, while the hashes of three files follow.
    StoreLittle32(lie.data() + 8, 5);
    Regression("manifest", "count-beyond-the-hashes", lie);
    // The two names differ only in letter case and are meant to give the same hash twice.
    std::vector<uint8_t> twice = ManifestManager::EncodeManifest({"a.lua", "A.LUA"});
    Regression("manifest", "duplicate-hashes", twice);
}

void XmlSeeds() {
    Seed("xml", "atlas",
         std::string("<?xml version=\"1.0\"?>\n<Atlas><Texture filename=\"ui.tex\"/><Elements>"
                     "<Element name=\"button.tex\" u1=\"0.0\" u2=\"0.5\" v1=\"0.25\" v2=\"1\"/></Elements></Atlas>\n"));
    // The numbers come in the forms a lenient reader may meet: hexadecimal, negative, above the
    // 65,535 of 16 bits, and with an exponent. The comment and the CDATA section are there for the
    // parser itself.
    Seed("xml", "font",
         std::string("<font><info face=\"belisaire\" size=\"32\"/><common lineHeight=\"40\" pages=\"0x1\"/>"
                     "<chars count=\"1\"><char id=\"65\" x=\"-1\" width=\"70000\" xadvance=\"1e3\"/></chars>"
                     "<!-- note --><![CDATA[<x>]]></font>"));
    std::string deep;
    // No element is ever closed, so the nesting is still growing when the 300,000 bytes end. A
    // parser that calls itself for each level would run out of stack.
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    Regression("xml", "nested-100000-deep", deep);
    Regression("xml", "attributes-out-of-range",
               std::string("<a big=\"99999999999\" short=\"70000\" neg=\"-1\" inf=\"1e999\" nan=\"nan\" "
                           "hexneg=\"-0x10\" huge=\"0x1FFFFFFFF\"/>"));
}

std::string Utf8Input(int32_t first, int32_t last, const std::string& text) {
    // Two little-endian 32-bit positions, 8 bytes in all, come before the text.
    FuzzOutput out;
    return Text(out.Put(first).Put(last).PutBytes(text).Bytes());
}

void Utf8Seeds() {
    // Holds one character each of two, three and four bytes, so its 13 characters take 19 bytes
    // and a position counted in bytes differs from one counted in characters.
    const std::string hello = "h\xC3\xA9llo w\xE2\x82\xACrld \xF0\x9F\x98\x80";
    Seed("utf8", "sub", Utf8Input(1, 3, hello));
    // Negative positions count from the end. The text is split so that the letter e isn't read as
    // another digit of the hex escape before it.
    Seed("utf8", "sub-from-end",
         Utf8Input(-3, -1,
                   "stra\xC3\x9F"
                   "e \xC3\xA0 \xC3\x80"));
    // A three-byte character missing its last byte, a lead byte on its own, two bytes that never
    // occur in UTF-8, and half of a surrogate pair in encoded form.
    Seed("utf8", "malformed", Utf8Input(0, -2, "\xE2\x82 \xC3 \xFF\xFE \xED\xA0\x80 ok"));
    Seed("utf8", "json", Utf8Input(0, 5, "{\"cpu\": {\"cores\": 8, \"name\": \"x\"}, \"gpus\": [true, null, 1.5]}"));
    // utf8substr(s, 1, -2147483648) and the other ends of int.
    Regression("utf8", "last-int-min", Utf8Input(0, INT_MIN, hello));
    Regression("utf8", "first-int-min", Utf8Input(INT_MIN, -1, hello));
    Regression("utf8", "last-int-max", Utf8Input(0, INT_MAX, hello));
}

// The count of bytes used is rounded up, so a stream that ends inside a byte gets a few padding
// bits at its end.
std::vector<uint8_t> Bytes(const RakNet::BitStream& stream) {
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// A byte of options, then the stream.
std::vector<uint8_t> WithOptions(uint8_t options, const RakNet::BitStream& stream) {
    std::vector<uint8_t> bytes = Bytes(stream);
    bytes.insert(bytes.begin(), options);
    return bytes;
}

void TransportSeeds() {
    RakNet::hello::Proof proof;
    proof.cookie = 0xCAFEF00D;
    proof.clientGuid = RakNet::RakNetGUID(42);
    // The proof is computed over the cookie and the client's identifier, so both are set before
    // this call. Changing either of them later would leave a proof that doesn't match its message.
    RakNet::hello::MakeProof("secret", proof.cookie, proof.clientGuid, RakNet::RakNetGUID(0x1122334455667788ull),
                             proof.proof);
    proof.serverAsSeen.FromStringExplicitPort("127.0.0.1", 10999);
    Seed("hello", "proof", RakNet::hello::Write(proof));
    RakNet::hello::Verdict verdict;
    verdict.cookie = proof.cookie;
    verdict.clientAsSeen.FromStringExplicitPort("127.0.0.1", 40000);
    Seed("hello", "verdict", RakNet::hello::Write(verdict));
    // Reuses the verdict just written, so the two seeds differ only in the refusal.
    verdict.refusal = RakNet::ID_INVALID_PASSWORD;
    Seed("hello", "refusal", RakNet::hello::Write(verdict));
    Seed("hello", "accepted", RakNet::hello::WriteAccepted());
    std::vector<uint8_t> otherVersion = RakNet::hello::Write(proof);
    // The index skips the identifier byte, the marker, eight more bytes and the first three bytes
    // of the version. It follows the layout that hello::Write produces and has to change along
    // with it.
    otherVersion[1 + RakNet::offline::kMarkerSize + 4 + 4 + 3] = 99;  // the version's last byte
    Regression("hello", "another-version", otherVersion);
    std::vector<uint8_t> cut = RakNet::hello::Write(proof);
    // The address is the last field, so taking three bytes off the end leaves everything before it
    // whole.
    cut.resize(cut.size() - 3);
    Regression("hello", "proof-cut-in-the-address", cut);

    RakNet::offline::Ping ping;
    ping.id = RakNet::ID_UNCONNECTED_PING;
    ping.time = 123456789;
    ping.sender = RakNet::RakNetGUID(77);
    ping.wantsResponse = true;
    Seed("offline", "ping", RakNet::offline::WritePing(ping));
    ping.id = RakNet::ID_UNCONNECTED_PING_OPEN_CONNECTIONS;
    ping.wantsResponse = false;
    Seed("offline", "ping-open-connections", RakNet::offline::WritePing(ping));
    Seed("offline", "pong", RakNet::offline::WritePong(99, RakNet::RakNetGUID(5), "a listing"));
    std::vector<uint8_t> cutPing = RakNet::offline::WritePing(ping);
    // Keeps the identifier, the eight bytes of the time, the marker and the first four of the
    // eight bytes of the sender's identifier.
    cutPing.resize(1 + 8 + RakNet::offline::kMarkerSize + 4);
    Regression("offline", "ping-cut-in-the-guid", cutPing);
    Seed("offline", "cookie", RakNet::offline::WriteCookie({0x11223344, 0xCAFEF00D, RakNet::RakNetGUID(9)}));

    // The link layer's request to open a link, and a datagram of an open link with fragments:
    // the header, the sent time and the tag field.
    const auto header = [](uint16_t peer) {
        // The peer number shares its 16 bits with the header flags and goes out high byte first.
        // For peer 3 with the sent-time flag 0x8000 the field is 0x8003, so the bytes are 0x80 and
        // 0x03.
        const uint16_t field = static_cast<uint16_t>(peer | ENET_PROTOCOL_HEADER_FLAG_SENT_TIME);
        return std::vector<uint8_t>{static_cast<uint8_t>(field >> 8), static_cast<uint8_t>(field), 0x01, 0x02, 0, 0, 0, 0};
    };
    // Copies the command's memory as it stands, so a caller has to put the multi-byte length
    // fields into network order first. The payload length is a separate argument, which lets a
    // command claim more than is really there.
    const auto append = [](std::vector<uint8_t>& bytes, const auto& command, size_t payload) {
        const auto* p = reinterpret_cast<const uint8_t*>(&command);
        bytes.insert(bytes.end(), p, p + sizeof command);
        bytes.insert(bytes.end(), payload, 0x5A);
    };
    ENetProtocolConnect connect{};
    // The flag is turned into an int because combining values of two different enumerations is
    // deprecated in C++20.
    connect.header.command = ENET_PROTOCOL_COMMAND_CONNECT | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    connect.connectID = 0x01020304;
    // The highest peer number means that the sender has no peer yet, which is how a request to
    // open a link arrives.
    std::vector<uint8_t> request = header(ENET_PROTOCOL_MAXIMUM_PEER_ID);
    append(request, connect, 0);
    Seed("linkdatagram", "connect", request);
    ENetProtocolSendFragment fragment{};
    fragment.header.command = ENET_PROTOCOL_COMMAND_SEND_FRAGMENT | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    fragment.dataLength = ENET_HOST_TO_NET_16(32);
    // Announces 30 * 1,048,576 = 31,457,280 bytes in total, while this datagram carries 32 of
    // them.
    fragment.totalLength = ENET_HOST_TO_NET_32(30u << 20);
    ENetProtocolSendReliable reliable{};
    reliable.header.command = ENET_PROTOCOL_COMMAND_SEND_RELIABLE | int{ENET_PROTOCOL_COMMAND_FLAG_ACKNOWLEDGE};
    reliable.dataLength = ENET_HOST_TO_NET_16(8);
    std::vector<uint8_t> traffic = header(3);
    // With the reliable command in front, the fragment is found only by a reader that steps over
    // that command and its 8 bytes of payload correctly.
    append(traffic, reliable, 8);
    append(traffic, fragment, 32);
    Seed("linkdatagram", "fragment-of-30-mb", traffic);
    // The fragment now claims 65,535 bytes and 16 follow.
    fragment.dataLength = ENET_HOST_TO_NET_16(0xFFFF);
    std::vector<uint8_t> liar = header(3);
    append(liar, fragment, 16);
    Regression("linkdatagram", "fragment-longer-than-the-datagram", liar);

    // Signals: the frame kind, the slot name, the payload from the next byte.
    RakNet::BitStream signal;
    signal.Write(uint8_t{0});
    RakNet::RakString("0").Serialize(signal);
    // The payload starts on a whole byte, so the bits left over after the name are filled up
    // first.
    signal.AlignWriteToByteBoundary();
    signal.Write(uint32_t{0xDEADBEEF});
    Seed("rpcframe", "server-rpc", Bytes(signal));
    RakNet::BitStream unknown;
    unknown.Write(uint8_t{0});
    RakNet::RakString("no such slot").Serialize(unknown);
    Seed("rpcframe", "unknown-slot", Bytes(unknown));
    // Kind 0, then a name length of 65,535 with two letters behind it. The length of 5 keeps the
    // leading zero byte, and the split keeps the letters out of the hex escape.
    Regression("rpcframe", "name-longer-than-the-frame",
               std::string("\x00\xFF\xFF"
                           "ab",
                           5));
}

// The script's arguments after a code, as an RPC writer takes them.
void RPCValues(const char* arguments, RakNet::BitStream& out) {
    // The arguments are run as "return ..." in a new Lua state, and the returned values, which
    // start at stack index 1, are what gets written. The state has no libraries loaded and the
    // call is unprotected, so the text must be a plain list of valid Lua values.
    lua_State* L = luaL_newstate();
    luaL_loadstring(L, (std::string("return ") + arguments).c_str());
    // Asks for all results, so nil and the values after it stay on the stack and are written too.
    lua_call(L, 0, LUA_MULTRET);
    WriteRPCValues(L, 1, out, false);
    lua_close(L);
}

void RPCValueSeeds() {
    RakNet::BitStream every, five;
    // The numbers pass one size after another: 200 is too large for a signed byte, -70000 is too
    // low for 16 bits and 4000000000 is above the largest signed 32-bit number. The fractions and
    // the empty text add the remaining forms.
    RPCValues("nil, true, 0, 1, 5, -5, 40, -40, 200, -200, 30000, -70000, 4000000000, 2.5, 1e30, 'text', ''", every);
    Seed("rpcvalues", "every-form", WithOptions(0, every));
    RPCValues("1, 2, 3, 'four', 5", five);
    // The limit is stored above the lowest option bit: 2 << 1 gives 4, and the 50 used below gives
    // 100. The lowest bit is a switch of its own, set for the entity seed.
    Seed("rpcvalues", "limited-to-two", WithOptions(2 << 1, five));
    RakNet::BitStream entity;
    // Written by hand, since the bare Lua state above has no entity to pass: a four-bit tag, then
    // a 64-bit number.
    entity.WriteBits(reinterpret_cast<const unsigned char*>("\x0F"), 4);
    entity.Write(uint64_t{7});
    Seed("rpcvalues", "entity", WithOptions(1, entity));
    // Many values: only the first ones are decoded, every one is walked.
    RakNet::BitStream many;
    // At four bits each the values take 50,000 bytes, which is small for an input but a lot of
    // values to walk.
    for (int i = 0; i < 100000; ++i) {
        const unsigned char tag = RPC_One;
        many.WriteBits(&tag, 4);
    }
    Regression("rpcvalues", "a-hundred-thousand-ones", WithOptions(50 << 1, many));
    RakNet::BitStream cutText;
    const unsigned char text = RPC_String;
    cutText.WriteBits(&text, 4);
    // Announces 5,000 characters and ends there.
    cutText.Write(uint16_t{5000});
    Regression("rpcvalues", "text-longer-than-the-stream", WithOptions(0, cutText));
}

// One listing serves the compact, handshake and JSON seeds, so a field added here reaches each of
// the forms that carry it.
cServerListing SampleListing() {
    cServerListing listing;
    listing.name = "Fixture World";
    listing.desc = "A test";
    listing.session = "0123456789ABCDEF";
    listing.host = "OU_111";
    listing.mode = "survival";
    listing.tags = "alpha,beta";
    listing.maxconnections = 6;
    listing.connected = 2;
    listing.v = 1;
    listing.platform = 1;
    listing.offline = true;
    listing.dedicated = true;
    listing.mods = true;
    listing.mods_config_data = "return { workshop = { enabled = true } }";
    SecondaryShardAddress cave;
    cave.address = "127.0.0.1";
    cave.id = "2";
    cave.port = 11000;
    // The key is the same text as the shard's own id.
    listing.secondaries["2"] = cave;
    return listing;
}

void ListingSeeds() {
    const cServerListing listing = SampleListing();
    RakNet::BitStream compact, handshake, withMods;
    listing.SerializeForOfflinePing(compact);
    listing.SerializeForHandshake(handshake, false);
    listing.SerializeForHandshake(withMods, true);
    // The options byte has to match the form written: 0 goes with the compact one, 2 with a
    // handshake that has mods and 3 with a handshake that has none.
    Seed("serverlisting", "compact", WithOptions(0, compact));
    Seed("serverlisting", "handshake", WithOptions(3, handshake));
    Seed("serverlisting", "handshake-with-mods", WithOptions(2, withMods));
    std::vector<uint8_t> cut = WithOptions(2, withMods);
    cut.resize(cut.size() / 2);
    Regression("serverlisting", "handshake-cut-in-half", cut);

    json_t* row = json_object();
    listing.WriteJson(row, nullptr);
    char* text = json_dumps(row, JSON_SORT_KEYS);
    // A zero first byte selects the row reader. It is built as one counted character because the
    // literal "\0" would turn into an empty string.
    Seed("listingjson", "row", std::string(1, '\0') + text);
    // json_dumps returns memory that belongs to the caller, while the row itself is released
    // through its reference count.
    free(text);
    json_decref(row);
    Seed("listingjson", "regions", std::string("\x01") + R"({"LobbyRegions": [{"Region": "US"}, {"Region": "EU"}]})");
    // Each field has a type or size its reader doesn't expect: a number for a text, a text for a
    // number, a list for an object, and numbers far beyond any integer type.
    Regression("listingjson", "row-of-wrong-types",
               std::string(1, '\0') + R"({"name": 5, "maxconnections": "six", "v": 1e300, "tick": -1e300,)" +
                   R"( "secondaries": [1], "steamroom": "x"})");
    Regression("listingjson", "regions-not-objects", std::string("\x01") + R"({"LobbyRegions": [1, "US", null]})");

    cPlayerListingData player;
    player.SetUserId("OU_222");
    player.SetName("hero");
    NetID netId;
    netId.SetSteamID(76561197960287930ull);
    player.SetNetID(netId);
    player.SetColour(0xFF8040FF);
    player.SetPlayerAge(3);
    player.SetEventLevel(2);
    player.SetVanityItems({HashedString("hat"), HashedString("scarf")});
    player.SetEquip(0, HashedString("spear"));
    RakNet::BitStream players;
    // The call returns the mask of the fields it wrote. The stream can't be read without it, so
    // the input carries the mask in front.
    const uint32_t mask = player.SerializeAll(players, true);
    FuzzOutput out;
    out.Put(mask).PutBytes(players.GetData(), players.GetNumberOfBytesUsed());
    Seed("playerlisting", "every-field", out.Bytes());

    cNetworkClientObject2 object(RakNet::RakNetGUID(9));
    object.GetListing().SetUserId("OU_333");
    object.GetListing().SetName("scout");
    RakNet::BitStream construction, update;
    object.SerializeConstruction(&construction, nullptr);
    object.GetListing().SerializeForClient(update, true);
    FuzzOutput constructed;
    // The construction is preceded by a one-byte length so that the reader can tell where the
    // update begins. It therefore has to stay within 255 bytes.
    constructed.Put(uint8_t{0})
        .PutText(Text(Bytes(construction)))
        .PutBytes(update.GetData(), update.GetNumberOfBytesUsed());
    Seed("clientobject", "construction-and-update", constructed.Bytes());
}

void RecordSeeds() {
    // The introduction after its identifier.
    const auto introduction = [](const std::string& name, const std::string& userId) {
        ClientInformation info;
        info.name = name;
        info.userId = userId;
        RakNet::BitStream message;
        info.Write(message);
        std::vector<uint8_t> bytes = Bytes(message);
        // The target's input starts after the message identifier, so the first byte is dropped.
        // The shard messages below are treated the same way.
        bytes.erase(bytes.begin());
        return bytes;
    };
    Seed("clienthandshake", "offline", introduction("hero", "OU_222"));
    // Printed as it is, the name would add a second line that looks like a log message of its own;
    // the user id, used as a folder name, would climb two levels up.
    Regression("clienthandshake", "name-with-a-line-break-and-a-path",
               introduction("a\nClient authenticated: (OU_x)", "../../OU_1"));

    InventoryHandshakeSeeds();

    RakNet::BitStream payload;
    payload.Write(uint32_t{0xABCDEF01});
    // Makes the payload 33 bits long, so it doesn't end on a whole byte.
    payload.Write(true);
    RakNet::BitStream shard;
    WriteShardMessage(shard, 158, true, 2, 1, &payload);
    std::vector<uint8_t> shardBytes = Bytes(shard);
    shardBytes.erase(shardBytes.begin());
    Seed("shardheader", "forwarded-with-payload", shardBytes);
    RakNet::BitStream bare;
    WriteShardMessage(bare, 158, false, 0, 5, nullptr);
    std::vector<uint8_t> bareBytes = Bytes(bare);
    bareBytes.erase(bareBytes.begin());
    Seed("shardheader", "without-payload", bareBytes);

    // The long text has 40,000 characters, more than a signed 16-bit length can express.
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"short", "return { health = 100 }"}, {"long", std::string(40000, 'p')}, {"empty", ""}}) {
        RakNet::BitStream record;
        UserSessionSerializer::Serialize(record, text);
        Seed("usersession", name, Bytes(record));
    }
    // Bare text with no record around it, the older form that is still to be read.
    Seed("usersession", "legacy", std::string("return {}"));
    // One leading byte, then a length of 4,294,967,295 with nothing behind it.
    Regression("usersession", "long-length-beyond-the-record", std::string("\x03\xFF\xFF\xFF\xFF", 5));

    // The second argument goes 1, 2, 1, so the first and the last range have the same value
    // without being neighbours and have to stay apart.
    cSaveLocation location;
    location.SetShardId(1, 1);
    location.SetShardId(12, 2);
    location.SetShardId(30, 1);
    RakNet::BitStream saved;
    location.Serialize(saved);
    Seed("savelocation", "three-ranges", Bytes(saved));
    Seed("savelocation", "legacy", std::string("2"));
    Regression("savelocation", "unknown-version", std::string("\x85\x00\x00\x00\x01", 5));

    // The texts serve as file names too. Next to ten-digit names there are one of two digits and
    // one of eleven; 4294967295 is the largest number that 32 bits hold.
    for (const char* name : {"0000000042", "0000000000", "4294967295", "42", "00000000042"})
        Seed("snapshotname", name, std::string(name));
    // Has the usual ten digits, so the length alone doesn't give it away: the value is what goes
    // beyond 32 bits.
    Regression("snapshotname", "beyond-32-bits", std::string("9999999999"));
}

void ValueSerializerSeeds() {
    // The first byte selects the reader and the second gives the number of elements. The number is
    // zero except for the array, whose reader is told how many values to expect.
    const auto seed = [](const char* name, uint8_t reader, uint8_t count, const RakNet::BitStream& stream) {
        FuzzOutput out;
        out.Put(reader).Put(count).PutBytes(stream.GetData(), stream.GetNumberOfBytesUsed());
        Seed("valueserializers", name, out.Bytes());
    };
    // Each value has a stream of its own and so starts at bit zero, where the target begins to
    // read.
    RakNet::BitStream s0, s1, s2, s3, s4, s5, s6, s7;
    SerializeOptionalFloat(s0, 2.5f, true);
    seed("float", 0, 0, s0);
    SerializeOptionalFloat3(s1, Vector3(1, 2, 3), true, false, true);
    seed("float3", 1, 0, s1);
    SerializeOptionalVector3(s2, Vector3(4, 0, 6), true, true, true);
    seed("position", 2, 0, s2);
    SerializeOptionalTuple(s3, Vector3(2, 2, 2), true, true, true);
    seed("scale", 3, 0, s3);
    SerializeFloatPair(s4, Vector2(1, 1), true, true);
    seed("pair", 4, 0, s4);
    SerializeColour(s5, PackedColour::FromUInt32(0x80808080));
    seed("grey", 5, 0, s5);
    ColourParams params;
    params.SetHue(100);
    params.SetAddColour(PackedColour::FromUInt32(0x10203040));
    SerializeColourParams(s6, params);
    seed("colour-params", 6, 0, s6);
    uint16_t values[40];
    // The first 30 values are all 7 and the last ten are 30 to 39, so the array has one long run
    // followed by ten values that don't repeat.
    for (int i = 0; i < 40; ++i) values[i] = static_cast<uint16_t>(i < 30 ? 7 : i);
    SerializeCompressedU16Array(s7, values, 40);
    seed("u16-runs", 7, 40, s7);
}

// The entities are made on the host's side, because the host is the one that writes updates. The
// side lives as long as the process, so each block removes its entities when it is done.
void EntitySeeds() {
    fuzzentity::Side& side = fuzzentity::GetSide(true);
    Entity* entity = side.Make();
    entity->AddTag(HashedString("seed").GetHash());
    entity->GetComponent<TransformComponent>()->SetPosition(Vector3(3, 0, -4));
    std::vector<uint8_t> input = fuzzentity::Update(entity, true);
    // The first byte says how the update is to be taken: bit 0 picks the host and bit 1 applies a
    // whole update beforehand. So 0 is a new entity on a client, 2 a client that already has one,
    // and 3 the host after a whole one.
    input.insert(input.begin(), 0);
    Seed("entityupdates", "whole-on-a-client", input);
    input[0] = 3;
    Seed("entityupdates", "whole-on-the-host-after-a-whole", input);
    entity->GetComponent<TransformComponent>()->SetPosition(Vector3(5, 0, -4));
    input = fuzzentity::Update(entity, false);
    input.insert(input.begin(), 2);
    Seed("entityupdates", "change-on-a-client-after-a-whole", input);
    side.Remove(entity);

    // The cluster's player list: two users, then one of them gone.
    Entity* world = side.Make();
    cShardManager& shards = side.net.GetShardManager();
    for (const char* userId : {"QU_alice", "OU_42"}) {
        cPlayerListingData listing(userId);
        listing.SetName(userId);
        listing.SetColour(0x80C0FFFF);
        shards.PutUserRecord(listing);
    }
    // The records are changed first and the change is announced afterwards, so the update that
    // follows is written from the complete list.
    shards.PlayerListChanged();
    input = fuzzentity::Update(world, true);
    input.insert(input.begin(), 0);
    Seed("entityupdates", "cluster-list-on-a-client", input);
    // The replica manager calls this once for a replica before each round of serializing. Calling
    // it here makes the next update belong to a new round, after the one that carried both users.
    world->GetComponent<cNetworkComponent>()->OnUserReplicaPreSerializeTick();
    shards.EraseUserRecord("OU_42");
    shards.PlayerListChanged();
    input = fuzzentity::Update(world, false);
    input.insert(input.begin(), 2);
    Seed("entityupdates", "cluster-leave-on-a-client-after-a-whole", input);
    // The shard manager belongs to the side and outlives this block, so the remaining user is
    // erased too and has no record left when the figure and the body below are written.
    shards.EraseUserRecord("QU_alice");
    side.Remove(world);

    // An animated figure: every row of its channel, the symbol records with each kind of payload,
    // the exchanges, hidden layers and the manual box.
    Entity* figure = side.Make();
    AnimStateComponent& anim = *figure->GetComponent<AnimStateComponent>();
    anim.PlayAnimation(HashedString("idle"), true);
    anim.PushAnimation(HashedString("walk"), false);
    anim.SetBuild(HashedString("hero"));
    anim.SetBank("hero");
    anim.OverrideSymbol(HashedString("arm"), HashedString("hero_alt"), HashedString("hand"));
    anim.SetSymbolAddColour(HashedString("arm"), PackedColour::FromUInt32(0x10203040));
    anim.SetSymbolLightOverride(HashedString("hat"), 0.5f);
    anim.SetSymbolBloom(HashedString("hat"));
    anim.HideSymbol(HashedString("tail"));
    anim.SetSymbolExchange(HashedString("arm"), HashedString("leg"));
    anim.Hide(HashedString("cape").GetHash());
    anim.SetAnimateWhilePaused(true);
    anim.SetScale(200.0f, 150.0f);
    anim.SetLayer(5);
    anim.SetOrientation(2, 45.0f);
    anim.SetFinalOffset(-3);
    anim.SetSortOrder(2);
    anim.SetDeltaTimeMultiplier(1.5f);
    anim.SetRayTestOnBB(true);
    anim.SetAddColour(PackedColour::FromUInt32(0x80808080));
    anim.SetMultColour(PackedColour::FromUInt32(0xFF102030));
    anim.SetHue(0.25f);
    anim.SetSaturation(0.5f);
    anim.SetBrightness(2.0f);
    anim.SetDefaultEffectHandle("shaders/anim_custom.qsh");
    anim.SetHaunted(1.0f);
    anim.SetLightOverride(0.25f);
    anim.SetErosionParams(0.1f, 0.2f, 0.3f);
    anim.SetDepthBias(0.5f);
    anim.SetDepthWriteEnabled(true);
    anim.SetDepthTestEnabled(true);
    anim.SetManualBB(1.0f, 2.0f, 4.0f, 6.0f);
    input = fuzzentity::Update(figure, true);
    input.insert(input.begin(), 0);
    Seed("entityupdates", "figure-whole-on-a-client", input);
    // Drops the marks left by the setters above, so the next update has only the pause and the
    // time to report and not the whole figure again.
    anim.ClearDirty();
    anim.SetPaused(true);
    anim.SetTime(0.5f);
    input = fuzzentity::Update(figure, false);
    input.insert(input.begin(), 2);
    Seed("entityupdates", "figure-change-on-a-client-after-a-whole", input);
    side.Remove(figure);

    // A body with every row of the Physics channel and a shape, following a leader's symbol: the
    // Follower's tail of the Transform channel.
    Entity* leader = side.Make();
    Entity* body = side.Make();
    PhysicsComponent& physics = *body->GetComponent<PhysicsComponent>();
    physics.SetCollides(false);
    physics.SetTempMass0(true);
    physics.SetCollisionMask(0x21);
    physics.SetCollisionGroup(2);
    physics.SetMass(3.0f);
    physics.SetFriction(0.5f);
    physics.SetRestitution(0.25f);
    physics.SetShape(PhysicsComponent::kCapsule, 0.5f, 2.0f);
    // Refers to the leader by its identifier, so the leader has to be made before this call.
    body->GetComponent<FollowerComponent>()->FollowSymbol(leader->GetGUID(), HashedString("hat"),
                                                          Vector3(0, 1, 0), true, false);
    input = fuzzentity::Update(body, true);
    input.insert(input.begin(), 0);
    Seed("entityupdates", "body-whole-on-a-client", input);
    // As with the figure, the rows already written are forgotten first; the activity and the
    // friction are what the next update is about.
    physics.ClearDirty();
    physics.SetActive(false);
    physics.SetFriction(0.75f);
    input = fuzzentity::Update(body, false);
    input.insert(input.begin(), 2);
    Seed("entityupdates", "body-change-on-a-client-after-a-whole", input);
    // The follower goes before its leader, so it is never left following an entity that has been
    // removed.
    side.Remove(body);
    side.Remove(leader);
}

// Fonts, atlases and the text layout.
void TextSeeds() {
    const auto bytes = [](const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); };
    // The characters are numbered in both decimal and hexadecimal, and some leave out their
    // position or offsets. The first half of the kerning pair, 300, is not among the characters
    // listed.
    const std::string font =
        "<font><info outline=\"0\"/><common lineHeight=\"20\" base=\"16\" scaleW=\"64\" scaleH=\"64\" "
        "packed=\"1\"/><pages><page id=\"0\" file=\"font.tex\"/></pages><chars count=\"3\">"
        "<char id=\"65\" x=\"0\" y=\"0\" width=\"8\" height=\"10\" xoffset=\"1\" yoffset=\"4\" xadvance=\"10\" "
        "chnl=\"4\"/><char id=\"0x20\" xadvance=\"5\"/><char id=\"63\" width=\"8\" height=\"10\" xadvance=\"10\"/>"
        "<char id=\"127\" width=\"1\" height=\"1\" xadvance=\"1\"/></chars>"
        "<kernings><kerning first=\"300\" second=\"65\" amount=\"-2\"/></kernings></font>";
    // The members come first in the form TakeZipMembers reads, then the text with a one-byte
    // length, so the text may have at most 255 bytes.
    const auto archive = [&](const std::vector<FuzzZipMember>& members, const std::string& text) {
        FuzzOutput out;
        PutZipMembers(out, members);
        out.PutText(text);
        return out.Bytes();
    };
    Seed("bitmapfont", "packed", archive({{"font.fnt", bytes(font)}}, "AA A|FF0000FFA||\tA\nA"));
    Seed("bitmapfont", "with-texture",
         archive({{"font.fnt", bytes(font)}, {"font.tex", animarchive::EncodeRgbaTexture(4, 4, 0xFFFFFFFFu)}}, "A"));
    Regression("bitmapfont", "no-description", archive({{"font.tex", bytes("QTEX")}}, "A"));

    FuzzOutput atlas;
    atlas.Put(uint8_t{2});
    // The names are out of order, and a appears twice, the second time with no coordinates. That
    // makes two different names from three elements.
    const std::string atlasText =
        "<Atlas><Texture filename=\"ui.tex\"/><Elements><Element name=\"b\" u1=\"0.5\" v1=\"0\" u2=\"1\" "
        "v2=\"0.5\"/><Element name=\"a\" u1=\"0\" v1=\"0\" u2=\"0.5\" v2=\"0.5\"/><Element name=\"a\"/>"
        "</Elements></Atlas>";
    atlas.PutBytes(reinterpret_cast<const uint8_t*>(atlasText.data()), atlasText.size());
    Seed("atlas", "two-names", atlas.Bytes());

    // Four 16-bit numbers and five single bytes come before the text, 13 bytes in all. Only the
    // width and three of the choices vary here; the rest are fixed.
    const auto layout = [](uint16_t width, uint8_t wrap, uint8_t whitespace, uint8_t align, const std::string& text) {
        FuzzOutput out;
        out.Put(uint16_t{20}).Put(uint16_t{100}).Put(width).Put(uint16_t{200});
        out.Put(wrap).Put(whitespace).Put(align).Put(uint8_t{1}).Put(uint8_t{3});
        out.PutBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
        return out.Bytes();
    };
    Seed("textlayout", "words", layout(60, 1, 0, 0, "AV was here\r\nand\n\nthere|N after"));
    // Ends one stretch with a lone lead byte, \xC3. The literal is split after it, since the
    // letter a that follows is a hex digit and would join the escape.
    Seed("textlayout", "utf8", layout(100, 1, 1, 2, "caf\xC3\xA9 \xE2\x82\xAC \xC3" "a \xF0\x9F\x98\x80\tz\v|,"));
    // Five thousand letters without a blank in a width of 30: there is no space at which a line
    // could be broken.
    Regression("textlayout", "long-word", layout(30, 2, 0, 1, std::string(5000, 'w')));
}

void FileFormatSeeds() {
    using namespace animarchive;
    // Turns the archive's members into the shared member form. The reader of that form takes the
    // count modulo 9, so an archive with more than 8 members would be read back with too few.
    const auto archive = [](const std::vector<Member>& members) {
        std::vector<FuzzZipMember> zip;
        for (const Member& m : members) zip.push_back({m.name, m.bytes});
        FuzzOutput out;
        PutZipMembers(out, zip);
        return out.Bytes();
    };
    Seed("animarchive", "sample", archive(ArchiveMembers(SampleArchive())));
    Seed("animarchive", "version-1-and-3", archive(ArchiveMembers(SampleArchive(1, 3, 2))));
    // The corruption's name becomes the file name. The entry that stands for no corruption is left
    // out, since it would put a valid archive among the inputs to be refused.
    for (const auto& [name, corruption] : CorruptionNames())
        if (corruption != Corruption::kNone)
            Regression("animarchive", name, archive(ArchiveMembers(SampleArchive(), corruption)));

    Seed("textureheader", "rgba-three-levels", EncodeRgbaTexture(8, 8, 0xFF0000FF, 3));
    // The three levels are 8, 4 and 2 pixels wide, so 64 + 16 + 4 = 84 pixels of four bytes, 336
    // in all. One byte less leaves the first two levels whole and the last one short.
    std::vector<uint8_t> cutTexture = EncodeRgbaTexture(8, 8, 0xFF0000FF, 3);
    cutTexture.resize(cutTexture.size() - 1);
    Regression("textureheader", "last-level-one-byte-short", cutTexture);

    ControlMapping mapping;
    ByteSink sink(64 * 1024);
    BinaryWriter writer(&sink);
    mapping.Save(writer);
    // Takes the bytes up to the writer's position and not the sink's full 64 KiB, most of which
    // would otherwise be filler.
    Seed("controlmapping", "default", std::vector<uint8_t>(sink.GetData(), sink.GetData() + writer.GetPosition()));

    const std::string sep = "\xBA";
    // The first entry has all its fields filled in and the second just a numeric id, which gives
    // the list's long and short line in one file.
    std::vector<cPermissionListEntry> banned(2);
    banned[0].mUserId = "QU_banned";
    banned[0].mNetID.SetSteamID(76561198000000001ull);
    banned[0].mTimestamp = "1700000000";
    banned[0].mCharacter = "hero";
    banned[0].mServerName = "Camp";
    banned[0].mServerDescription = "Cosy";
    banned[1].mNetID.SetSteamID(76561198000000002ull);
    Seed("permissionlist", "entries-of-both-forms", permissionlist::FormatPermissionList(banned));
    Seed("permissionlist", "whitelist", permissionlist::FormatUserIdList({"QU_friend", "OU_2"}));
    // Mixes Windows and Unix line ends with an empty line in between, as a list edited by hand may
    // have.
    Regression("permissionlist", "crlf-and-empty-lines", "QU_a" + sep + "76561198000000001\r\n\r\nOU_b\r\n");
    Regression("permissionlist", "net-id-of-nobody", std::string("QUQU\nban\xBAhero\xBA\n\xBAQ19\n0"));
    Regression("permissionlist", "separators-only", sep + sep + "\n" + sep + "QU_x\n76561198000000004 note\n");

    TileGrid grid(5, 3);
    for (int i = 0; i < 15; ++i) grid.Tiles()[i] = static_cast<Tile>(i * 3);
    FuzzOutput tiles;
    // The sizes are stored less one: 4 and 2 stand for the grid of 5 by 3. That way a zero byte
    // can't ask for a grid with no width.
    tiles.Put(uint8_t{4}).Put(uint8_t{2}).PutBytes(grid.GetStringEncode());
    Seed("tilegrid", "five-by-three", tiles.Bytes());
    FuzzOutput small;
    // Gives the 15 tiles of the same text to a grid of 2 by 2, which has room for 4.
    small.Put(uint8_t{1}).Put(uint8_t{1}).PutBytes(grid.GetStringEncode());
    Regression("tilegrid", "longer-than-the-grid", small.Bytes());
}

// Event projects, and Ogg Vorbis files made from the tests' tones.
void SoundSeeds() {
    Seed("soundproject", "sample", std::string(R"({"project": "gloamreach", "categories": {"set_music": {}, "set_sfx": {"volume": 0.5}},
  "events": {"creatures/howl": {"category": "set_sfx", "sources": ["a.ogg", "b.ogg"], "volume": 0.8, "loop": true,
             "fadeout": 0.5, "3d": {"min": 2, "max": 40},
             "parameters": {"speed": {"min": 0, "max": 2, "default": 1, "volume": [0.5, 1], "pitch": [1, 2]}}},
             "music/theme": {"category": "set_music", "sources": ["theme.ogg"]}},
  "reverb": {"cave": {"room": -1000, "roomHF": -600, "decayTime": 2.9, "reflections": -600, "reverb": 200}}})"));
    Seed("soundproject", "empty", std::string(R"({"project": "p"})"));
    Regression("soundproject", "climbing-source",
               std::string(R"({"project": "p", "categories": {"c": {}}, "events": {"e": {"category": "c", "sources": ["../../x.ogg"]}}})"));
    // Many JSON readers keep the last of two equal keys without a word, so the reader has to ask
    // for duplicates to be refused.
    Regression("soundproject", "duplicate-key", std::string(R"({"project": "p", "project": "q"})"));
    // The brackets match, so the depth is what a parser has to guard against here and not a
    // missing end.
    Regression("soundproject", "deep", std::string(4000, '[') + std::string(4000, ']'));
    // The value is past the largest double, about 1.8e308, so it can't be held as a finite number.
    Regression("soundproject", "huge-number",
               std::string(R"({"project": "p", "categories": {"c": {"volume": 1e400}}})"));

    const std::string mono = tones::EncodeToneOgg({440.0f, 0.1f, 1, 0.5f, 22050});
    const std::string stereo = tones::EncodeToneOgg({1000.0f, 0.1f, 2, 0.5f, 22050});
    Seed("vorbisfile", "mono", mono);
    Seed("vorbisfile", "stereo", stereo);
    Regression("vorbisfile", "truncated", stereo.substr(0, stereo.size() / 2));
    Regression("vorbisfile", "headers-only", stereo.substr(0, stereo.size() - 200));
    std::string damaged = stereo;
    // The damage starts in the middle, so the beginning of the file, with its headers, reads as
    // before. XOR with a value other than zero changes each byte it touches.
    for (size_t i = damaged.size() / 2; i < damaged.size(); i += 5) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    Regression("vorbisfile", "damaged-audio", damaged);
    Regression("vorbisfile", "not-ogg", std::string("OggS, or so it says"));
}

// Small movies as the movie writer makes them, and the damage a mod's file may carry.
void MovieSeeds() {
    movies::MovieSpec spec;
    // Theora codes its pictures in blocks of 16 by 16 pixels, so this is the smallest frame that
    // fills a block.
    spec.width = spec.height = 16;
    spec.frames = 3;
    const std::vector<uint8_t> movie = movies::WriteMovie(spec);
    // One spec is reused, so the order of the changes counts. The movie with both tracks is
    // already made, then the sound is switched off for the second seed and has to be switched on
    // again when the pictures go.
    spec.audio = false;
    Seed("theoramovie", "with-sound", movie);
    Seed("theoramovie", "pictures-only", movies::WriteMovie(spec));
    spec.video = false;
    spec.audio = true;
    Seed("theoramovie", "sound-only", movies::WriteMovie(spec));
    Regression("theoramovie", "truncated", std::vector<uint8_t>(movie.begin(), movie.begin() + movie.size() / 2));
    std::vector<uint8_t> damaged = movie;
    // The first third is left alone, so the damage is met after the reader has got through the
    // start of the file. It touches one byte in seven.
    for (size_t i = damaged.size() / 3; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
    Regression("theoramovie", "damaged", damaged);
}

// Effect files as the writer makes them, and the damage a mod's file may carry.
void QshSeeds() {
    using namespace animarchive;
    EffectSpec full = ColourEffectSpec();
    // Three elements of four floats have room for 12 default values. Six are given, which is
    // allowed; the regression below gives 13, one more than fits.
    full.parameters.push_back({"tints", "tint_colours", kEffectFloat4, 3, {1, 2, 3, 4, 5, 6}});
    full.parameters.push_back({"SAMPLER", "", kEffectSampler2D, 8, {}});
    // These are indexes into the parameter table, which has three entries at this point, so 0 to 2
    // are valid and the 3 that is added below is the first one past its end.
    full.pixelParameters = {1, 2, 0};
    Seed("qsh", "colour", EncodeEffect(ColourEffectSpec()));
    Seed("qsh", "anim", EncodeAnimEffect("anim"));
    Seed("qsh", "defaults-and-samplers", EncodeEffect(full));
    EffectSpec nine = full;
    // The seed has a sampler array of 8; one more is what the reader has to refuse.
    nine.parameters[2].arraySize = 9;
    Regression("qsh", "nine-samplers", EncodeEffect(nine));
    EffectSpec crowded = full;
    crowded.parameters[1].defaults.assign(13, 0.5f);
    Regression("qsh", "more-defaults-than-elements", EncodeEffect(crowded));
    EffectSpec stray = full;
    stray.pixelParameters.push_back(3);
    Regression("qsh", "index-past-the-table", EncodeEffect(stray));
    std::vector<uint8_t> huge = EncodeEffect(full);
    // The file starts with the name, a four-byte length and the characters, so the parameter count
    // comes right after it. The new count can't be met by the bytes that follow.
    StoreLittle32(huge.data() + 4 + full.name.size(), 0x7FFFFFFFu);
    Regression("qsh", "parameter-count-past-the-bytes", huge);
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument is accepted, so a call without a folder stops here before anything is
    // written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <fuzz folder>\n");
        return 2;
    }
    // Made absolute before the first file is written, so the output folder stays the same even if
    // the working directory changes later.
    gRoot = std::filesystem::absolute(argv[1]);
    CompressedSeeds();
    BitStreamSeeds();
    NetIdSeeds();
    BinaryReaderSeeds();
    ZipSeeds();
    ModUnzipSeeds();
    IniSeeds();
    ManifestSeeds();
    XmlSeeds();
    Utf8Seeds();
    TransportSeeds();
    RPCValueSeeds();
    ListingSeeds();
    RecordSeeds();
    ValueSerializerSeeds();
    EntitySeeds();
    FileFormatSeeds();
    SoundSeeds();
    MovieSeeds();
    QshSeeds();
    TextSeeds();
    return 0;
}
