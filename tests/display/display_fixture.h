// Set-up shared by the display tests: the headless host, the heaps, and a screen opened on the
// recording fake DirectDraw.
#pragma once

#include <gtest/gtest.h>

#include "display/fake_ddraw_fixture.h"

// Once per process: the headless host and the two heaps.
void DisplayProcessSetUp();

// ScreenInit with a fresh fake DirectDraw world (and the given monitor rate and mode masks
// already set by configure, if any), then ScreenOpen(width, height, depth, "Test"). The call log
// is cleared afterwards.
fake::FakeWorld& OpenFakeScreen(int32_t width, int32_t height, int32_t depth,
                                void (*configure)(fake::FakeWorld&) = nullptr);

// ScreenShutdown, then every piece of display state back to its process-start value (the
// window, created once, stays).
void ResetDisplay();

// A test whose screen is reset before and after it runs.
class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DisplayProcessSetUp();
        ResetDisplay();
    }
    void TearDown() override { ResetDisplay(); }
};
