// Short-lived copies of the running program, for work that may crash or must be ended at once
// (a driver's trial, a dialog). A copy learns its task from its environment before main runs.
//
// What a process inherits never makes it a copy: the task is trusted only together with the
// identity (device and inode) of the pipe that the program handed the copy as its standard
// output, which no other process is given. Every variable of the copies' own is taken out of
// the environment of every process at start, so neither what the program was started with nor
// what a copy was started with reaches anything started later.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace host {

// Starts /proc/self/exe for task with this process's environment, less every variable of the
// copies' own, plus settings (name, value), its standard output on output (a pipe) and its
// standard error on /dev/null, in a process group of its own when ownGroup is set (the copy's
// id is the group's). Returns the copy's id, or -1.
pid_t SpawnCopy(const char* task, const std::vector<std::pair<std::string, std::string>>& settings,
                int output, bool ownGroup);

// True in a copy that SpawnCopy started for task, false in every other process. The first call
// (before main, from the tasks' own start) clears the copies' variables from the environment.
bool StartedAsCopy(const char* task);
// A setting that the copy was started with; null when it was given none of that name.
const char* CopySetting(const char* name);
// In a copy: signal is sent to it when the program that started it ends; if the program is
// gone already, the copy ends here with exit code 1.
void EndWithProgram(int signal);

}  // namespace host
