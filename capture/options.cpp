/*
 * Turns the command line into checked settings and answers the questions about paths that must be
 * settled before a capture starts. ParseOptions works on text alone and never looks at the disk,
 * while CheckPaths, HoldsDemoFiles, ShippedDataFolder and AbsolutePath ask the file system. The
 * caller parses first, fills in an empty data folder, makes the output path absolute and then has
 * both paths checked. Failures come back as text for the user, either through an error pointer
 * beside an empty optional or, from CheckPaths, as the returned string. Nothing here creates or
 * changes a file, and no state is kept between calls.
 */
#include "capture/options.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace capture {

namespace {

// A whole number of decimal digits only, within [lowest, highest].
bool ReadWhole(const std::string& text, int64_t lowest, int64_t highest, int64_t* value) {
    // Twelve digits reach at most 999999999999, so the sum below cannot overflow an int64_t.
    // Leading zeros count towards the twelve. Empty text is refused here, as the loop would
    // otherwise pass it as 0.
    if (text.empty() || text.size() > 12)
        return false;
    int64_t result = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        result = result * 10 + (c - '0');
    }
    // The caller's variable is written only after this check, so a refused text leaves it as it
    // was.
    if (result < lowest || result > highest)
        return false;
    *value = result;
    return true;
}

// Digits with at most one decimal point; no sign, exponent, infinity or NaN.
bool ReadDecimal(const std::string& text, double* value) {
    // A lone point has no digit to read, but ".5" and "5." both pass.
    if (text.empty() || text.size() > 24 || text == ".")
        return false;
    bool point = false;
    for (char c : text) {
        // A second point fails this test and, not being a digit, is refused by the next one:
        // "1.2.3" stops at its second point.
        if (c == '.' && !point) {
            point = true;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    *value = std::strtod(text.c_str(), nullptr);
    return true;
}

// Looks for the extension in the last part of the path only, so a point in a folder's name does
// not count: "out.d/clip" has no extension. A name that starts with its only point, such as
// ".mp4", has none either. Of several points the last decides, and "a.b.MKV" is Matroska.
std::optional<Container> ContainerOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0)
        return std::nullopt;
    std::string extension = name.substr(dot + 1);
    // Lowers A to Z by arithmetic, so the result does not depend on the locale.
    for (char& c : extension)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (extension == "webm")
        return Container::kWebm;
    if (extension == "mp4")
        return Container::kMp4;
    if (extension == "mkv")
        return Container::kMatroska;
    return std::nullopt;
}

}  // namespace

// Works on the text alone: "a/b.mp4" gives "a", "b.mp4" gives "." and "/b.mp4" gives "/". The root
// is a case of its own because cutting at position 0 would leave an empty name.
std::string FolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

// WebM and Matroska share one range, as both hold VP9. The third number is the value used when no
// --crf was given.
QualityRange CrfRange(Container container) {
    // VP9's scale runs to 63, H.264's to 51; each default keeps the picture close to the
    // original (about 40 dB at 1920x1080) at a modest size.
    if (container == Container::kMp4)
        return {0, 51, 20};
    return {0, 63, 30};
}

