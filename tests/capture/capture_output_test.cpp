// The output file on its own: a new file beside the output that takes the output's name only
// when complete, durable first; what is already at any name is never written through; a
// complete video is never destroyed; a signal ends it with a line that matches the disk.
#include "capture/output_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "capture/folder_fixture.h"
#include "platform/host/host.h"

// The calls that make the file durable and put it in place, recorded in their order: the test
// binary is linked with --wrap for each.
namespace {
std::vector<std::string> calls;
std::string InodeOf(int descriptor) {
    struct stat status {};
    fstat(descriptor, &status);
    return std::to_string(status.st_ino);
}
std::string InodeAt(int folder, const char* name) {
    struct stat status {};
    fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW);
    return std::to_string(status.st_ino);
}
}  // namespace

extern "C" {
int __real_fsync(int descriptor);
int __real_renameat(int from, const char* old, int to, const char* name);
int __real_renameat2(int from, const char* old, int to, const char* name, unsigned flags);
int __real_linkat(int from, const char* old, int to, const char* name, int flags);

int __wrap_fsync(int descriptor) {
    calls.push_back("fsync " + InodeOf(descriptor));
    return __real_fsync(descriptor);
}
int __wrap_renameat(int from, const char* old, int to, const char* name) {
    calls.push_back("rename " + InodeAt(from, old));
    return __real_renameat(from, old, to, name);
}
int __wrap_renameat2(int from, const char* old, int to, const char* name, unsigned flags) {
    calls.push_back("rename " + InodeAt(from, old));
    return __real_renameat2(from, old, to, name, flags);
}
int __wrap_linkat(int from, const char* old, int to, const char* name, int flags) {
    calls.push_back("rename " + InodeAt(from, old));
    return __real_linkat(from, old, to, name, flags);
}
}

namespace {

using capture::OutputFile;

class CaptureOutput : public FolderTest {
  protected:
    CaptureOutput() : FolderTest("capture-output") {}
    void SetUp() override {
        // A death test's child makes the folder anew from its name, so that the parent sees it.
        if (const char* inherited = std::getenv("CAPTURE_OUTPUT_FOLDER")) {
            folder_ = inherited;
            return;
        }
        FolderTest::SetUp();
        if (HasFatalFailure())
            return;
        setenv("CAPTURE_OUTPUT_FOLDER", folder_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("CAPTURE_OUTPUT_FOLDER");
        FolderTest::TearDown();
        RemoveAll(folder_ + ".moved");
    }

    std::string Output() const { return folder_ + "/video.webm"; }
    // The name that the first new file of this process takes.
    std::string FirstTemporary() const {
        return folder_ + "/.video.webm." + std::to_string(getpid()) + "-0.part";
    }

    // Writes text into the new file, as the muxer does: by its writing name.
    static void Write(const OutputFile& file, const std::string& text) {
        std::ofstream out(file.WritingName(), std::ios::binary);
        out << text;
    }
};

TEST_F(CaptureOutput, TheNameAppearsOnlyWhenCompleteAndDurable) {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Create(Output(), false, &error)) << error;
    Write(file, "the video");
    const std::vector<std::string> during = Names();
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(folder_ + "/" + during[0], FirstTemporary());
    struct stat temporary {};
    ASSERT_EQ(stat(FirstTemporary().c_str(), &temporary), 0);
    calls.clear();
    ASSERT_TRUE(file.Complete(&error)) << error;
    EXPECT_EQ(Names(), std::vector<std::string>{"video.webm"});
    EXPECT_EQ(Contents(Output()), "the video");
    EXPECT_EQ(file.Place(), Output());
    EXPECT_EQ(file.Size(), 9);
    // Its data reached the disk before its name did.
    const std::string inode = std::to_string(temporary.st_ino);
    const auto synced = std::find(calls.begin(), calls.end(), "fsync " + inode);
    const auto renamed = std::find(calls.begin(), calls.end(), "rename " + inode);
    ASSERT_NE(renamed, calls.end());
    EXPECT_LT(synced, renamed) << "the file was not synced before its rename";
}

TEST_F(CaptureOutput, AbandonedOrDroppedLeavesNothingAndTheOldFileAsItWas) {
    std::ofstream(Output()) << "the old video";
    {
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Create(Output(), true, &error)) << error;
        Write(file, "new");
        file.Abandon();
        EXPECT_EQ(Names(), std::vector<std::string>{"video.webm"});
    }
    {
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Create(Output(), true, &error)) << error;
        Write(file, "new");
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"video.webm"});
    EXPECT_EQ(Contents(Output()), "the old video");
}

