// This file instantiates the narrow SimpleIni document for the whole program, so the build needs
// neither the packaged library nor the ICU it brings.
#define SI_IMPLEMENTATION
#include "systemlib/inifile.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstring>
#include <vector>

#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "systemlib/zippedfolder.h"

template class CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>>;

namespace {
std::atomic<IniFileSet*> sIniFileSet{nullptr};

constexpr const char* kUtf8Signature = "\xEF\xBB\xBF";

// What the reader trims around names and values.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool HasLineBreak(const char* text) { return std::strpbrk(text, "\r\n") != nullptr; }
bool HasOuterBlank(const char* text) { return *text && (IsBlank(text[0]) || IsBlank(text[std::strlen(text) - 1])); }

// Why the file form cannot carry the entry back, or null when it can. A null key or value sets
// no key or no value.
const char* RoundTripFault(const char* section, const char* key, const char* value, const char* comment) {
    if (section && (HasLineBreak(section) || HasOuterBlank(section) || std::strchr(section, ']')))
        return "a section name cannot hold ']' or a line break, or begin or end with a blank";
    if (key && (!*key || HasLineBreak(key) || HasOuterBlank(key) || std::strchr(key, '=') || *key == ';' ||
                *key == '#' || *key == '['))
        return "a key cannot be empty, hold '=' or a line break, begin with ';', '#' or '[', or begin or end with a "
               "blank";
    if (value && (HasLineBreak(value) || HasOuterBlank(value)))
        return "a value cannot hold a line break or begin or end with a blank";
    if (comment) {
        // Every line of a comment must read as a comment.
        for (const char* line = comment; *line;) {
            const char* text = line + std::strspn(line, " \t");
            if (*text && *text != '\r' && *text != '\n' && *text != ';' && *text != '#')
                return "every line of a comment must begin with ';' or '#'";
            line = text + std::strcspn(text, "\r\n");
            line += std::strspn(line, "\r\n");
        }
    }
    return nullptr;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// The library's reader means to skip a section header that lacks its ']', but keeps its start as
// the name of the section that follows, with the text of the lines after it: saved, that name
// spreads over several lines and moves keys between sections. Such a header is cut here exactly
// as far as the reader looks for the ']' (from the '[' over blanks and line breaks, then to the
// line's end), so the reader sees nothing of it. The reader stops at the first zero byte.
std::string WithoutBrokenHeaders(const char* data, size_t size) {
    const size_t end = static_cast<size_t>(std::find(data, data + size, '\0') - data);
    std::string text;
    text.reserve(end);
    size_t at = 0;
    // The reader passes over a UTF-8 signature before it reads the first line.
    if (end >= 3 && std::memcmp(data, kUtf8Signature, 3) == 0) {
        text.append(data, 3);
        at = 3;
    }
    while (at < end) {
        // The first character of a line that is not a blank decides what the line is.
        size_t first = at;
        while (first < end && IsBlank(data[first])) ++first;
        size_t lineEnd = first;
        if (first < end && data[first] == '[') {
            size_t name = first + 1;
            while (name < end && IsBlank(data[name])) ++name;
            size_t close = name;
            while (close < end && data[close] != ']' && !IsLineEnd(data[close])) ++close;
            if (close == end || data[close] != ']') {
                text.append(data + at, first - at);
                at = close;
                continue;
            }
            lineEnd = close;
        }
        while (lineEnd < end && !IsLineEnd(data[lineEnd])) ++lineEnd;
        text.append(data + at, lineEnd - at);
        at = lineEnd;
    }
    return text;
}

}  // namespace

IniFileSet* GetIniFileSet() { return sIniFileSet.load(); }
void SetIniFileSet(IniFileSet* set) { sIniFileSet.store(set); }

IniFile::IniFile() : CSimpleIniA(false, false, false) {}

SI_Error IniFile::SaveText(std::string& text) const {
    // The reader passes over a signature at the start: a document read with one is written with
    // one, and so is a text that begins like one (a first key whose name does), which keeps it.
    text.clear();
    const SI_Error result = CSimpleIniA::Save(text, IsUnicode());
    if (result >= 0 && !IsUnicode() && text.compare(0, 3, kUtf8Signature) == 0) text.insert(0, kUtf8Signature);
    return result;
}

SI_Error IniFile::LoadData(const char* data, size_t size) {
    const std::string text = WithoutBrokenHeaders(data, size);
    return CSimpleIniA::LoadData(text.data(), text.size());
}

bool IniFile::Refuses(const char* section, const char* key, const char* value, const char* comment) const {
    const char* fault = RoundTripFault(section, key, value, comment);
    if (!fault) return false;
    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[WARNING] Ini setting [%s] %s not set in %s: %s",
        section ? section : "", key ? key : "", mPath.c_str(), fault);
    return true;
}