// Works in two passes: the loop reads each argument by itself, and the checks after it cover what
// depends on several of them, such as the number of names or the quality range. An option given
// twice keeps its last value. On failure the result is empty and *error holds the line to show; on
// success *error is not touched.
std::optional<Options> ParseOptions(const std::vector<std::string>& arguments, std::string* error) {
    Options options;
    std::vector<std::string> outputs;
    bool crfGiven = false;
    bool dataGiven = false;
    // Held apart from the options until the kind of file is known, as --crf may stand before
    // OUTPUT.
    int64_t crf = 0;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // An empty argument and a lone "-" count as names here, not as options.
        if (argument.size() < 2 || argument[0] != '-' || argument == "--") {
            if (argument == "--") {
                // After "--" every argument is a name, which allows a file whose name begins with
                // a dash.
                outputs.insert(outputs.end(), arguments.begin() + static_cast<long>(i) + 1,
                               arguments.end());
                break;
            }
            outputs.push_back(argument);
            continue;
        }
        std::string name = argument;
        std::optional<std::string> value;
        const size_t equals = argument.find('=');
        // Only long options are split, and at the first equals sign, so "--data=a=b" gives the
        // value "a=b".
        if (argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        if (name == "--help" || name == "-h") {
            options.help = true;
            continue;
        }
        if (name == "--version" || name == "-V") {
            options.version = true;
            continue;
        }
        if (name == "--force") {
            // The optional tells "--force=" with its empty value from a plain "--force"; the first
            // is refused.
            if (value) {
                *error = "--force takes no value";
                return std::nullopt;
            }
            options.force = true;
            continue;
        }
        const bool takesValue = name == "--data" || name == "--size" || name == "--fps" ||
                                name == "--seconds" || name == "--seed" || name == "--crf";
        if (!takesValue) {
            *error = "unknown option " + name + " (see --help)";
            return std::nullopt;
        }
        if (!value) {
            if (i + 1 >= arguments.size()) {
                *error = name + " needs a value (see --help)";
                return std::nullopt;
            }
            // The next argument is taken whatever it looks like, and the loop skips it: in "--seed
            // --force" the seed's text is "--force", which ReadWhole then refuses. With "--data="
            // the value is present though empty, so nothing more is taken.
            value = arguments[++i];
        }
        const std::string& text = *value;
        if (name == "--data") {
            if (text.empty()) {
                *error = "--data needs a folder";
                return std::nullopt;
            }
            dataGiven = true;
            options.dataFolder = text;
        } else if (name == "--size") {
            // Splits at the first x; in "640x480x2" the height's text is "480x2", which ReadWhole
            // refuses.
            const size_t x = text.find('x');
            int64_t width = 0;
            int64_t height = 0;
            if (x == std::string::npos || !ReadWhole(text.substr(0, x), 1, 99999, &width) ||
                !ReadWhole(text.substr(x + 1), 1, 99999, &height)) {
                *error = "--size " + text + ": give WIDTHxHEIGHT, as in 1920x1080";
                return std::nullopt;
            }
            // ReadWhole allows five digits on each side so that a size such as 9000x5000 gets this
            // more exact message.
            if (width > kLargestWidth || height > kLargestHeight) {
                *error = "--size " + text + ": larger than 7680x4320";
                return std::nullopt;
            }
            // 4:2:0 video keeps one colour sample per 2x2 pixels.
            if (width % 2 != 0 || height % 2 != 0) {
                *error = "--size " + text + ": width and height must be even";
                return std::nullopt;
            }
            options.width = static_cast<int>(width);
            options.height = static_cast<int>(height);
        } else if (name == "--fps") {
            int64_t rate = 0;
            if (!ReadWhole(text, 1, kHighestFramesPerSecond, &rate)) {
                *error = "--fps " + text + ": give a whole number of frames per second from 1 to " +
                         std::to_string(kHighestFramesPerSecond);
                return std::nullopt;
            }
            options.framesPerSecond = static_cast<int>(rate);
        } else if (name == "--seconds") {
            double seconds = 0;
            // ReadDecimal lets no sign through, so the lower test is there for zero, as in "0" or
            // "0.0".
            if (!ReadDecimal(text, &seconds) || seconds <= 0 || seconds > kLongestSeconds) {
                *error = "--seconds " + text + ": give a length above 0 and at most 86400";
                return std::nullopt;
            }
            options.seconds = seconds;
        } else if (name == "--seed") {
            int64_t seed = 0;
            // The upper bound is what makes the cast to uint32_t below lossless.
            if (!ReadWhole(text, 0, UINT32_MAX, &seed)) {
                *error = "--seed " + text + ": give a whole number from 0 to 4294967295";
                return std::nullopt;
            }
            options.seed = static_cast<uint32_t>(seed);
        } else {
            // A loose bound for now; the exact range waits for the container, after the loop.
            if (!ReadWhole(text, 0, 999, &crf)) {
                *error = "--crf " + text + ": give a whole number";
                return std::nullopt;
            }
            crfGiven = true;
        }
    }
    // Comes before the checks on names, so "--help" works without an OUTPUT. A faulty option
    // anywhere on the line is still reported first, as the loop has returned by then.
    if (options.help || options.version)
        return options;
    if (outputs.empty()) {
        *error = "no OUTPUT file given (see --help)";
        return std::nullopt;
    }
    // FOLDER OUTPUT, as the launcher takes its FOLDER.
    if (outputs.size() == 2 && !dataGiven) {
        // An empty folder would otherwise pass for none given, and the caller would use the
        // shipped data instead.
        if (outputs[0].empty()) {
            *error = "FOLDER is empty (see --help)";
            return std::nullopt;
        }
        options.dataFolder = outputs[0];
        outputs.erase(outputs.begin());
    }
    // Reached with two names when --data was given, or with three and more in any case.
    if (outputs.size() > 1) {
        *error = std::string(dataGiven ? "--data and a FOLDER both given; " : "") +
                 "one OUTPUT file only; also given: " + outputs[1];
        return std::nullopt;
    }
    options.output = outputs[0];
    const std::optional<Container> container = ContainerOf(options.output);
    if (!container) {
        *error = options.output + ": unknown kind of file; name it .webm, .mp4 or .mkv";
        return std::nullopt;
    }
    options.container = *container;
    if (crfGiven) {
        // The same number may suit one kind and not another: 55 passes for .webm and is refused
        // for .mp4.
        const QualityRange range = CrfRange(options.container);
        if (crf < range.lowest || crf > range.highest) {
            *error = "--crf " + std::to_string(crf) + ": from " + std::to_string(range.lowest) +
                     " to " + std::to_string(range.highest) + " for this kind of file";
            return std::nullopt;
        }
        options.crf = static_cast<int>(crf);
    }
    return options;
}

