// The start that the measurement tools share: their first arguments read into settings, their
// file opened in the folder they were started in before the demo enters its data folder.
#include "capture/tool_start.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "capture/folder_fixture.h"

namespace {

using capture::DemoRun;
using capture::DemoRunSettings;

TEST(CaptureTool, ArgumentsGiveTheSettings) {
    const struct {
        const char* size;
        const char* fps;
        bool read;
        int width, height, framesPerSecond;
    } cases[] = {
        {"64x48", "25", true, 64, 48, 25},
        {"1920x1080", "60", true, 1920, 1080, 60},
        // The tools set their own limits on what is read.
        {"63x0", "0", true, 63, 0, 0},
        {"-2x4", "abc", true, -2, 4, 0},
        {"64y48", "25", false, 0, 0, 0},
        {"x48", "25", false, 0, 0, 0},
        {"64x", "25", false, 0, 0, 0},
        {"", "25", false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.size) + " " + c.fps);
        const std::optional<DemoRunSettings> settings =
            capture::ToolSettings("some/data", c.size, c.fps);
        ASSERT_EQ(settings.has_value(), c.read);
        if (!c.read)
            continue;
        EXPECT_EQ(settings->dataFolder, "some/data");
        EXPECT_EQ(settings->width, c.width);
        EXPECT_EQ(settings->height, c.height);
        EXPECT_EQ(settings->framesPerSecond, c.framesPerSecond);
        EXPECT_EQ(settings->seed, 0u);
    }
}

// A folder of its own for the tool to start in, and an empty data folder in it (the demo
// starts without its files).
class CaptureToolStart : public FolderTest {
  protected:
    CaptureToolStart() : FolderTest("capture-tool") {}
    void SetUp() override {
        FolderTest::SetUp();
        if (HasFatalFailure())
            return;
        data_ = folder_ + "/data";
        ASSERT_EQ(mkdir(data_.c_str(), 0700), 0);
    }

    DemoRunSettings Settings(const std::string& data) const {
        DemoRunSettings settings;
        settings.dataFolder = data;
        settings.width = 64;
        settings.height = 48;
        settings.framesPerSecond = 25;
        return settings;
    }

    std::string data_;
};

// Each case starts the demo, which a process does once: each runs in a child of its own.
using CaptureToolStartDeathTest = CaptureToolStart;

// The file is named against the starting folder; the demo then runs in its data folder.
TEST_F(CaptureToolStartDeathTest, TheFileIsOpenedWhereTheToolStarted) {
    EXPECT_EXIT(
        {
            if (chdir(folder_.c_str()) != 0)
                _exit(3);
            DemoRun run;
            std::FILE* file = capture::StartWriting(run, Settings(data_), "out");
            if (file == nullptr)
                _exit(4);
            std::fputs("written", file);
            std::fclose(file);
            char here[PATH_MAX];
            if (getcwd(here, sizeof here) == nullptr || std::string(here) != data_)
                _exit(5);
            run.Stop();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(Contents(folder_ + "/out"), "written");
    struct stat status {};
    EXPECT_NE(stat((data_ + "/out").c_str(), &status), 0) << "a file in the data folder";
}

// A file that cannot be opened leaves the demo unstarted: a later start still succeeds.
TEST_F(CaptureToolStartDeathTest, AFileThatCannotBeOpenedStartsNothing) {
    const std::string path = folder_ + "/no-folder/out";
    EXPECT_EXIT(
        {
            char before[PATH_MAX];
            char after[PATH_MAX];
            if (getcwd(before, sizeof before) == nullptr)
                _exit(3);
            DemoRun run;
            if (capture::StartWriting(run, Settings(data_), path.c_str()) != nullptr)
                _exit(4);
            if (getcwd(after, sizeof after) == nullptr || std::string(after) != before)
                _exit(6);
            std::string error;
            if (!run.Start(Settings(data_), &error))
                _exit(5);
            run.Stop();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), path + ": No such file or directory");
}

// A start that fails says why; the file it opened stays, empty, as the tool leaves it.
TEST_F(CaptureToolStartDeathTest, AFailedStartSaysWhy) {
    const std::string path = folder_ + "/out";
    EXPECT_EXIT(
        {
            DemoRun run;
            _exit(capture::StartWriting(run, Settings("/nonexistent-tool-data"), path.c_str()) ==
                          nullptr
                      ? 0
                      : 3);
        },
        ::testing::ExitedWithCode(0), "--data /nonexistent-tool-data: cannot enter the folder");
    struct stat status {};
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_size, 0);
}

}  // namespace
