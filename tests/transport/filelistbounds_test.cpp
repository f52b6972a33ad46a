// The bounds of a file set as host and receiver count them: each file, and each folder its names
// make once, whoever names it first; names as deep as a set may ask and one folder deeper.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/filelist.h"
#include "transport/filelistbounds.h"

namespace {

using RakNet::FileList;
using RakNet::FileListNode;
using RakNet::FileSetBounds;

FileList ListOf(const std::vector<std::string>& names) {
    FileList list;
    for (const std::string& name : names) {
        FileListNode node;
        node.filename = name;
        list.fileList.push_back(node);
    }
    return list;
}

// A name of the given depth: as many folders on the way to its file.
std::string NameOfDepth(uint32_t folders) {
    std::string name;
    for (uint32_t i = 0; i < folders; ++i) name += "d" + std::to_string(i) + "/";
    return name + "f";
}

TEST(FileSetBounds, CountsEachFileAndEachFolderOnceAndNamesNoDeeperThanItsBound) {
    FileSetBounds bounds;
    for (const char* name : {"a/b/x", "a/b/y", "a/z", "top"}) EXPECT_EQ(bounds.Add(name), FileSetBounds::Breach::kNone);
    EXPECT_EQ(bounds.GetFiles(), 4u);
    EXPECT_EQ(bounds.GetFolders(), 2u);  // "a" and "a/b", each once
    EXPECT_EQ(bounds.Add(NameOfDepth(FileSetBounds::kMaxNameFolders)), FileSetBounds::Breach::kNone);
    EXPECT_EQ(bounds.Add(NameOfDepth(FileSetBounds::kMaxNameFolders + 1)), FileSetBounds::Breach::kTooDeep);
    EXPECT_EQ(bounds.GetFiles(), 5u);  // the name too deep is not counted

    // Files and folders together: the bound exactly is a set, one entry more is not.
    std::vector<std::string> names = {"mods/one"};
    while (names.size() + 1 < FileSetBounds::kMaxSetEntries) names.push_back("f" + std::to_string(names.size()));
    EXPECT_EQ(FileSetBounds::Check(ListOf(names)), "");
    names.push_back("one-more");
    EXPECT_EQ(FileSetBounds::Check(ListOf(names)), "4096 files and 1 folders are more than the 4096 a set may hold");
    EXPECT_EQ(FileSetBounds::Check(ListOf({"x", NameOfDepth(9)})),
              "\"d0/d1/d2/d3/d4/d5/d6/d7/d8/f\" is more than 8 folders deep");
}

}  // namespace