// Whatever is at the name that the new file would take stays as it is, and is never written
// through: the new file takes another name.
TEST_F(CaptureOutput, WhatIsAtTheTemporaryNameIsNotWrittenThrough) {
    enum class Planted { kFile, kLinkToAFile, kLinkToNothing };
    for (const Planted planted : {Planted::kFile, Planted::kLinkToAFile, Planted::kLinkToNothing}) {
        SCOPED_TRACE(static_cast<int>(planted));
        const std::string target = folder_ + "/target";
        switch (planted) {
            case Planted::kFile:
                std::ofstream(FirstTemporary()) << "someone's";
                break;
            case Planted::kLinkToAFile:
                std::ofstream(target) << "someone's";
                ASSERT_EQ(symlink(target.c_str(), FirstTemporary().c_str()), 0);
                break;
            case Planted::kLinkToNothing:
                ASSERT_EQ(symlink(target.c_str(), FirstTemporary().c_str()), 0);
                break;
        }
        {
            OutputFile file;
            std::string error;
            ASSERT_TRUE(file.Create(Output(), false, &error)) << error;
            Write(file, "the video");
            ASSERT_TRUE(file.Complete(&error)) << error;
        }
        EXPECT_EQ(Contents(Output()), "the video");
        struct stat status {};
        ASSERT_EQ(lstat(FirstTemporary().c_str(), &status), 0);
        if (planted == Planted::kFile) {
            EXPECT_EQ(Contents(FirstTemporary()), "someone's");
        } else {
            EXPECT_TRUE(S_ISLNK(status.st_mode));
            if (planted == Planted::kLinkToAFile) {
                EXPECT_EQ(Contents(target), "someone's");
            } else {
                EXPECT_NE(access(target.c_str(), F_OK), 0) << "the link's target was made";
            }
        }
        RemoveAll(folder_);
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    }
}

// The folder moved while the video is written: the video lands in it, and its place is said.
TEST_F(CaptureOutput, AFolderMovedMeanwhileGetsTheVideoAndItsPlaceIsSaid) {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Create(Output(), false, &error)) << error;
    Write(file, "the");
    const std::string moved = folder_ + ".moved";
    ASSERT_EQ(rename(folder_.c_str(), moved.c_str()), 0);
    Write(file, "the video");
    ASSERT_TRUE(file.Complete(&error)) << error;
    EXPECT_EQ(file.Place(), moved + "/video.webm");
    EXPECT_EQ(NamesIn(moved), std::vector<std::string>{"video.webm"});
    EXPECT_EQ(Contents(moved + "/video.webm"), "the video");
}

// A complete video that cannot take its name is kept under another, visible one, and the line
// says where; what holds the name stays as it was.
TEST_F(CaptureOutput, ACompleteVideoThatCannotTakeItsNameIsKept) {
    struct Case {
        const char* what;
        bool replace;
        const char* says;
    };
    for (const Case& c : {Case{"a file made meanwhile", false, "made by another program meanwhile"},
                          Case{"a folder made meanwhile", true, "cannot put the file in place"}}) {
        SCOPED_TRACE(c.what);
        OutputFile file;
        std::string error;
        ASSERT_TRUE(file.Create(Output(), c.replace, &error)) << error;
        Write(file, "the video");
        if (c.replace) {
            ASSERT_EQ(mkdir(Output().c_str(), 0700), 0);
            std::ofstream(Output() + "/inside") << "x";
        } else {
            std::ofstream(Output()) << "made meanwhile";
        }
        EXPECT_FALSE(file.Complete(&error));
        EXPECT_TRUE(file.Kept());
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_NE(error.find("the complete video is kept as " + folder_ + "/video-1.webm"),
                  std::string::npos)
            << error;
        EXPECT_EQ(file.Place(), folder_ + "/video-1.webm");
        EXPECT_EQ(Contents(folder_ + "/video-1.webm"), "the video");
        EXPECT_EQ(Names(), (std::vector<std::string>{"video-1.webm", "video.webm"}));
        file.Abandon();
        EXPECT_EQ(Contents(folder_ + "/video-1.webm"), "the video") << "removed when abandoned";
        RemoveAll(folder_);
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    }
}

