/*
 * Gives each test a fresh directory made by mkdtemp and deletes the whole tree afterwards,
 * children before parents. NamesIn finishes and closes each listing before RemoveAll deletes
 * anything, so no directory stream is open across the deletions.
 */
#include "capture/folder_fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>

void FolderTest::SetUp() {
    std::string pattern = "/tmp/" + prefix_ + "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern must be writable and afterwards
    // holds the real path.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
}

void FolderTest::TearDown() {
    RemoveAll(folder_);
}

std::vector<std::string> FolderTest::NamesIn(const std::string& path) {
    std::vector<std::string> names;
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr)
        return names;
    while (const dirent* entry = readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

std::string FolderTest::Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

void FolderTest::RemoveAll(const std::string& folder) {
    for (const std::string& name : NamesIn(folder)) {
        const std::string path = folder + "/" + name;
        struct stat status {};
        // lstat describes a link itself, so a link to a directory fails S_ISDIR and goes to
        // unlink.
        if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
            RemoveAll(path);
        } else {
            unlink(path.c_str());
        }
    }
    rmdir(folder.c_str());
}
