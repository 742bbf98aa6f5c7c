// The demo's start-up, in process and on the headless host, for the benchmarks: the same calls in
// the same order as DemoMain, with the shipped data, up to the frame loop.
#pragma once

struct DemoSetupOptions {
    // Sound device and the music module; without them the frame's volume calls do nothing.
    bool audio = true;
};

// Runs from the folder that holds the shipped data; false when a step that DemoMain would
// report failed.
bool DemoStartUp(const DemoSetupOptions& options);
// The demo's teardown without ending the process.
void DemoTearDown();
// The folder of the shipped data.
const char* DemoAssetFolder();
