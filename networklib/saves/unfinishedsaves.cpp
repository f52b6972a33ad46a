#include "networklib/saves/unfinishedsaves.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <utility>

#include "networklib/saves/sessionsnapshots.h"
#include "networklib/saves/usersessionserializer.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "transport/bitstream.h"

namespace {

constexpr char kSaveLocationFile[] = "savelocation";
constexpr char kMetaFile[] = ".meta";
// A save location's first byte in its versioned form, and the size of each pair after it.
constexpr uint8_t kSaveLocationVersionByte = 0x81;
constexpr off_t kSaveLocationPairSize = 8;

using Form = SessionFileForm;

// The form of the session's file of that name; none for a name that is none of its files.
std::optional<Form> FormOf(const std::string& target, bool inPlayerFolder) {
    if (target.ends_with(kMetaFile)) {
        const std::string of = target.substr(0, target.size() - (sizeof kMetaFile - 1));
        if (ParseSnapshotName(of) || of == kSaveLocationFile) return Form::kText;
        return std::nullopt;
    }
    if (target == kSaveLocationFile) return Form::kSaveLocation;
    if (!ParseSnapshotName(target)) return std::nullopt;
    return inPlayerFolder ? Form::kPlayerRecord : Form::kText;
}

// Up to count bytes of the file from offset on; none when they cannot be read.
std::optional<std::vector<uint8_t>> ReadBytes(int fd, off_t offset, size_t count) {
    std::vector<uint8_t> bytes(count);
    size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes.data() + got, count - got, offset + static_cast<off_t>(got));
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

enum class Shape { kMayBeWhole, kEmpty, kCutShort };

// What the form of the open file of size bytes tells of it. One whose form does not tell (a
// player's record or a save location in its oldest form, which is text alone) may be whole.
Shape ShapeOfOpen(int fd, off_t size, Form form) {
    if (size == 0) return Shape::kEmpty;
    const auto cutIf = [](bool cut) { return cut ? Shape::kCutShort : Shape::kMayBeWhole; };
    if (form == Form::kText) {
        // The text is written with its zero byte: a write cut short does not end on one.
        const auto last = ReadBytes(fd, size - 1, 1);
        return last && last->size() == 1 ? cutIf((*last)[0] != 0) : Shape::kMayBeWhole;
    }
    if (form == Form::kSaveLocation) {
        // Whole pairs follow the version byte.
        const auto first = ReadBytes(fd, 0, 1);
        return first && first->size() == 1
                   ? cutIf((*first)[0] == kSaveLocationVersionByte && (size - 1) % kSaveLocationPairSize != 0)
                   : Shape::kMayBeWhole;
    }
    // A record in a versioned form states the length of its text, which must be there whole with
    // the byte that ends it.
    if (static_cast<uint64_t>(size) > UINT32_MAX / 8) return Shape::kMayBeWhole;
    const auto bytes = ReadBytes(fd, 0, static_cast<size_t>(size));
    if (!bytes || bytes->size() != static_cast<size_t>(size)) return Shape::kMayBeWhole;
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(
        bytes->data(), RakNet::BitStream::BytesToBits(static_cast<RakNet::BitSize_t>(bytes->size())));
    UserSessionData record;
    return cutIf(!UserSessionSerializer::Deserialize(in, record));
}

// What the file's own form tells of it; one that cannot be read may be whole.
Shape ShapeOf(const std::string& diskPath, Form form) {
    const int fd = ::open(diskPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return Shape::kMayBeWhole;
    struct stat st;
    const Shape shape =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ShapeOfOpen(fd, st.st_size, form) : Shape::kMayBeWhole;
    ::close(fd);
    return shape;
}

// Clears one leftover unless its writer lives; true when it was moved aside.
bool ClearLeftover(const std::string& root, const SessionLeftover& leftover) {
    const std::string file = leftover.folder + leftover.name;
    Shape shape = Shape::kMayBeWhole;
    const auto mayBeWhole = [&](const std::string& disk) {
        shape = ShapeOf(disk, leftover.form);
        return shape == Shape::kMayBeWhole;
    };
    const FileUtil::ClearedWriterTemp cleared = FileUtil::ClearAbandonedWriterTemp(root + file, mayBeWhole);
    if (cleared.outcome == FileUtil::ClearedWriterTemp::kRemoved) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, " - %s (an unfinished save, %s)", file.c_str(),
            shape == Shape::kEmpty ? "empty" : "cut short");
    } else if (cleared.outcome == FileUtil::ClearedWriterTemp::kMovedAside) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
            "[WARNING] Moved %s to %s%s: a save that never finished left it, and it may be whole", file.c_str(),
            leftover.folder.c_str(), cleared.aside.c_str());
        return true;
    }
    return false;
}

}  // namespace

void NoteSessionLeftovers(const std::string& folder, bool playerFolder, const std::vector<std::string>& names,
                          std::vector<SessionLeftover>& leftovers) {
    for (const std::string& name : names) {
        std::string target;
        const bool leftBehind = FileUtil::IsWriterTempName(name, target);
        if (!leftBehind && !FileUtil::IsUnfinishedCopyName(name, target)) continue;
        if (const std::optional<Form> form = FormOf(target, playerFolder))
            leftovers.push_back({folder, name, target, *form, !leftBehind});
    }
}

void ClearSessionLeftovers(const std::string& root, const std::vector<SessionLeftover>& leftovers) {
    // The files whose copies are pruned after, by folder and name, with their form.
    std::map<std::pair<std::string, std::string>, Form> copied;
    for (const SessionLeftover& leftover : leftovers) {
        if (!leftover.movedAside && !ClearLeftover(root, leftover)) continue;
        copied.emplace(std::make_pair(leftover.folder, leftover.target), leftover.form);
    }
    for (const auto& [file, form] : copied) {
        const auto& [folder, target] = file;
        const auto cut = [form = form](const std::string& disk) { return ShapeOf(disk, form) != Shape::kMayBeWhole; };
        for (const FileUtil::RemovedUnfinishedCopy& removed :
             FileUtil::PruneUnfinishedCopies(root + folder, target, FileUtil::kKeptUnfinishedCopies, cut)) {
            if (removed.why == FileUtil::RemovedUnfinishedCopy::kCutShort) {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, " - %s%s (a copy of an unfinished save, cut short)",
                    folder.c_str(), removed.name.c_str());
            } else {
                LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                    " - %s%s (an older copy of an unfinished save; the newest %zu stay)", folder.c_str(),
                    removed.name.c_str(), FileUtil::kKeptUnfinishedCopies);
            }
        }
    }
}