TEST_F(CaptureOutput, WhatCanBeKnownAtStartIsRefused) {
    EXPECT_EQ(capture::OutputRefusal(Output(), false), "");
    EXPECT_EQ(capture::OutputRefusal(folder_ + "/" + std::string(250, 'a') + ".webm", false), "");
    const std::string tooLong = folder_ + "/" + std::string(251, 'a') + ".webm";
    EXPECT_NE(capture::OutputRefusal(tooLong, false).find("the name is longer than the 255 bytes"),
              std::string::npos);
    std::ofstream(Output()) << "the old video";
    EXPECT_EQ(capture::OutputRefusal(Output(), true), "");
}

// Sets or clears a file's or folder's attribute flag (as chattr does); false where the file
// system or the user's rights have none.
bool SetAttribute(const std::string& path, long flag, bool on) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    long flags = 0;
    bool done = ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | flag) : (flags & ~flag);
    done = done && ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
    close(descriptor);
    return done;
}

// A file or folder that no rename may change is refused before any work.
TEST_F(CaptureOutput, AnImmutableOrAppendOnlyPlaceIsRefusedAtStart) {
    std::ofstream(Output()) << "the old video";
    const struct {
        bool folder;
        long flag;
        bool replace;
        const char* says;
    } cases[] = {
        {false, FS_IMMUTABLE_FL, true, "the file is immutable"},
        {false, FS_APPEND_FL, true, "the file is append-only"},
        {true, FS_IMMUTABLE_FL, false, "is immutable (chattr +i); no file can be put in it"},
        {true, FS_APPEND_FL, false, "is append-only (chattr +a); no file can be put in it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        const std::string path = c.folder ? folder_ : Output();
        if (!SetAttribute(path, c.flag, true))
            GTEST_SKIP() << "no attribute flags here (they need root and a file system with them)";
        const std::string refusal = capture::OutputRefusal(Output(), c.replace);
        SetAttribute(path, c.flag, false);
        EXPECT_NE(refusal.find(c.says), std::string::npos) << refusal;
    }
    EXPECT_EQ(capture::OutputRefusal(Output(), true), "");
}

// A folder that takes no name at all by the end: the complete video keeps the one it has, which
// the line gives.
TEST_F(CaptureOutput, AVideoThatNoNameCanTakeKeepsItsOwn) {
    OutputFile file;
    std::string error;
    ASSERT_TRUE(file.Create(Output(), false, &error)) << error;
    Write(file, "the video");
    if (!SetAttribute(folder_, FS_IMMUTABLE_FL, true))
        GTEST_SKIP() << "no attribute flags here (they need root and a file system with them)";
    const bool completed = file.Complete(&error);
    SetAttribute(folder_, FS_IMMUTABLE_FL, false);
    EXPECT_FALSE(completed);
    EXPECT_TRUE(file.Kept());
    EXPECT_EQ(file.Place(), FirstTemporary());
    EXPECT_NE(error.find("cannot put the file in place: Operation not permitted; the complete "
                         "video is kept as " +
                         FirstTemporary()),
              std::string::npos)
        << error;
    file.Abandon();
    EXPECT_EQ(Contents(FirstTemporary()), "the video");
}

using CaptureOutputDeathTest = CaptureOutput;

// Another user's file in a folder with the sticky bit: no rename may replace it.
TEST_F(CaptureOutputDeathTest, AFileTheStickyBitProtectsIsRefusedAtStart) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root, to make a file of another user";
    ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
    std::ofstream(Output()) << "the old video";
    // The child, as another user with no right to override ownership, asks.
    EXPECT_EXIT(
        {
            if (setgid(65534) != 0 || setuid(65534) != 0)
                _exit(3);
            std::fprintf(stderr, "%s\n", capture::OutputRefusal(Output(), true).c_str());
            _exit(0);
        },
        ::testing::ExitedWithCode(0),
        "the file belongs to another user in a folder with the sticky bit");
}

