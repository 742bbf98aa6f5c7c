#include "capture/output_file.h"

#include "capture/options.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace capture {

namespace {

// What the process's one file is at, for a signal handler to read: set only while the signals
// are blocked, so that a handler never sees it half-way.
enum Phase : int { kNone, kWriting, kPlacing, kPlaced };
std::atomic<int> phase{kNone};
static_assert(std::atomic<int>::is_always_lock_free);
int folderDescriptor = -1;
char folderName[PATH_MAX + 1];
dev_t folderDevice = 0;
ino_t folderInode = 0;
char temporaryName[NAME_MAX + 1];
ino_t temporaryInode = 0;
// The name that the complete file has, or is being given, in the folder.
char placedName[NAME_MAX + 1];
void (*placedHook)() = nullptr;

std::string NameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void CopyName(char* into, size_t size, const std::string& name) {
    const size_t length = std::min(name.size(), size - 1);
    std::memcpy(into, name.data(), length);
    into[length] = '\0';
}

bool MayOverrideOwnership() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return geteuid() == 0;
    return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

bool Protected(const std::string& path, std::string* what) {
    struct statx status {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &status) != 0)
        return false;
    const uint64_t known = status.stx_attributes_mask & status.stx_attributes;
    if ((known & STATX_ATTR_IMMUTABLE) != 0) {
        *what = "immutable (chattr +i)";
        return true;
    }
    if ((known & STATX_ATTR_APPEND) != 0) {
        *what = "append-only (chattr +a)";
        return true;
    }
    return false;
}

// The folder's path now: the one given while the folder is still there, else where it went.
// Async-signal-safe; into must hold PATH_MAX + 1 bytes.
const char* FolderNow(char* into) {
    struct stat status {};
    if (stat(folderName, &status) == 0 && status.st_dev == folderDevice &&
        status.st_ino == folderInode)
        return folderName;
    char link[32] = "/proc/self/fd/";
    // The descriptor's digits, without the C library's formatting.
    char digits[12];
    int count = 0;
    for (int value = folderDescriptor; count == 0 || value > 0; value /= 10)
        digits[count++] = static_cast<char>('0' + value % 10);
    size_t at = std::strlen(link);
    while (count > 0)
        link[at++] = digits[--count];
    link[at] = '\0';
    const ssize_t length = readlink(link, into, PATH_MAX);
    if (length <= 0)
        return folderName;
    into[length] = '\0';
    return into;
}

void Say(const char* text) {
    [[maybe_unused]] const ssize_t said = write(STDERR_FILENO, text, std::strlen(text));
}

bool PlacedIsTemporary() {
    struct stat status {};
    return fstatat(folderDescriptor, placedName, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           status.st_ino == temporaryInode;
}

// Puts the temporary file under name; without replace, fails with EEXIST when name exists.
bool Rename(const char* name, bool replace) {
    CopyName(placedName, sizeof placedName, name);
    if (replace)
        return renameat(folderDescriptor, temporaryName, folderDescriptor, name) == 0;
    if (renameat2(folderDescriptor, temporaryName, folderDescriptor, name, RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the exclusive rename: a hard link fails on an existing name too.
    if (linkat(folderDescriptor, temporaryName, folderDescriptor, name, 0) != 0)
        return false;
    unlinkat(folderDescriptor, temporaryName, 0);
    return true;
}

// A visible name for a complete video that cannot take the output's: NAME-N.EXT.
std::string KeptName(const std::string& name, int number) {
    const size_t dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
    return stem + "-" + std::to_string(number) + extension;
}

}  // namespace

CaughtSignalsHeld::CaughtSignalsHeld() {
    const sigset_t caught = CaughtSignals();
    pthread_sigmask(SIG_BLOCK, &caught, &before_);
}

CaughtSignalsHeld::~CaughtSignalsHeld() {
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

sigset_t CaughtSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPROF,
                             SIGVTALRM, SIGIO, SIGPWR, SIGSTKFLT, SIGXCPU})
        sigaddset(&set, signal);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal)
        sigaddset(&set, signal);
    return set;
}

