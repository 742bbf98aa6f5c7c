// The command line of sprite-capture: what it accepts, and the one line for each mistake.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "capture/options.h"

namespace {

using capture::Container;
using capture::Options;
using capture::ParseOptions;

// Cuts a command line at blanks, as a shell would without quotes. A run of blanks yields no empty
// word, since a word is kept only when end > at, and an empty line yields no words at all. An
// empty argument therefore can't be written this way and has to be passed to ParseOptions as a
// list.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> words;
    size_t at = 0;
    while (at < line.size()) {
        const size_t blank = line.find(' ', at);
        const size_t end = blank == std::string::npos ? line.size() : blank;
        if (end > at)
            words.push_back(line.substr(at, end - at));
        // After the last word end is line.size(), so this steps one past the size; the loop
        // condition then fails before at is used as a position again.
        at = end + 1;
    }
    return words;
}

TEST(CaptureOptions, DefaultsWithOnlyTheOutput) {
    std::string error;
    const auto options = ParseOptions({"out.webm"}, &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->output, "out.webm");
    EXPECT_EQ(options->container, Container::kWebm);
    // Empty: the shipped data.
    EXPECT_EQ(options->dataFolder, "");
    EXPECT_EQ(options->width, 1920);
    EXPECT_EQ(options->height, 1080);
    EXPECT_EQ(options->framesPerSecond, 60);
    // Not given stays distinct from any number for these two: a crf of 0 is a legal value, so it
    // could not stand for "not set".
    EXPECT_FALSE(options->seconds);
    EXPECT_EQ(options->seed, 0u);
    EXPECT_FALSE(options->crf);
    EXPECT_FALSE(options->force);
}

// A value is taken both as the next word (--seed 4294967295) and after an equals sign (--fps=30).
// The seed is the largest that 32 unsigned bits hold, and 51 is the highest crf allowed for the
// .mp4 output named here.
TEST(CaptureOptions, EveryOptionRead) {
    std::string error;
    const auto options = ParseOptions(
        Split("--data /tmp/d --size 800x600 --fps=30 --seconds 2.5 --seed 4294967295 --crf 51 "
              "--force clip.MP4"),
        &error);
    ASSERT_TRUE(options) << error;
    EXPECT_EQ(options->dataFolder, "/tmp/d");
    EXPECT_EQ(options->width, 800);
    EXPECT_EQ(options->height, 600);
    EXPECT_EQ(options->framesPerSecond, 30);
    ASSERT_TRUE(options->seconds);
    EXPECT_DOUBLE_EQ(*options->seconds, 2.5);
    EXPECT_EQ(options->seed, 4294967295u);
    ASSERT_TRUE(options->crf);
    EXPECT_EQ(*options->crf, 51);
    EXPECT_TRUE(options->force);
    EXPECT_EQ(options->container, Container::kMp4);
}

// The extension counts without regard to case, and only from the last part of the path: the dot in
// "dir.x/b.mkv" belongs to the folder and must not decide.
TEST(CaptureOptions, ContainerFollowsTheExtension) {
    const struct {
        const char* name;
        Container container;
    } cases[] = {{"a.webm", Container::kWebm},
                 {"dir.x/b.mkv", Container::kMatroska},
                 {"C.Mp4", Container::kMp4}};
    for (const auto& c : cases) {
        std::string error;
        const auto options = ParseOptions({c.name}, &error);
        ASSERT_TRUE(options) << c.name << ": " << error;
        EXPECT_EQ(options->container, c.container) << c.name;
    }
}

// Either option lifts the demand for an output, which otherwise fails with "no OUTPUT" when the
// command line is empty.
TEST(CaptureOptions, HelpAndVersionNeedNoOutput) {
    std::string error;
    const auto help = ParseOptions({"--help"}, &error);
    ASSERT_TRUE(help) << error;
    EXPECT_TRUE(help->help);
    const auto version = ParseOptions({"--version"}, &error);
    ASSERT_TRUE(version) << error;
    EXPECT_TRUE(version->version);
}

