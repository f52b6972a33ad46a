#pragma once
// What killed saves of a session's own files leave beside them. Each file (a world snapshot, its
// ".meta", a player's record and save location) is written into a temporary file of the file
// layer's writer, locked by it until renamed into place (FileUtil::AtomicFileWriter); a process
// killed in between leaves that file behind, held by no one.
//
// Such a leftover is told by the form of the file it was to be: a world snapshot and a ".meta" are
// text that ends with a zero byte, a player's record states the length of its text, a save
// location is a run of whole pairs. One whose form shows it cut short, or one that is empty, is
// removed; any other may be the whole of a save newer than its file (its writer may have died just
// before the rename) and is moved aside (FileUtil::kUnfinishedMark), where the copies of one file
// are kept to the newest few. Only names of our writers' own forms are ever touched.
#include <string>
#include <vector>

// The form a session's file is written in, which tells whether a leftover of it was cut short.
enum class SessionFileForm {
    kText,          // a world snapshot or a ".meta": text and its zero byte
    kPlayerRecord,  // a player's user-session record
    kSaveLocation,
};

// A leftover of a session's file, or a copy of one moved aside, in a folder under the root.
struct SessionLeftover {
    std::string folder;  // with its "/"
    std::string name;
    std::string target;  // the name of the file it was a write of
    SessionFileForm form = SessionFileForm::kText;
    bool movedAside = false;  // a copy moved aside; else what a killed write left
};

// Notes the leftovers and moved-aside copies among the names of one folder of a session (the
// session's own, or a player's; with its "/").
void NoteSessionLeftovers(const std::string& folder, bool playerFolder, const std::vector<std::string>& names,
                          std::vector<SessionLeftover>& leftovers);
// Clears the noted files under the root (a plain folder): a leftover still held by its writer
// stays; one that is empty or cut short is removed, any other moved aside; then of the copies of
// each file, the cut ones are removed and of the rest the newest FileUtil::kKeptUnfinishedCopies
// stay. Each removal and move is logged.
void ClearSessionLeftovers(const std::string& root, const std::vector<SessionLeftover>& leftovers);
