// Short-lived copies of the running program, for work that may crash or must be ended at once
// (a driver's trial, a dialog). A copy learns its task from its environment before main runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace host {

// Starts /proc/self/exe with this process's environment plus settings ("NAME=value", replacing
// any of the same name), its standard output on `output` and its standard error on /dev/null,
// in a process group of its own when ownGroup is set (the copy's id is the group's). Returns the
// copy's id, or -1.
pid_t SpawnCopy(const char* name, const std::vector<std::string>& settings, int output,
                bool ownGroup);

}  // namespace host
