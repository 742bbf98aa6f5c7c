/*
 * Turns size, rate and folder arguments into a demo run's settings, then opens the output file and
 * starts the run with them.
 */
#include "capture/tool_start.h"

#include <cstdlib>
#include <string>

namespace capture {

std::optional<DemoRunSettings> ToolSettings(const char* data, const char* size,
                                            const char* framesPerSecond) {
    DemoRunSettings settings;
    // "640x480" converts two numbers and passes; "640" converts one and yields nothing.
    if (std::sscanf(size, "%dx%d", &settings.width, &settings.height) != 2)
        return std::nullopt;
    settings.dataFolder = data;
    settings.framesPerSecond = std::atoi(framesPerSecond);
    return settings;
}

// On success the caller must close the file; null means the reason is already on standard error.
std::FILE* StartWriting(DemoRun& run, const DemoRunSettings& settings, const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::perror(path);
        return nullptr;
    }
    std::string error;
    if (!run.Start(settings, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        std::fclose(file);
        return nullptr;
    }
    return file;
}

}  // namespace capture