// The largest size that --help offers is taken, in each direction, and one step more is not.
TEST(CaptureOptions, TheLargestSizeOfTheHelpIsTaken) {
    const std::string usage = capture::UsageText();
    const size_t at = usage.find("up to ");
    ASSERT_NE(at, std::string::npos) << usage;
    int width = 0;
    int height = 0;
    // The limits are read out of the help text itself, so the help and the parser can't drift
    // apart unnoticed. A result of 2 means that both numbers were found.
    ASSERT_EQ(std::sscanf(usage.c_str() + at, "up to %dx%d", &width, &height), 2) << usage;
    std::string error;
    const auto largest = ParseOptions(
        {"--size", std::to_string(width) + "x" + std::to_string(height), "a.webm"}, &error);
    ASSERT_TRUE(largest) << error;
    EXPECT_EQ(largest->width, width);
    EXPECT_EQ(largest->height, height);
    // The step is two because odd sizes are refused for being odd; one more pixel would not show
    // that the limit is what stops it. With 7680x4320 the sizes tried are 7682x4320 and 7680x4322.
    for (const std::string& size : {std::to_string(width + 2) + "x" + std::to_string(height),
                                    std::to_string(width) + "x" + std::to_string(height + 2)}) {
        EXPECT_FALSE(ParseOptions({"--size", size, "a.webm"}, &error)) << size;
        EXPECT_NE(error.find("larger than " + std::to_string(width) + "x" + std::to_string(height)),
                  std::string::npos)
            << error;
    }
}

// The data folder as the launcher takes it, before OUTPUT, or by --data; -V and -h as the
// launcher has them.
TEST(CaptureOptions, TheFolderAndTheShortOptionsAsTheLaunchersAre) {
    // Two plain words are the folder and then the output; a single one is the output, and the
    // folder stays empty. Words after "--" still count as plain words, so "mine -- a.webm" reads
    // like "mine a.webm".
    const struct {
        const char* line;
        const char* data;
        const char* output;
        bool help;
        bool version;
    } cases[] = {
        {"mine a.webm", "mine", "a.webm", false, false},
        {"--size 800x600 mine -- a.webm", "mine", "a.webm", false, false},
        {"--data d a.webm", "d", "a.webm", false, false},
        {"a.webm", "", "a.webm", false, false},
        {"-V", "", "", false, true},
        {"-h", "", "", true, false},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto options = ParseOptions(Split(c.line), &error);
        ASSERT_TRUE(options) << c.line << " -> " << error;
        EXPECT_EQ(options->dataFolder, c.data) << c.line;
        EXPECT_EQ(options->output, c.output) << c.line;
        EXPECT_EQ(options->help, c.help) << c.line;
        EXPECT_EQ(options->version, c.version) << c.line;
    }
}

// Each mistake: no options, and a line that names what is wrong.
TEST(CaptureOptions, MistakesAreOneLineEach) {
    // Each entry pairs a line with a fragment its message must contain. Numeric cases sit just
    // outside the range where they can: fps 0 and 241, seed 4294967296, which is one past 32 bits.
    // The crf limit depends on the container, hence 64 for .webm but 52 for .mp4. An exponent as
    // in 1e3 is refused although its value would be in range.
    const struct {
        const char* line;
        const char* says;
    } cases[] = {
        {"", "no OUTPUT"},
        {"a b c.webm", "one OUTPUT"},
        {"--data d mine a.webm", "--data and a FOLDER both given"},
        {"a.avi", "unknown kind of file"},
        {"noextension", "unknown kind of file"},
        {"dir.webm/", "unknown kind of file"},
        {"--size 801x600 a.webm", "even"},
        {"--size 800x601 a.webm", "even"},
        {"--size 7682x4320 a.webm", "larger than 7680x4320"},
        {"--size 7680x4322 a.webm", "larger than 7680x4320"},
        {"--size 0x600 a.webm", "WIDTHxHEIGHT"},
        {"--size 800 a.webm", "WIDTHxHEIGHT"},
        {"--size -800x600 a.webm", "WIDTHxHEIGHT"},
        {"--fps 0 a.webm", "from 1 to 240"},
        {"--fps 241 a.webm", "from 1 to 240"},
        {"--fps 2.5 a.webm", "from 1 to 240"},
        {"--seconds 0 a.webm", "above 0"},
        {"--seconds -1 a.webm", "above 0"},
        {"--seconds 1e3 a.webm", "above 0"},
        {"--seconds 86401 a.webm", "above 0"},
        {"--seed 4294967296 a.webm", "0 to 4294967295"},
        {"--seed -1 a.webm", "0 to 4294967295"},
        {"--crf 64 a.webm", "from 0 to 63"},
        {"--crf 52 a.mp4", "from 0 to 51"},
        {"--crf high a.webm", "whole number"},
        {"--color a.webm", "unknown option --color"},
        {"--force=yes a.webm", "no value"},
        {"a.webm --fps", "needs a value"},
    };
    // An empty first argument, which Split can't produce, is a folder given as nothing and not a
    // missing one.
    std::string empty;
    EXPECT_FALSE(ParseOptions({"", "a.webm"}, &empty));
    EXPECT_NE(empty.find("FOLDER is empty"), std::string::npos) << empty;
    for (const auto& c : cases) {
        // A fresh string for each case, so that a message left by the one before can't satisfy the
        // search.
        std::string error;
        const auto options = ParseOptions(Split(c.line), &error);
        EXPECT_FALSE(options) << c.line;
        EXPECT_NE(error.find(c.says), std::string::npos) << c.line << " -> " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << c.line;
    }
}

