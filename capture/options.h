// The command line of sprite-capture and the checks made before anything is written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace capture {

// The kind of file, from OUTPUT's extension.
enum class Container { kWebm, kMp4, kMatroska };

struct Options {
    std::string output;
    Container container = Container::kWebm;
    // FOLDER or --data; empty: the shipped data (ShippedDataFolder).
    std::string dataFolder;
    int width = 1920;
    int height = 1080;
    int framesPerSecond = 60;
    // Unset: one pass of the music.
    std::optional<double> seconds;
    // The tick count the demo reads at its start, which seeds its random generator.
    uint32_t seed = 0;
    // Unset: the codec's default.
    std::optional<int> crf;
    bool force = false;
    bool help = false;
    bool version = false;
};

constexpr int kLargestWidth = 7680;
constexpr int kLargestHeight = 4320;
constexpr int kHighestFramesPerSecond = 240;
constexpr double kLongestSeconds = 24 * 60 * 60;

// Reads the arguments after the program's name. On a mistake returns nothing and sets error to
// one line that says what is wrong.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string* error);

// The quality range of the container's video codec, and its default.
struct QualityRange {
    int lowest;
    int highest;
    int fallback;
};
QualityRange CrfRange(Container container);

// Checks what the file system must allow before the capture starts: the data folder is a
// folder, the output's folder exists and takes new files, and the output does not exist yet
// (unless force, and then it is a regular file). Returns an empty string when all is well,
// else one line.
std::string CheckPaths(const Options& options);

// The data that is installed with the demo, found from this program's own place as the
// launcher finds it: PREFIX/share/games/sprite beside PREFIX/bin.
std::string ShippedDataFolder();

// True when folder holds at least one of the demo's files (ms.xm, ti.cng, tx.cng, 0.cng to
// 22.cng); the line that refuses one without any.
bool HoldsDemoFiles(const std::string& folder);
std::string NoDemoFilesLine(const std::string& folder);

// The folder that holds path: "." for a bare name, "/" for one in the root.
std::string FolderOf(const std::string& path);

// path made absolute against the current folder, which the demo's start then leaves; nothing
// with error set when the current folder cannot be named (it was removed).
std::optional<std::string> AbsolutePath(const std::string& path, std::string* error);

// The text of --help.
const char* UsageText();

}  // namespace capture
