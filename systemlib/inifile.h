#pragma once
// The engine's settings documents: the client's own settings, the agreements the user accepted,
// the local settings beside the program, the hosted cluster's and world's settings, and one
// scratch document. IniFileSet keeps them by name, loads them from their files and saves them
// back; callers read and change values with SimpleIni's value operations (GetValue, SetValue,
// Delete...) on the document they get.
//
// Documents are narrow-character SimpleIni documents with UTF-8 mode, multiple keys per name and
// multi-line values all off: section and key names match without regard to letter case, a key
// repeated in a section keeps its last value, and a value ends at its line end. They are read and
// written on disk directly or inside a zipped save folder, never through the mounted file systems.
//
// Every name and value set is one the file form carries back unchanged: the setters refuse (SI_FAIL
// and a log line) a section or key that would read back as something else, and a value with a
// line break or a leading or trailing blank, so no value can add sections or keys to the file.
//
// A document whose file exists but could not be read is never saved: the save would replace the
// user's settings with an empty document. Saves replace files only once they are complete.
#include <map>
#include <memory>
#include <string>

// No wide-character conversion: the documents are narrow text, and the converter SimpleIni would
// pick otherwise needs a library the build does not link.
#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#include <SimpleIni.h>

// Instantiated once, in inifile.cpp.
extern template class CSimpleIniTempl<char, SI_NoCase<char>, SI_ConvertA<char>>;

class IniFile : public CSimpleIniA {
public:
    IniFile();

    // Loads the file (or the zipped-folder entry); false when it is missing or unreadable. A
    // missing file leaves an empty document that may be saved; an unreadable one may not.
    bool Load(const std::string& path);
    // Writes the document to the path; false when it failed or the document may not be saved.
    bool Save(const std::string& path);

    // SimpleIni's loads from memory, without the section headers that lack their ']' (the
    // library would garble the next section's name with them).
    SI_Error LoadData(const char* data, size_t size);
    SI_Error LoadData(const std::string& text) { return LoadData(text.data(), text.size()); }
    // The file form Save writes.
    SI_Error SaveText(std::string& text) const;

    // SimpleIni's setters, refusing what would not read back as set (see the top of this file).
    SI_Error SetValue(const char* section, const char* key, const char* value, const char* comment = nullptr,
                      bool forceReplace = false);
    SI_Error SetLongValue(const char* section, const char* key, long value, const char* comment = nullptr,
                          bool useHex = false, bool forceReplace = false);
    SI_Error SetDoubleValue(const char* section, const char* key, double value, const char* comment = nullptr,
                            bool forceReplace = false);
    SI_Error SetBoolValue(const char* section, const char* key, bool value, const char* comment = nullptr,
                          bool forceReplace = false);

    const std::string& GetPath() const { return mPath; }
    bool IsUnreadable() const { return mUnreadable; }

private:
    // Logs and answers true when the entry would not read back as set.
    bool Refuses(const char* section, const char* key, const char* value, const char* comment) const;

    std::string mPath;
    bool mUnreadable = false;
};

class IniRegistry {
public:
    IniFile* GetIni(const char* name) const;
    // A new document loaded from path takes the name's place, also when the load failed (an empty
    // document is then registered). False with nothing changed for a null name or path.
    bool Load(const char* name, const char* path);
    bool Drop(const char* name);
    void Clear();

private:
    std::map<std::string, std::unique_ptr<IniFile>> mDocuments;
};

class IniFileSet {
public:
    static constexpr const char* kClient = "client";
    static constexpr const char* kAgreements = "agreements";
    static constexpr const char* kLocal = "local";
    static constexpr const char* kCluster = "cluster";
    static constexpr const char* kServer = "server";
    static constexpr const char* kTemp = "TEMP";
    static constexpr const char* kLocalPath = "../bin/settings.ini";

    IniFileSet() = default;
    virtual ~IniFileSet();
    IniFileSet(const IniFileSet&) = delete;
    IniFileSet& operator=(const IniFileSet&) = delete;

    // Loads "client", "agreements" and "local"; the result of the last. The dedicated server loads
    // "cluster", "server", "agreements" and "local" instead.
    bool LoadAll();
    void LoadClusterIni();
    void LoadServerIni();
    IniFile* LoadTemp(const std::string& path);
    bool DropTemp();
    // Saves "TEMP" to the path and drops it; false when there is none.
    bool SaveTempAs(const std::string& path);

    // Each saves its document to the folder current now; true when it is not registered.
    bool SaveClient();
    bool SaveCluster();
    bool SaveServer();
    // False when "agreements" is not registered.
    bool SaveAgreements();
    // Client, cluster, server and agreements: true only when every registered one was saved. The
    // dedicated server saves only server and agreements.
    bool SaveAll();

    IniFile* GetClientIni() const { return mRegistry.GetIni(kClient); }
    IniFile* GetAgreementsIni() const { return mRegistry.GetIni(kAgreements); }
    IniFile* GetLocalIni() const { return mRegistry.GetIni(kLocal); }
    IniFile* GetClusterIni() const { return mRegistry.GetIni(kCluster); }
    IniFile* GetServerIni() const { return mRegistry.GetIni(kServer); }
    IniRegistry& GetRegistry() { return mRegistry; }

    static std::string ClientPath();
    static std::string AgreementsPath();
    static std::string ClusterPath();
    static std::string ServerPath();

private:
    bool SaveNamed(const char* name, const std::string& path);

    IniRegistry mRegistry;
};

// The application's set, null before it is made and after it is destroyed.
IniFileSet* GetIniFileSet();
void SetIniFileSet(IniFileSet* set);