std::string OutputRefusal(const std::string& path, bool replace) {
    const std::string folder = FolderOf(path);
    const std::string name = NameOf(path);
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    if (longest > 0 && name.size() > static_cast<size_t>(longest)) {
        return path + ": the name is longer than the " + std::to_string(longest) +
               " bytes that this file system takes";
    }
    std::string what;
    if (Protected(folder, &what))
        return path + ": the folder " + folder + " is " + what + "; no file can be put in it";
    struct stat file {};
    if (!replace || lstat(path.c_str(), &file) != 0)
        return "";
    if (Protected(path, &what))
        return path + ": the file is " + what + "; it cannot be replaced";
    struct stat holder {};
    if (stat(folder.c_str(), &holder) == 0 && (holder.st_mode & S_ISVTX) != 0 &&
        file.st_uid != geteuid() && holder.st_uid != geteuid() && !MayOverrideOwnership()) {
        return path + ": the file belongs to another user in a folder with the sticky bit (" +
               folder + "); it cannot be replaced";
    }
    return "";
}

OutputFile::~OutputFile() {
    Abandon();
}

void OutputFile::SetPlacedHook(void (*hook)()) {
    placedHook = hook;
}

bool OutputFile::Create(const std::string& path, bool replace, std::string* error) {
    Abandon();
    path_ = path;
    replace_ = replace;
    place_ = path;
    size_ = 0;
    kept_ = false;
    const std::string folder = FolderOf(path);
    // Short enough for the file system's limit on names with what is added, whatever the
    // output's name.
    const long longest = pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::string name =
        NameOf(path).substr(0, longest > 60 ? std::min<size_t>(200, longest - 40) : 20);
    struct stat old {};
    const bool replacing = replace && stat(path.c_str(), &old) == 0;
    const CaughtSignalsHeld held;
    if (folderDescriptor >= 0)
        close(folderDescriptor);
    phase.store(kNone);
    folderDescriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be written but not read still takes names; it is then not synced.
    if (folderDescriptor < 0 && errno == EACCES)
        folderDescriptor = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (folderDescriptor < 0 || fstat(folderDescriptor, &status) != 0 || folder.size() > PATH_MAX) {
        *error = path + ": cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    CopyName(folderName, sizeof folderName, folder);
    folderDevice = status.st_dev;
    folderInode = status.st_ino;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string candidate =
            "." + name + "." + std::to_string(getpid()) + "-" + std::to_string(attempt) + ".part";
        // Nothing at the name is ever opened: neither a file nor a link.
        descriptor_ = openat(folderDescriptor, candidate.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (descriptor_ < 0) {
            if (errno != EEXIST) {
                *error = path + ": cannot write in " + folder + ": " + std::strerror(errno);
                return false;
            }
            continue;
        }
        CopyName(temporaryName, sizeof temporaryName, candidate);
        fstat(descriptor_, &status);
        temporaryInode = status.st_ino;
        phase.store(kWriting);
        if (replacing)
            fchmod(descriptor_, old.st_mode & 0777);
        // The descriptor's own name reaches this file even if its folder is moved or a link
        // takes its name; without /proc, its name in the folder as given.
        writingName_ = "/proc/self/fd/" + std::to_string(descriptor_);
        struct stat reached {};
        if (stat(writingName_.c_str(), &reached) != 0 || reached.st_ino != status.st_ino ||
            reached.st_dev != status.st_dev)
            writingName_ = folder + "/" + candidate;
        return true;
    }
    *error = path + ": no free name for a temporary file in " + folder;
    return false;
}

bool OutputFile::Complete(std::string* error) {
    if (descriptor_ < 0 || phase.load() != kWriting) {
        *error = path_ + ": no file to complete";
        return false;
    }
    struct stat status {};
    if (fsync(descriptor_) != 0 || fstat(descriptor_, &status) != 0) {
        *error = path_ + ": " +
                 (errno == EFBIG ? "the limit on a file's size (ulimit -f) was reached"
                                 : std::strerror(errno));
        return false;
    }
    size_ = status.st_size;
    const std::string name = NameOf(path_);
    std::string kept;
    {
        const CaughtSignalsHeld held;
        phase.store(kPlacing);
        bool placed = Rename(name.c_str(), replace_);
        const int failure = errno;
        if (placed && placedHook != nullptr)
            placedHook();
        // A complete video is never destroyed: another free name beside it, or the one it has.
        for (int number = 1; !placed && number < 100 && (failure == EEXIST || number == 1);
             ++number) {
            kept = KeptName(name, number);
            placed = Rename(kept.c_str(), false);
            if (!placed && errno != EEXIST)
                break;
        }
        if (!placed) {
            kept = temporaryName;
            CopyName(placedName, sizeof placedName, kept);
        }
        phase.store(kPlaced);
        close(descriptor_);
        descriptor_ = -1;
        char now[PATH_MAX + 1];
        place_ = std::string(FolderNow(now)) + "/" + placedName;
        kept_ = !kept.empty();
        if (kept_) {
            *error = path_ + ": " +
                     (failure == EEXIST ? "made by another program meanwhile (--force replaces it)"
                                        : "cannot put the file in place: " +
                                              std::string(std::strerror(failure))) +
                     "; the complete video is kept as " + place_;
            return false;
        }
    }
    // The new name durable too; a file system that cannot sync a folder has nothing to do.
    fsync(folderDescriptor);
    return true;
}

void OutputFile::Abandon() {
    if (descriptor_ < 0)
        return;
    const CaughtSignalsHeld held;
    if (phase.load() == kWriting) {
        unlinkat(folderDescriptor, temporaryName, 0);
        phase.store(kNone);
    }
    close(descriptor_);
    descriptor_ = -1;
}

void EndFromSignal(const char* line, int code) {
    Say(line);
    const int now = phase.load();
    bool complete = now == kPlaced;
    // Between the rename and its record: whether the rename came first tells.
    if (now == kPlacing)
        complete = PlacedIsTemporary();
    if (now == kWriting || (now == kPlacing && !complete)) {
        unlinkat(folderDescriptor, temporaryName, 0);
        Say("; no video was written\n");
    } else if (complete) {
        // A file system without the exclusive rename may still hold the temporary name too.
        struct stat status {};
        if (fstatat(folderDescriptor, temporaryName, &status, AT_SYMLINK_NOFOLLOW) == 0 &&
            status.st_ino == temporaryInode && std::strcmp(temporaryName, placedName) != 0)
            unlinkat(folderDescriptor, temporaryName, 0);
        char folder[PATH_MAX + 1];
        Say("; ");
        Say(FolderNow(folder));
        Say("/");
        Say(placedName);
        Say(" is complete up to there\n");
    } else {
        Say("\n");
    }
    _exit(code);
}

void EndAtOnce() {
    EndFromSignal("sprite-capture: ended at once by a second signal", kExitInterrupted);
}

namespace {

// Each line made before any signal can come, so that the handler only writes.
constexpr int kSignals = 65;
char signalLines[kSignals][96];

const char* Why(int signal) {
    switch (signal) {
        case SIGXCPU:
            return " (the limit on processor time, ulimit -t)";
        case SIGALRM:
        case SIGVTALRM:
        case SIGPROF:
            return " (a timer)";
        default:
            return "";
    }
}

}  // namespace

void EndBySignal(int signal) {
    const bool known = signal > 0 && signal < kSignals && signalLines[signal][0] != '\0';
    EndFromSignal(known ? signalLines[signal] : "sprite-capture: ended by a signal", 128 + signal);
}

void CatchOtherSignals() {
    const sigset_t caught = CaughtSignals();
    struct sigaction action {};
    action.sa_handler = &EndBySignal;
    // The others wait while one ends the process.
    action.sa_mask = caught;
    for (int signal = 1; signal < kSignals; ++signal) {
        if (sigismember(&caught, signal) != 1 || signal == SIGINT || signal == SIGTERM ||
            signal == SIGHUP || signal == SIGQUIT)
            continue;
        std::string name;
        if (signal == SIGIO) {
            // The C library calls it by its other name, SIGPOLL.
            name = "SIGIO";
        } else if (signal >= SIGRTMIN) {
            name = "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
        } else {
            const char* abbreviation = sigabbrev_np(signal);
            name = std::string("SIG") + (abbreviation != nullptr ? abbreviation : "?");
        }
        snprintf(signalLines[signal], sizeof signalLines[signal], "sprite-capture: ended by %s%s",
                 name.c_str(), Why(signal));
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace capture
