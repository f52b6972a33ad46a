#include "platform/store/storageuser.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <vector>

#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/processflavour.h"
#include "systemlib/securerandom.h"

namespace {

constexpr uint64_t kIndividualAccount = 0x0110000100000000ull;

bool IsIndividualAccount(uint64_t id) { return (id >> 32) == (kIndividualAccount >> 32) && (id & 0xFFFFFFFFu) != 0; }

uint64_t ReadId(const std::string& path) {
    std::vector<uint8_t> bytes;
    if (!FileUtil::ReadWholeFile(path, bytes, 64)) return 0;
    const std::string text(bytes.begin(), bytes.end());
    char* end = nullptr;
    const uint64_t id = std::strtoull(text.c_str(), &end, 10);
    const bool whole = end != text.c_str() && (*end == '\0' || *end == '\n');
    return whole && IsIndividualAccount(id) ? id : 0;
}

}  // namespace

uint64_t LoadOrMakeStorageUserId(const std::string& storageRoot) {
    const std::string path = storageRoot + kStorageUserIdFile;
    if (const uint64_t kept = ReadId(path)) return kept;
    uint32_t account = 0;
    while (account == 0)
        if (!SecureRandomBytes(&account, sizeof account)) return 0;
    const uint64_t id = kIndividualAccount | account;
    const std::string text = std::to_string(id) + "\n";
    FileUtil::MakeDirectoryTree(storageRoot);
    FileUtil::WriteWholeFile(path, text.data(), text.size());
    return id;
}

uint64_t GetStorageUserId() {
    if (IsDedicatedServer() || !GetPersistentStorage()) return 0;
    static std::mutex lock;
    static std::map<std::string, uint64_t> ids;
    const std::string root = PersistentStorage::GetStorageRoot();
    std::lock_guard<std::mutex> guard(lock);
    uint64_t& id = ids[root];
    if (id == 0) id = LoadOrMakeStorageUserId(root);
    return id;
}
