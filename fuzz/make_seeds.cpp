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

#include "fuzz_input.h"
#include "mathlib/vector.h"
#include "systemlib/manifestmanager.h"
#include "transport/bitstream.h"
#include "transport/rakstring.h"
#include "util/binarystream.h"
#include "util/byteorder.h"
#include "util/compressedstring.h"
#include "util/ziputil.h"
#include "tools/tones/toneogg.h"

namespace {

std::filesystem::path gRoot;

void Put(const std::string& kind, const std::string& target, const std::string& name, const void* bytes, size_t size) {
    const std::filesystem::path folder = gRoot / kind / target;
    std::filesystem::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(size));
}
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
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

const char* kSaveText =
    "return { map = { width = 64, height = 64, tiles = \"AAECAwQF\" }, nights = 12, camp = \"den\" }";

void CompressedSeeds() {
    for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"empty", ""}, {"word", "hello world"}, {"save", kSaveText}, {"repeat", std::string(3000, 'z')}}) {
        Seed("compressed", "string-" + name, CompressString(text));
        Seed("compressed", "buffer-" + name, CompressBuffer(text.data(), text.size()));
    }
    // A header that claims more than the body could inflate to, and one whose packed length
    // passes the bytes present.
    std::vector<uint8_t> block = CompressBuffer(kSaveText, std::strlen(kSaveText));
    std::vector<uint8_t> liar = block;
    StoreLittle32(liar.data() + 8, kCompressedBlockMaxRawLength);
    Regression("compressed", "raw-length-lie", liar);
    Regression("compressed", "raw-length-lie-base64", Base64Encode(liar.data(), liar.size()));
    liar = block;
    StoreLittle32(liar.data() + 12, 0xFFFFFFFFu);
    Regression("compressed", "packed-length-lie", liar);
    const std::string text = CompressString(kSaveText);
    Regression("compressed", "truncated-base64", text.substr(0, text.size() / 2));
}

// Operation bytes of bitstream_fuzz.cpp: low 4 bits the read, high 4 bits its argument.
std::string BitStreamInput(const std::vector<uint8_t>& operations, unsigned cut, const RakNet::BitStream& stream) {
    FuzzOutput out;
    out.Put(static_cast<uint8_t>(operations.size())).PutBytes(operations.data(), operations.size());
    out.Put(static_cast<uint8_t>(cut)).PutBytes(stream.GetData(), stream.GetNumberOfBytesUsed());
    return Text(out.Bytes());
}

void BitStreamSeeds() {
    RakNet::BitStream stream;
    stream.Write(true);
    stream.Write(uint8_t{0xA5});
    stream.Write(int16_t{-2});
    stream.Write(uint32_t{123456});
    stream.Write(int64_t{-1});
    stream.Write(1.5f);
    stream.Write(RakNet::RakNetGUID(42));
    const unsigned char field[2] = {0xFF, 0x05};
    stream.WriteBits(field, 11);
    stream.WriteBitsFromIntegerRange(int32_t{7}, int32_t{-2}, int32_t{(1 << 6) - 3});
    stream.WriteAlignedBytes(field, 2);
    RakNet::RakString("player").Serialize(stream);
    const unsigned cut = (8 - stream.GetNumberOfBitsUsed() % 8) % 8;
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
    Regression("rakstring", "length-beyond-the-bytes",
               std::string("\xFF\xFF"
                           "abc",
                           5));

    // ReadBits of zero bits with no buffer, at a byte boundary, inside a byte and in an empty stream.
    RakNet::BitStream empty;
    Regression("bitstream", "read-zero-bits-into-null", BitStreamInput({0x07, 0, 0x07, 0x09, 0x07}, 0, stream));
    Regression("bitstream", "read-zero-bits-empty-stream", BitStreamInput({0x07, 0x09}, 0, empty));
}

void NetIdSeeds() {
    for (const char* text : {"", "76561197960287930", "P:psn_user", "R:rail", "X:2535405290000000", "I:ios"})
        Seed("netid", std::string("text-") + (*text ? std::string(1, text[0]) : "empty"), std::string(text));
    Regression("netid", "zero-byte-inside", std::string("P:abc\0def", 9));
    Regression("netid", "digits-then-letters", std::string("123abc"));
    Regression("netid", "overlong-number", std::string("99999999999999999999999"));
    Regression("netid", "overlong-text", "P:" + std::string(40, 'n'));
}