SI_Error IniFile::SetValue(const char* section, const char* key, const char* value, const char* comment,
                           bool forceReplace) {
    if (Refuses(section, key, value, comment)) return SI_FAIL;
    return CSimpleIniA::SetValue(section, key, value, comment, forceReplace);
}

SI_Error IniFile::SetLongValue(const char* section, const char* key, long value, const char* comment, bool useHex,
                               bool forceReplace) {
    if (Refuses(section, key, nullptr, comment)) return SI_FAIL;
    return CSimpleIniA::SetLongValue(section, key, value, comment, useHex, forceReplace);
}

SI_Error IniFile::SetDoubleValue(const char* section, const char* key, double value, const char* comment,
                                 bool forceReplace) {
    if (!section || !key) return SI_FAIL;
    // The library's own form ("%f"), written into a buffer that holds the largest double (the
    // library's 64-byte one overflows above about 1e55). Its reader takes at most 63 characters:
    // longer numbers are written in exponent form, which reads back exactly.
    char text[DBL_MAX_10_EXP + 32];
    if (std::snprintf(text, sizeof text, "%f", value) > 63) std::snprintf(text, sizeof text, "%.17g", value);
    return SetValue(section, key, text, comment, forceReplace);
}

SI_Error IniFile::SetBoolValue(const char* section, const char* key, bool value, const char* comment,
                               bool forceReplace) {
    if (Refuses(section, key, nullptr, comment)) return SI_FAIL;
    return CSimpleIniA::SetBoolValue(section, key, value, comment, forceReplace);
}

bool IniFile::Load(const std::string& path) {
    mPath = path;
    mUnreadable = false;
    if (IsPathInZippedFolder(path)) {
        std::string archivePath, entryPath;
        SplitZippedFolderPath(path, archivePath, entryPath);
        zip_t* archive = OpenZippedFolder(archivePath);
        if (!archive) {
            mUnreadable = true;
            return false;
        }
        std::vector<uint8_t> data;
        bool present = ZipHasEntry(archive, entryPath);
        bool read = present && ReadZipEntry(archive, entryPath, data);
        ReleaseZipArchive(archive);
        if (!read) {
            mUnreadable = present;
            return false;
        }
        if (LoadData(reinterpret_cast<const char*>(data.data()), data.size()) < 0) {
            mUnreadable = true;
            return false;
        }
        return true;
    }
    FILE* file = nullptr;
    int error = FileUtil::OpenFileWithError(file, path, "rb");
    if (error != 0) {
        mUnreadable = error != ENOENT && error != ENOTDIR;
        return false;
    }
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, got);
    const bool read = std::ferror(file) == 0;
    std::fclose(file);
    if (!read || LoadData(text) < 0) {
        mUnreadable = true;
        return false;
    }
    return true;
}

bool IniFile::Save(const std::string& path) {
    if (mUnreadable) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "[WARNING] Not saving %s: %s could not be read", path.c_str(),
            mPath.c_str());
        return false;
    }
    std::string text;
    if (SaveText(text) < 0) return false;
    if (IsPathInZippedFolder(path)) return WriteZippedFolderFile(path, text.data(), text.size());
    return FileUtil::WriteWholeFile(path, text.data(), text.size());
}

