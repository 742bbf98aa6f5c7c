// The demo's start-up, in process and on the headless host, for the benchmarks: DemoMain's own,
// with the shipped data and a fixed seed, up to the frame loop.
#pragma once

struct DemoSetupOptions {
    // The music plays; without it no thread mixes alongside and the frame's volume calls do
    // nothing.
    bool audio = true;
};

// Runs from the folder that holds the shipped data; false when a step that DemoMain would
// report failed.
bool DemoStartUpHeadless(const DemoSetupOptions& options);
// The demo's teardown without ending the process.
void DemoTearDown();
// The folder of the shipped data.
const char* DemoAssetFolder();