std::string ReaderInput(const std::vector<uint8_t>& operations, const void* data, size_t size) {
    FuzzOutput out;
    out.Put(static_cast<uint8_t>(operations.size())).PutBytes(operations.data(), operations.size());
    return Text(out.PutBytes(data, size).Bytes());
}

void BinaryReaderSeeds() {
    ByteSink sink(256);
    BinaryWriter w(&sink);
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
    Regression("binaryreader", "vector4-one-byte-short", ReaderInput({8}, floats, 15));
    Regression("binaryreader", "vector3-after-a-byte", ReaderInput({0x1B, 9, 5}, floats, 12));
    Regression("binaryreader", "vector2-one-byte-short", ReaderInput({10, 10}, floats, 7));
}

// An archive written by ZipWriter, as bytes.
std::string ArchiveBytes(const std::vector<std::pair<std::string, std::string>>& members, bool compress) {
    const std::string path =
        std::filesystem::temp_directory_path() / ("glr_seed_" + std::to_string(::getpid()) + ".zip");
    ZipWriter writer;
    if (!writer.Open(path)) return std::string();
    for (const auto& [name, content] : members)
        writer.AddBuffer(content.data(), name, static_cast<uint32_t>(content.size()), compress);
    writer.Close();
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// Changes the declared uncompressed size of every member in the local and central headers.
std::string WithDeclaredSize(std::string bytes, uint32_t size) {
    for (size_t at = 0; at + 46 <= bytes.size(); ++at) {
        auto* p = reinterpret_cast<uint8_t*>(bytes.data()) + at;
        if (bytes.compare(at, 4, "PK\x03\x04", 4) == 0) StoreLittle32(p + 22, size);
        if (bytes.compare(at, 4, "PK\x01\x02", 4) == 0) StoreLittle32(p + 24, size);
    }
    return bytes;
}

void ZipSeeds() {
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
        Regression(target, "declared-size-short", WithDeclaredSize(stored, 3));
        std::string damaged = deflated;
        // A bit of the deflated script changes: its checksum no longer holds.
        damaged[damaged.find("images/empty.tex") - 30 - 5] ^= 0x40;
        Regression(target, "damaged-member", damaged);
    }
}

// Mod archives as a workshop item carries them: files to write, and names a mod may not carry.
void ModUnzipSeeds() {
    const std::vector<std::pair<std::string, std::string>> members = {
        {"scripts/", ""},          {"scripts/main.lua", kSaveText}, {"images/.DS_Store", "finder"},
        {"anim/fx.zip", "nested"}, {"README.docx", "doc"},          {"tools/run.bat", "@echo off"},
        {"empty.txt", ""},         {"modinfo.lua", "name = \"mymod\""}};
    Seed("modunzip", "deflated", ArchiveBytes(members, true));
    Seed("modunzip", "stored", ArchiveBytes(members, false));
    Regression("modunzip", "declared-size-huge", WithDeclaredSize(ArchiveBytes(members, true), 0xFFFFFFFFu));
    Regression("modunzip", "name-longer-than-the-buffer",
               ArchiveBytes({{"scripts/" + std::string(300, 'a') + ".lua.exe", "x"}}, true));
    Regression("modunzip", "climbing-names",
               ArchiveBytes({{"..\\..\\escape.lua", "x"}, {"a/../../escape.lua", "x"}, {"/tmp/abs.lua", "x"}}, true));
}

std::string IniInput(const std::string& section, const std::string& key, const std::string& value,
                     const std::string& document) {
    FuzzOutput out;
    return Text(out.PutText(section).PutText(key).PutText(value).PutBytes(document).Bytes());
}

void IniSeeds() {
    const std::string client =
        "[MISC]\nnetbook_mode = false\nintro_movie = true\n\n[GRAPHICS]\nfullscreen = true\nscreen_width = 1280\n";
    Seed("ini", "client", IniInput("MISC", "name", "Hero", client));
    Seed("ini", "top-level", IniInput("", "top", "value", "top = 1\n; comment\n[A]\nb=c\r\n# other\n"));
    // Values and names that came back as other sections and keys, or not at all.
    Regression("ini", "value-with-line-breaks", IniInput("MISC", "name", "x\n[EVIL]\nowned = yes", client));
    Regression("ini", "value-with-carriage-return", IniInput("MISC", "name", "x\rowned = yes", client));
    Regression("ini", "value-with-blanks", IniInput("MISC", "name", "  padded  ", client));
    Regression("ini", "key-with-equals", IniInput("MISC", "a=b", "v", client));
    Regression("ini", "key-starting-with-semicolon", IniInput("MISC", ";k", "v", client));
    Regression("ini", "section-with-bracket", IniInput("MI]SC", "k", "v", client));
    // Found by fuzzing: a header without its ']' became part of the next section's name.
    Regression("ini", "header-without-bracket",
               IniInput("MISC", ";k", "v", "[MISC\n\xA5\xB4RAPHICS]\nfullscreen = true\nscreen_width = 1280\n"));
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
    StoreLittle32(lie.data() + 8, 5);
    Regression("manifest", "count-beyond-the-hashes", lie);
    std::vector<uint8_t> twice = ManifestManager::EncodeManifest({"a.lua", "A.LUA"});
    Regression("manifest", "duplicate-hashes", twice);
}