// Gives each test a new temporary folder and runs CheckPaths on options in which only the output,
// force and the data folder are set. An empty result means that nothing was found wrong.
class CapturePaths : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/capture-paths-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        // The names the tests may leave behind; removing one that isn't there just fails. The
        // folder goes last because rmdir takes only an empty one, so a test that leaves a file
        // under a new name must have it removed here too.
        std::remove((folder_ + "/there.webm").c_str());
        std::remove((folder_ + "/pipe.webm").c_str());
        rmdir((folder_ + "/sub.webm").c_str());
        rmdir(folder_.c_str());
    }

    // The default data folder "." exists wherever the test runs, which leaves the output to decide
    // the result.
    std::string Check(const std::string& output, bool force, const std::string& data = ".") {
        Options options;
        options.output = output;
        options.force = force;
        options.dataFolder = data;
        return capture::CheckPaths(options);
    }

    std::string folder_;
};

// One of the demo's files is enough, as for the launcher; other files are none of them.
TEST_F(CapturePaths, AFolderHoldsTheDemosFilesWhenItHoldsOne) {
    // A null name stands for the empty folder. "song.xm" and "23.cng" have the right endings but
    // not the right names, 23 being one past the last number.
    const struct {
        const char* name;
        bool holds;
    } cases[] = {{nullptr, false}, {"song.xm", false}, {"23.cng", false}, {"ms.xm", true},
                 {"tx.cng", true}, {"0.cng", true},    {"22.cng", true}};
    for (const auto& c : cases) {
        const std::string path = folder_ + "/" + (c.name != nullptr ? c.name : "");
        // The file is created empty, so its name alone has to be enough.
        if (c.name != nullptr)
            std::fclose(std::fopen(path.c_str(), "w"));
        EXPECT_EQ(capture::HoldsDemoFiles(folder_), c.holds) << (c.name ? c.name : "empty");
        // Without a name, path is the folder itself, and remove would delete it while it is empty.
        // Removing each file keeps every case down to one file at most.
        if (c.name != nullptr)
            std::remove(path.c_str());
    }
    EXPECT_EQ(capture::NoDemoFilesLine("mine"),
              "mine: holds none of the demo's files (ms.xm, ti.cng, tx.cng, 0.cng to 22.cng)");
}

TEST_F(CapturePaths, NewFileInAFolderThatExists) {
    EXPECT_EQ(Check(folder_ + "/new.webm", false), "");
    // A bare name has no folder part, which must not be reported as a missing folder. Only that
    // complaint is ruled out here, not every message.
    EXPECT_EQ(Check("relative.webm", false).find("folder"), std::string::npos);
}

TEST_F(CapturePaths, Mistakes) {
    std::FILE* file = std::fopen((folder_ + "/there.webm").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    ASSERT_EQ(mkdir((folder_ + "/sub.webm").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((folder_ + "/pipe.webm").c_str(), 0644), 0);
    // The paths are strings and not pointers because they are put together from folder_ at run
    // time and must outlive the expression that builds them.
    const struct {
        std::string output;
        bool force;
        std::string data;
        const char* says;
    } cases[] = {
        {folder_ + "/missing/a.webm", false, ".", "does not exist"},
        {folder_ + "/there.webm", false, ".", "--force replaces it"},
        {folder_ + "/sub.webm", true, ".", "is a folder"},
        {folder_ + "/a.webm", false, folder_ + "/nodata", "no such folder"},
        {folder_ + "/a.webm", false, folder_ + "/there.webm", "is a file, not a folder"},
        // Opening a pipe would wait for a reader; a device is no video to replace.
        {folder_ + "/pipe.webm", false, ".", "--force replaces it"},
        {folder_ + "/pipe.webm", true, ".", "not a regular file"},
        {"/dev/null", true, ".", "not a regular file"},
    };
    for (const auto& c : cases) {
        const std::string error = Check(c.output, c.force, c.data);
        EXPECT_NE(error.find(c.says), std::string::npos) << c.output << " -> " << error;
    }
    // The same existing file that was refused above without force is accepted with it, unlike the
    // folder, the pipe and the device.
    EXPECT_EQ(Check(folder_ + "/there.webm", true), "");
}

}  // namespace