// A second request to stop, at each point of the file's life: the line says what is on the
// disk, and nothing hidden is left.
TEST_F(CaptureOutputDeathTest, ASecondRequestSaysWhatIsOnTheDisk) {
    enum class When { kWriting, kJustAfterTheRename, kTwoSignalsJustAfterTheRename, kPlaced };
    struct Case {
        When when;
        std::string says;
        std::vector<std::string> left;
    };
    const std::string complete = "second signal; " + Output() + " is complete up to there";
    for (const Case& c : {Case{When::kWriting, "second signal; no video was written", {}},
                          Case{When::kJustAfterTheRename, complete, {"video.webm"}},
                          Case{When::kTwoSignalsJustAfterTheRename, complete, {"video.webm"}},
                          Case{When::kPlaced, complete, {"video.webm"}}}) {
        SCOPED_TRACE(static_cast<int>(c.when));
        EXPECT_EXIT(
            {
                OutputFile file;
                std::string error;
                if (!file.Create(Output(), false, &error))
                    _exit(3);
                Write(file, "the video");
                host::SetSecondRequestAction(&capture::EndAtOnce);
                host::CatchTerminationSignals();
                if (c.when == When::kJustAfterTheRename) {
                    OutputFile::SetPlacedHook([] { capture::EndAtOnce(); });
                } else if (c.when == When::kTwoSignalsJustAfterTheRename) {
                    // Two kinds, as two of one kind may come as one.
                    OutputFile::SetPlacedHook([] {
                        raise(SIGINT);
                        raise(SIGTERM);
                    });
                }
                if (c.when != When::kWriting && !file.Complete(&error))
                    _exit(4);
                raise(SIGINT);
                raise(SIGINT);
                _exit(0);
            },
            ::testing::ExitedWithCode(capture::kExitInterrupted), c.says);
        EXPECT_EQ(Names(), c.left);
        RemoveAll(folder_);
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    }
}

// The folder moved meanwhile: a second request removes the new file where it is now, or names
// the complete video's place there.
TEST_F(CaptureOutputDeathTest, ASecondRequestFindsAMovedFolder) {
    const std::string moved = folder_ + ".moved";
    for (const bool complete : {false, true}) {
        SCOPED_TRACE(complete);
        EXPECT_EXIT(
            {
                OutputFile file;
                std::string error;
                if (!file.Create(Output(), false, &error))
                    _exit(3);
                Write(file, "the video");
                if (rename(folder_.c_str(), moved.c_str()) != 0)
                    _exit(4);
                if (complete && !file.Complete(&error))
                    _exit(5);
                capture::EndAtOnce();
            },
            ::testing::ExitedWithCode(capture::kExitInterrupted),
            complete ? "; " + moved + "/video.webm is complete up to there"
                     : std::string("; no video was written"));
        EXPECT_EQ(NamesIn(moved),
                  complete ? std::vector<std::string>{"video.webm"} : std::vector<std::string>{});
        RemoveAll(moved);
        ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    }
}

// Each signal whose default would end the process without a word: one line that names it, the
// code a shell reports for it, and nothing left.
TEST_F(CaptureOutputDeathTest, OtherSignalsEndWithOneLineAndNothingLeft) {
    struct Case {
        int signal;
        const char* says;
    };
    for (const Case& c :
         {Case{SIGUSR1, "ended by SIGUSR1; no video"}, Case{SIGUSR2, "ended by SIGUSR2; no video"},
          Case{SIGALRM, "ended by SIGALRM \\(a timer\\); no video"},
          Case{SIGPROF, "ended by SIGPROF"}, Case{SIGVTALRM, "ended by SIGVTALRM"},
          Case{SIGIO, "ended by SIGIO; no video"}, Case{SIGPWR, "ended by SIGPWR"},
          Case{SIGXCPU,
               "ended by SIGXCPU \\(the limit on processor time, ulimit "
               "-t\\); no video was written"},
          Case{SIGRTMIN, "ended by SIGRTMIN\\+0; no video"},
          Case{SIGRTMAX, "ended by SIGRTMIN\\+[0-9]*; no video"}}) {
        SCOPED_TRACE(c.signal);
        EXPECT_EXIT(
            {
                OutputFile file;
                std::string error;
                if (!file.Create(Output(), false, &error))
                    _exit(3);
                Write(file, "the video");
                capture::CatchOtherSignals();
                raise(c.signal);
                _exit(0);
            },
            ::testing::ExitedWithCode(128 + c.signal), c.says);
        EXPECT_EQ(Names(), std::vector<std::string>{});
    }
}

}  // namespace
