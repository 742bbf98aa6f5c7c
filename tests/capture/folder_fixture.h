// A test in a new folder of its own under /tmp, removed with all it holds afterwards, and the
// readings of files and folders that the capture's file tests compare.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

class FolderTest : public ::testing::Test {
  protected:
    // The folder is /tmp/<prefix>-XXXXXX.
    explicit FolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override;
    void TearDown() override;

    // The names in the test's folder, or in folder, sorted.
    std::vector<std::string> Names() const { return NamesIn(folder_); }
    static std::vector<std::string> NamesIn(const std::string& folder);
    // The whole file; empty when there is none.
    static std::string Contents(const std::string& path);
    // The folder and all it holds; links are removed, not followed.
    static void RemoveAll(const std::string& folder);

    std::string folder_;

  private:
    std::string prefix_;
};
