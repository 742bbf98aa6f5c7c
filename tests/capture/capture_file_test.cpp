// The video file's way into place: written under a name of its own beside the output, put under
// the output's name only once complete, and removed on every other way out.
#include "capture/video_file.h"
#include "capture/output_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "capture/folder_fixture.h"
#include "platform/host/host.h"

namespace {

using capture::Container;
using capture::VideoFile;
using capture::VideoFileSettings;

class CaptureFile : public FolderTest {
  protected:
    CaptureFile() : FolderTest("capture-file") {}

    VideoFileSettings Settings(bool replace) const {
        VideoFileSettings settings;
        settings.path = folder_ + "/video.webm";
        settings.container = Container::kWebm;
        settings.width = 64;
        settings.height = 48;
        settings.framesPerSecond = 25;
        settings.crf = 40;
        settings.replace = replace;
        return settings;
    }

    // A second of grey pictures and silence.
    static void WriteSecond(VideoFile& file) {
        const std::vector<uint32_t> pixels(64 * 48, 0x808080u);
        const std::vector<int16_t> sound(1764 * 2, 0);
        std::string error;
        for (int n = 0; n < 25; ++n) {
            ASSERT_TRUE(file.WritePicture(pixels.data(), 64 * 4, &error)) << error;
            ASSERT_TRUE(file.WriteSound(sound.data(), 1764, &error)) << error;
        }
    }
};

TEST_F(CaptureFile, TheOutputAppearsOnlyWhenComplete) {
    VideoFile file;
    std::string error;
    ASSERT_TRUE(file.Open(Settings(false), &error)) << error;
    WriteSecond(file);
    // Meanwhile one file of another name, in the same folder (so that the rename stays there).
    const std::vector<std::string> during = Names();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_NE(during[0], "video.webm");
    EXPECT_NE(during[0].find("video.webm"), std::string::npos) << during[0];
    ASSERT_TRUE(file.Finish(&error)) << error;
    EXPECT_EQ(Names(), std::vector<std::string>{"video.webm"});
    struct stat status {};
    ASSERT_EQ(stat((folder_ + "/video.webm").c_str(), &status), 0);
    EXPECT_EQ(file.Size(), status.st_size);
    EXPECT_GT(status.st_size, 1000);
}

TEST_F(CaptureFile, AnUnfinishedFileLeavesNothingAndTheOldFileAsItWas) {
    {
        VideoFile file;
        std::string error;
        ASSERT_TRUE(file.Open(Settings(false), &error)) << error;
        WriteSecond(file);
        file.Abandon();
        EXPECT_TRUE(Names().empty());
    }
    {
        // Dropped without a word, as when an exception passes.
        VideoFile file;
        std::string error;
        ASSERT_TRUE(file.Open(Settings(false), &error)) << error;
        WriteSecond(file);
    }
    EXPECT_TRUE(Names().empty());
    std::ofstream(folder_ + "/video.webm") << "the old video";
    {
        VideoFile file;
        std::string error;
        ASSERT_TRUE(file.Open(Settings(true), &error)) << error;
        WriteSecond(file);
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"video.webm"});
    EXPECT_EQ(Contents(folder_ + "/video.webm"), "the old video");
}

// Both are kept: the other program's file under the name, the complete video beside it.
TEST_F(CaptureFile, WithoutReplaceAFileMadeMeanwhileIsKept) {
    VideoFile file;
    std::string error;
    ASSERT_TRUE(file.Open(Settings(false), &error)) << error;
    WriteSecond(file);
    std::ofstream(folder_ + "/video.webm") << "made meanwhile";
    EXPECT_FALSE(file.Finish(&error));
    EXPECT_NE(error.find("--force"), std::string::npos) << error;
    EXPECT_TRUE(file.Kept());
    EXPECT_EQ(file.Place(), folder_ + "/video-1.webm");
    EXPECT_NE(error.find("kept as " + folder_ + "/video-1.webm"), std::string::npos) << error;
    EXPECT_EQ(Names(), (std::vector<std::string>{"video-1.webm", "video.webm"}));
    EXPECT_EQ(Contents(folder_ + "/video.webm"), "made meanwhile");
    EXPECT_EQ(static_cast<int64_t>(Contents(folder_ + "/video-1.webm").size()), file.Size());
}

using CaptureFileDeathTest = CaptureFile;

TEST_F(CaptureFileDeathTest, AFileThatCannotBeCompletedLeavesTheOldOne) {
    std::ofstream(folder_ + "/video.webm") << "the old video";
    // Under a limit that the header fits and the second's pictures, held until the end, do not:
    // the failure comes as the file is completed.
    EXPECT_EXIT(
        {
            signal(SIGXFSZ, SIG_IGN);
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = 1024;
            setrlimit(RLIMIT_FSIZE, &limit);
            VideoFile file;
            std::string error;
            if (!file.Open(Settings(true), &error))
                _exit(3);
            WriteSecond(file);
            const bool finished = file.Finish(&error);
            std::fprintf(stderr, "%s\n", error.c_str());
            _exit(finished ? 4 : 0);
        },
        ::testing::ExitedWithCode(0), "ulimit -f");
    EXPECT_EQ(Names(), std::vector<std::string>{"video.webm"});
    EXPECT_EQ(Contents(folder_ + "/video.webm"), "the old video");
}

TEST_F(CaptureFileDeathTest, ASecondRequestEndsAtOnceAndLeavesNothing) {
    EXPECT_EXIT(
        {
            VideoFile file;
            std::string error;
            if (!file.Open(Settings(false), &error))
                _exit(3);
            WriteSecond(file);
            host::SetSecondRequestAction(&capture::EndAtOnce);
            host::CatchTerminationSignals();
            // raise returns only after the handler ran: the first is a request, the second ends.
            raise(SIGINT);
            if (!host::TerminationRequested())
                _exit(4);
            raise(SIGINT);
            _exit(0);
        },
        ::testing::ExitedWithCode(capture::kExitInterrupted), "no video was written");
    EXPECT_TRUE(Names().empty());
}

// A second request that comes once the file is in place, before the capture could say so: the
// file stays, and the last line says it is complete.
TEST_F(CaptureFileDeathTest, ASecondRequestAfterTheFileIsInPlaceSaysItIsComplete) {
    EXPECT_EXIT(
        {
            VideoFile file;
            std::string error;
            if (!file.Open(Settings(false), &error))
                _exit(3);
            WriteSecond(file);
            if (!file.Finish(&error))
                _exit(4);
            host::SetSecondRequestAction(&capture::EndAtOnce);
            host::CatchTerminationSignals();
            raise(SIGINT);
            raise(SIGINT);
            _exit(0);
        },
        ::testing::ExitedWithCode(capture::kExitInterrupted),
        "second signal; .*video\\.webm is complete up to there");
    EXPECT_EQ(Names(), std::vector<std::string>{"video.webm"});
}

}  // namespace