IniFile* IniRegistry::GetIni(const char* name) const {
    if (!name) return nullptr;
    auto it = mDocuments.find(name);
    return it == mDocuments.end() ? nullptr : it->second.get();
}

bool IniRegistry::Load(const char* name, const char* path) {
    if (!name || !path) return false;
    auto document = std::make_unique<IniFile>();
    bool loaded = document->Load(path);
    mDocuments[name] = std::move(document);
    return loaded;
}

bool IniRegistry::Drop(const char* name) {
    if (!name) return false;
    return mDocuments.erase(name) > 0;
}

void IniRegistry::Clear() { mDocuments.clear(); }

IniFileSet::~IniFileSet() {
    IniFileSet* self = this;
    sIniFileSet.compare_exchange_strong(self, nullptr);
}

std::string IniFileSet::ClientPath() { return PersistentStorage::GetUserStoragePath() + "client.ini"; }
std::string IniFileSet::AgreementsPath() { return PersistentStorage::GetAgreementsFolder() + "agreements.ini"; }
std::string IniFileSet::ClusterPath() { return PersistentStorage::GetClusterFolder() + "cluster.ini"; }
std::string IniFileSet::ServerPath() { return PersistentStorage::GetShardFolder() + "server.ini"; }

bool IniFileSet::LoadAll() {
    if (IsDedicatedServer()) {
        // The server has no client document: what the client keeps there comes from the cluster's.
        LoadClusterIni();
        LoadServerIni();
        mRegistry.Load(kAgreements, AgreementsPath().c_str());
        return mRegistry.Load(kLocal, kLocalPath);
    }
    mRegistry.Load(kClient, ClientPath().c_str());
    mRegistry.Load(kAgreements, AgreementsPath().c_str());
    return mRegistry.Load(kLocal, kLocalPath);
}

void IniFileSet::LoadClusterIni() { mRegistry.Load(kCluster, ClusterPath().c_str()); }

void IniFileSet::LoadServerIni() { mRegistry.Load(kServer, ServerPath().c_str()); }

IniFile* IniFileSet::LoadTemp(const std::string& path) {
    mRegistry.Load(kTemp, path.c_str());
    return mRegistry.GetIni(kTemp);
}

bool IniFileSet::DropTemp() { return mRegistry.Drop(kTemp); }

bool IniFileSet::SaveTempAs(const std::string& path) {
    IniFile* temp = mRegistry.GetIni(kTemp);
    if (!temp) return false;
    bool saved = temp->Save(path);
    mRegistry.Drop(kTemp);
    return saved;
}

bool IniFileSet::SaveNamed(const char* name, const std::string& path) {
    IniFile* document = mRegistry.GetIni(name);
    return !document || document->Save(path);
}

bool IniFileSet::SaveClient() { return SaveNamed(kClient, ClientPath()); }
bool IniFileSet::SaveCluster() { return SaveNamed(kCluster, ClusterPath()); }
bool IniFileSet::SaveServer() { return SaveNamed(kServer, ServerPath()); }

bool IniFileSet::SaveAgreements() {
    IniFile* document = mRegistry.GetIni(kAgreements);
    return document && document->Save(AgreementsPath());
}

bool IniFileSet::SaveAll() {
    // The server never writes the cluster's settings it loaded: its in-memory changes (start-up
    // defaults, cloud-server overrides) stay in memory.
    if (IsDedicatedServer()) {
        bool ok = SaveServer();
        if (GetAgreementsIni()) ok = SaveAgreements() && ok;
        return ok;
    }
    bool ok = SaveClient();
    ok = SaveCluster() && ok;
    ok = SaveServer() && ok;
    if (GetAgreementsIni()) ok = SaveAgreements() && ok;
    return ok;
}
