// Controls of the module-music stand-in for tests.
#pragma once

#include <functional>

// While set, called on a module load's own thread just before the music library makes the
// player, so that a test can hold the load under way for as long as it needs; empty removes it.
void MidasSetPlayerMakingHook(std::function<void()> hook);