void XmlSeeds() {
    Seed("xml", "atlas",
         std::string("<?xml version=\"1.0\"?>\n<Atlas><Texture filename=\"ui.tex\"/><Elements>"
                     "<Element name=\"button.tex\" u1=\"0.0\" u2=\"0.5\" v1=\"0.25\" v2=\"1\"/></Elements></Atlas>\n"));
    Seed("xml", "font",
         std::string("<font><info face=\"belisaire\" size=\"32\"/><common lineHeight=\"40\" pages=\"0x1\"/>"
                     "<chars count=\"1\"><char id=\"65\" x=\"-1\" width=\"70000\" xadvance=\"1e3\"/></chars>"
                     "<!-- note --><![CDATA[<x>]]></font>"));
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<a>";
    Regression("xml", "nested-100000-deep", deep);
    Regression("xml", "attributes-out-of-range",
               std::string("<a big=\"99999999999\" short=\"70000\" neg=\"-1\" inf=\"1e999\" nan=\"nan\" "
                           "hexneg=\"-0x10\" huge=\"0x1FFFFFFFF\"/>"));
}

std::string Utf8Input(int32_t first, int32_t last, const std::string& text) {
    FuzzOutput out;
    return Text(out.Put(first).Put(last).PutBytes(text).Bytes());
}

void Utf8Seeds() {
    const std::string hello = "h\xC3\xA9llo w\xE2\x82\xACrld \xF0\x9F\x98\x80";
    Seed("utf8", "sub", Utf8Input(1, 3, hello));
    Seed("utf8", "sub-from-end",
         Utf8Input(-3, -1,
                   "stra\xC3\x9F"
                   "e \xC3\xA0 \xC3\x80"));
    Seed("utf8", "malformed", Utf8Input(0, -2, "\xE2\x82 \xC3 \xFF\xFE \xED\xA0\x80 ok"));
    Seed("utf8", "json", Utf8Input(0, 5, "{\"cpu\": {\"cores\": 8, \"name\": \"x\"}, \"gpus\": [true, null, 1.5]}"));
    // utf8substr(s, 1, -2147483648) and the other ends of int.
    Regression("utf8", "last-int-min", Utf8Input(0, INT_MIN, hello));
    Regression("utf8", "first-int-min", Utf8Input(INT_MIN, -1, hello));
    Regression("utf8", "last-int-max", Utf8Input(0, INT_MAX, hello));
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
    Regression("soundproject", "duplicate-key", std::string(R"({"project": "p", "project": "q"})"));
    Regression("soundproject", "deep", std::string(4000, '[') + std::string(4000, ']'));
    Regression("soundproject", "huge-number",
               std::string(R"({"project": "p", "categories": {"c": {"volume": 1e400}}})"));

    const std::string mono = tones::EncodeToneOgg({440.0f, 0.1f, 1, 0.5f, 22050});
    const std::string stereo = tones::EncodeToneOgg({1000.0f, 0.1f, 2, 0.5f, 22050});
    Seed("vorbisfile", "mono", mono);
    Seed("vorbisfile", "stereo", stereo);
    Regression("vorbisfile", "truncated", stereo.substr(0, stereo.size() / 2));
    Regression("vorbisfile", "headers-only", stereo.substr(0, stereo.size() - 200));
    std::string damaged = stereo;
    for (size_t i = damaged.size() / 2; i < damaged.size(); i += 5) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
    Regression("vorbisfile", "damaged-audio", damaged);
    Regression("vorbisfile", "not-ogg", std::string("OggS, or so it says"));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_seeds <fuzz folder>\n");
        return 2;
    }
    gRoot = argv[1];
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
    SoundSeeds();
    return 0;
}
