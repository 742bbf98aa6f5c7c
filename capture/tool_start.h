// The start that the measurement tools share (tools/capture_frame.cpp, tools/capture_raw.cpp):
// their arguments begin DATA WIDTHxHEIGHT FPS, and each writes a file that its caller names.
#pragma once

#include <cstdio>
#include <optional>

#include "capture/demo_run.h"

namespace capture {

// The settings that DATA, WIDTHxHEIGHT and FPS name, FPS read as atoi reads it; nothing when
// WIDTHxHEIGHT does not begin with two numbers. The sizes are not checked: each tool has its own
// limits.
std::optional<DemoRunSettings> ToolSettings(const char* data, const char* size,
                                            const char* framesPerSecond);

// Opens path for writing, then starts run: in that order, because the start enters the data
// folder and path is named against the folder that the tool was started in. Returns the open
// file; nullptr after a line on the standard error stream when either fails (the run is not
// started when the file could not be opened).
std::FILE* StartWriting(DemoRun& run, const DemoRunSettings& settings, const char* path);

}  // namespace capture
