// The video's file, which appears under the output's name only when complete: written into a new
// file of a name of its own beside the output, made durable, and put in place by one rename that
// never replaces a file unless asked to. Its folder is held open from the start, so that the
// file ends up in it even when the folder is moved meanwhile, and what is said names where the
// video really is. A process makes one such file at a time; a signal handler may end it.
#pragma once

#include <signal.h>

#include <cstdint>
#include <string>

namespace capture {

// What can be known before any work: an empty string when a file can be put at path, else one
// line. The name must fit the file system's limit on names; with replace, a file at path must be
// one that this process may replace (not protected by a folder's sticky bit, not immutable).
std::string OutputRefusal(const std::string& path, bool replace);

class OutputFile {
  public:
    OutputFile() = default;
    // Removes the new file unless it was put in place.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Creates the new, empty file beside path; nothing that is at any name already is opened or
    // written. False with error set to one line when it cannot.
    bool Create(const std::string& path, bool replace, std::string* error);
    // A name that opens the new file itself, wherever its folder has gone since.
    const std::string& WritingName() const { return writingName_; }

    // Syncs the written file, puts it under path (over the old file with replace) and syncs the
    // folder. False with error set to one line when it could not be put in place; a complete
    // video is then kept and the line says where (no file is destroyed).
    bool Complete(std::string* error);
    // Where the complete video is: path, or the same name in its folder's new place.
    const std::string& Place() const { return place_; }
    int64_t Size() const { return size_; }
    // Complete failed, and the complete video is kept at Place.
    bool Kept() const { return kept_; }

    // Removes the new file; path is left as it was.
    void Abandon();

    // For tests: called between the rename and the moment the file counts as in place.
    static void SetPlacedHook(void (*hook)());

  private:
    int descriptor_ = -1;
    std::string path_;
    bool replace_ = false;
    std::string writingName_;
    std::string place_;
    int64_t size_ = 0;
    bool kept_ = false;
};

// The signals whose default action ends the process and that the capture catches: the four
// requests to stop (SIGINT, SIGTERM, SIGHUP, SIGQUIT) and the others (SIGUSR1 and the like,
// SIGXCPU, the real-time signals). Not the faults (SIGSEGV and the like), nor SIGKILL.
sigset_t CaughtSignals();

// Blocks the caught signals in the calling thread for as long as it lives; threads started
// meanwhile keep them blocked. A signal that comes meanwhile waits.
class CaughtSignalsHeld {
  public:
    CaughtSignalsHeld();
    ~CaughtSignalsHeld();
    CaughtSignalsHeld(const CaughtSignalsHeld&) = delete;
    CaughtSignalsHeld& operator=(const CaughtSignalsHeld&) = delete;

  private:
    sigset_t before_;
};

// From a signal handler, async-signal-safe: writes line to standard error, then removes the new
// file of the open capture, if any, and ends that line with what is left ("no video was written"
// or the complete video's place), and ends the process with code.
[[noreturn]] void EndFromSignal(const char* line, int code);

// The exit code of a capture that a request to stop ended, as a shell reports SIGINT.
constexpr int kExitInterrupted = 130;

// For a second request to stop: "ended at once by a second signal", exit kExitInterrupted.
[[noreturn]] void EndAtOnce();
// For a caught signal that is no request to stop: ends at once with one line that names it,
// exit code 128 + signal, as a shell reports a process that the signal ended.
void EndBySignal(int signal);
// Installs EndBySignal for every caught signal but the four requests to stop.
void CatchOtherSignals();

}  // namespace capture