// Returns the first problem found, or an empty string when both paths will do. The data folder
// must be filled in before the call, as an empty name fails the first test.
std::string CheckPaths(const Options& options) {
    struct stat status {};
    if (stat(options.dataFolder.c_str(), &status) != 0)
        return options.dataFolder + ": no such folder";
    if (!S_ISDIR(status.st_mode))
        return options.dataFolder + ": is a file, not a folder";
    const std::string folder = FolderOf(options.output);
    if (stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return options.output + ": the folder " + folder + " does not exist";
    // The video is written beside OUTPUT and renamed at the end, so the folder itself must allow
    // new entries, even when OUTPUT exists already.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        return options.output + ": cannot write in the folder " + folder;
    // lstat sees the link itself, so a link whose target is gone counts as existing; with --force
    // it is then refused below, where stat fails.
    if (lstat(options.output.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode))
            return options.output + ": is a folder";
        if (!options.force)
            return options.output + ": exists already; --force replaces it";
        // A pipe or a device is never opened (a pipe would block) nor replaced; a link is
        // followed to the file it names.
        if (stat(options.output.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            return options.output +
                   ": not a regular file; give the name of a new file or of a "
                   "video to replace";
    }
    return "";
}

// Finds the data relative to the running program, so a moved installation still works:
// /usr/bin/sprite-capture gives /usr/bin, then /usr, then /usr/share/games/sprite. For a program
// in /bin the second step gives "/", and the extra slash is left out.
std::string ShippedDataFolder() {
    std::vector<char> program(PATH_MAX + 1);
    const ssize_t length = readlink("/proc/self/exe", program.data(), PATH_MAX);
    if (length <= 0)
        return "/usr/share/games/sprite";
    // readlink does not end its text with a zero, so the string is built from the length it
    // returned.
    const std::string bin = FolderOf(std::string(program.data(), static_cast<size_t>(length)));
    return FolderOf(bin) + (FolderOf(bin) == "/" ? "" : "/") + "share/games/sprite";
}

// One file of the 26 names is enough, since the demo plays with the rest missing. Only the
// presence of a name is tested, not what it holds.
bool HoldsDemoFiles(const std::string& folder) {
    std::vector<std::string> names = {"ms.xm", "ti.cng", "tx.cng"};
    for (int n = 0; n <= 22; ++n)
        names.push_back(std::to_string(n) + ".cng");
    for (const std::string& name : names) {
        struct stat status {};
        if (lstat((folder + "/" + name).c_str(), &status) == 0)
            return true;
    }
    return false;
}

// The names in this text must be kept in step with the list in HoldsDemoFiles.
std::string NoDemoFilesLine(const std::string& folder) {
    return folder + ": holds none of the demo's files (ms.xm, ti.cng, tx.cng, 0.cng to 22.cng)";
}

// Must run before anything changes the current folder, against which a relative name is resolved.
// Except for links the path is only joined, not tidied: "../a.mp4" in /home/u becomes
// /home/u/../a.mp4.
std::optional<std::string> AbsolutePath(const std::string& path, std::string* error) {
    struct stat status {};
    // A link to a file is replaced by replacing that file, not the link.
    if (lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
        // realpath allocates its result, which is copied and then freed. For a link that leads
        // nowhere it returns null, and the link's own path goes on to be refused by CheckPaths.
        char* target = realpath(path.c_str(), nullptr);
        if (target != nullptr) {
            std::string resolved = target;
            std::free(target);
            return resolved;
        }
    }
    if (!path.empty() && path[0] == '/')
        return path;
    std::vector<char> folder(PATH_MAX + 1);
    if (getcwd(folder.data(), folder.size()) == nullptr) {
        *error = path + ": the current folder cannot be found (" + std::strerror(errno) +
                 "); give OUTPUT as a full path";
        return std::nullopt;
    }
    return std::string(folder.data()) + "/" + path;
}

// Returns a string literal, which the caller must not free. The limits and defaults in it are
// written out by hand, so a change to CrfRange or to the bounds in ParseOptions must be repeated
// here.
const char* UsageText() {
    return "Usage: sprite-capture [options] [FOLDER] OUTPUT\n"
           "Runs the Sprite demo without a screen and writes it, with its music, as a video.\n"
           "Without FOLDER it plays the shipped files; with FOLDER, the files found there (a\n"
           "missing file is left out). OUTPUT's extension picks the kind: .webm (VP9 and Opus),\n"
           ".mp4 (H.264 and AAC), .mkv (VP9 and Opus in Matroska).\n"
           "\n"
           "  --data DIR     the data folder, as FOLDER\n"
           "  --size WxH     the video's size, even numbers up to 7680x4320 (default 1920x1080);\n"
           "                 the 800x600 picture is scaled to fit, with black bars\n"
           "  --fps N        the video's frames per second, 1 to 240 (default 60)\n"
           "  --seconds S    the video's length (default: one pass of the music; 60 s when\n"
           "                 there is no music)\n"
           "  --seed N       the demo's random seed, 0 to 4294967295 (default 0)\n"
           "  --crf N        quality, lower is better: 0 to 63 for VP9 (default 30),\n"
           "                 0 to 51 for H.264 (default 20)\n"
           "  --force        replace OUTPUT if it exists (only once the new one is complete)\n"
           "  -h, --help     this text\n"
           "  -V, --version  the program's version\n"
           "\n"
           "The demo runs as on its own 100 Hz display; the video shows it at N frames per\n"
           "second, in real time whatever N.\n"
           "The video is written beside OUTPUT and takes its name only when complete: a failure\n"
           "leaves no file and an existing OUTPUT as it was. Ctrl-C stops early and leaves a\n"
           "playable file of what was done; a second Ctrl-C ends at once and leaves none.\n";
}

}  // namespace capture
