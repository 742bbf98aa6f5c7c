// Whole program runs of DemoMain on the headless host, one child process per case: each start-up
// failure shows its message and every way out ends with exit code 0.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "demo/demo.h"
#include "platform/ddraw/ddraw.h"
#include "platform/dinput/dinput.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "platform/win32/testing.h"
#include "platform/win32/win32.h"
#include "support/test_os.h"

namespace {

constexpr int kEscapeUsage = 41;
constexpr uint64_t kFramesBeforeEscape = 5;

// The stand-in's DirectDraw behind a wrapper that can refuse Direct3D or every display mode.
class RestrictedDirectDraw final : public IDirectDraw7 {
  public:
    // Takes over the caller's reference to real instead of adding one; Release gives it back.
    RestrictedDirectDraw(IDirectDraw7* real, bool refuseDirect3D, bool refuseModes)
        : real_(real), refuseDirect3D_(refuseDirect3D), refuseModes_(refuseModes) {}

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        // Answers with the wrapper itself, so that asking again for IDirectDraw7 does not hand out
        // the real object and slip past the refusals. As COM requires, the returned pointer
        // carries its own reference.
        if (iid == IID_IDirectDraw7) {
            AddRef();
            *object = static_cast<IDirectDraw7*>(this);
            return S_OK;
        }
        if (iid == IID_IDirect3D7 && refuseDirect3D_) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        return real_->QueryInterface(iid, object);
    }
    ULONG AddRef() override { return ++references_; }
    // The wrapper holds a single reference to the real object however many it has given out
    // itself, and drops it with its own last one. The count is copied to left first, because
    // references_ is gone after delete this.
    ULONG Release() override {
        const ULONG left = --references_;
        if (left == 0) {
            real_->Release();
            delete this;
        }
        return left;
    }

    HRESULT SetCooperativeLevel(HWND window, DWORD flags) override {
        return real_->SetCooperativeLevel(window, flags);
    }
    HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bitsPerPixel, DWORD refreshRate,
                           DWORD flags) override {
        // Refuses whatever size, depth or rate is asked for, so trying another mode does not help
        // the demo.
        if (refuseModes_)
            return DDERR_INVALIDMODE;
        return real_->SetDisplayMode(width, height, bitsPerPixel, refreshRate, flags);
    }
    HRESULT RestoreDisplayMode() override { return real_->RestoreDisplayMode(); }
    HRESULT CreateSurface(DDSURFACEDESC2* description, IDirectDrawSurface7** surface,
                          IUnknown* outer) override {
        return real_->CreateSurface(description, surface, outer);
    }
    HRESULT GetMonitorFrequency(DWORD* frequency) override {
        return real_->GetMonitorFrequency(frequency);
    }
    HRESULT RestoreAllSurfaces() override { return real_->RestoreAllSurfaces(); }

  private:
    // Private, so that an instance can end only through Release and cannot be put on the stack.
    ~RestrictedDirectDraw() override = default;

    IDirectDraw7* real_;
    bool refuseDirect3D_;
    bool refuseModes_;
    ULONG references_ = 1;
};

// Makes the real object and wraps it, passing its one reference to the wrapper. The result is
// treated as an IDirectDraw7 whatever iid says, so the caller has to ask for that interface. On
// failure the real error code is returned and *object is left untouched.
HRESULT CreateRestricted(GUID* driver, void** object, REFIID iid, IUnknown* outer,
                         bool refuseDirect3D, bool refuseModes) {
    IDirectDraw7* real = nullptr;
    const HRESULT result = DirectDrawCreateEx(driver, reinterpret_cast<void**>(&real), iid, outer);
    if (result != DD_OK)
        return result;
    *object =
        static_cast<IDirectDraw7*>(new RestrictedDirectDraw(real, refuseDirect3D, refuseModes));
    return DD_OK;
}

// An exported function has the fixed DirectDrawCreateEx signature with no place for the two flags,
// so each restriction gets a function of its own.
HRESULT DirectDrawCreateExWithoutDirect3D(GUID* driver, void** object, REFIID iid,
                                          IUnknown* outer) {
    return CreateRestricted(driver, object, iid, outer, true, false);
}

HRESULT DirectDrawCreateExWithoutModes(GUID* driver, void** object, REFIID iid, IUnknown* outer) {
    return CreateRestricted(driver, object, iid, outer, false, true);
}

void RegisterDirectDraw(DirectDrawCreateExFunction create) {
    // Static, so that the table outlives this call. There is one slot, and a second call
    // overwrites the first function.
    static ModuleExport exports[1];
    exports[0] = {"DirectDrawCreateEx", reinterpret_cast<FARPROC>(create)};
    PlatformRegisterModule("DDRAW.DLL", exports, std::size(exports));
}

// A DirectInput that must never be created: the child dies with a signal, not exit code 0.
HRESULT DirectInputCreateExForbidden(HINSTANCE, DWORD, REFIID, void**, IUnknown*) {
    std::fputs("DirectInputCreateEx called\n", stderr);
    std::abort();
}

// Ends a child whose demo never gets to its teardown.
void StartWatchdog() {
    // Detached, since nobody joins it: a demo that ends in time takes the thread down with the
    // process. Otherwise _exit stops the child at once, without running exit handlers while the
    // main thread is still busy, and code 1 fails the test.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::fputs("the demo did not end\n", stderr);
        _exit(1);
    }).detach();
}

// Presses Escape once the demo has shown some frames.
void PressEscapeAfterFrames() {
    std::thread([] {
        // Polls each millisecond. A demo that never presents enough frames keeps this loop waiting
        // until the watchdog ends the child.
        while (host::HeadlessPresentCount() < kFramesBeforeEscape) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Written before the key goes down, so the line is already in stderr when the demo reacts
        // and exits; the test looks for it there. The count can be above five, as frames go on
        // between two polls.
        std::fprintf(stderr, "Escape after %llu frames\n",
                     static_cast<unsigned long long>(host::HeadlessPresentCount()));
        host::HeadlessSetKey(kEscapeUsage, true);
    }).detach();
}

void EnterFolder(const std::string& folder) {
    if (chdir(folder.c_str()) != 0) {
        std::fprintf(stderr, "cannot enter %s\n", folder.c_str());
        _exit(1);
    }
}

// Selects the branch of the switch in RunDemo. The values up to kNoPresentation each break one
// thing the start-up needs; the later ones let the demo reach its frames.
enum class Setup {
    kNoDisplay,
    kNoDirectInput,
    kNoDirect3D,
    kNoAudio,
    kNoDisplayMode,
    // The real stand-in on a display that can show no picture (an 8-bit desktop).
    kNoPresentation,
    kAssets,
    kNoAssets,
    // The headless host asks to quit after some frames, as a scripted whole-process run does.
    kQuitRequest,
};

struct RunCase {
    const char* name;
    Setup setup;
    const char* commandLine;
    // The message box text, or null for a run that must show none and end on Escape.
    const char* message;
    // DINPUT.DLL's reference count when the message is shown.
    int directInputReferences;
};

// The last column also checks how far the start-up got: 1 means DINPUT.DLL is still held when the
// message appears, 0 that it is not.
const RunCase kRunCases[] = {
    {"NoDisplay", Setup::kNoDisplay, "", "Can't open DirectX 7 Or later", 0},
    {"NoDirectInput", Setup::kNoDirectInput, "", "Can't open DirectX 7 Or later", 0},
    {"NoDirect3D", Setup::kNoDirect3D, "", "Direct3D system can't be initialized correctly", 1},
    {"NoAudio", Setup::kNoAudio, "", "Can't open DirectX or Sound Card is not present", 1},
    {"NoDisplayMode", Setup::kNoDisplayMode, "", "Can't open a 640*480 - 16 bit screen !", 1},
    {"NoPresentation", Setup::kNoPresentation, "", "Can't open a 640*480 - 16 bit screen !", 1},
    {"Assets", Setup::kAssets, "", nullptr, 0},
    {"AssetsWithArguments", Setup::kAssets, "-window -width 640 -nosound other.xm", nullptr, 0},
    {"NoAssets", Setup::kNoAssets, "", nullptr, 0},
    {"QuitRequest", Setup::kQuitRequest, "", nullptr, 0},
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const RunCase& run, std::ostream* out) {
    *out << run.name;
}

// Puts a backslash before each character with a meaning in a regular expression. Without it,
// "640*480" would ask for 64, any number of zeros and 480, and would not match the message's own
// asterisk.
std::string RegexQuoted(const std::string& text) {
    std::string quoted;
    for (char c : text) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

// The same regular expressions everywhere: GoogleTest's own on Windows has no brackets.
::testing::Matcher<const std::string&> ContainsPattern(const std::string& pattern) {
    // The pattern is captured by value because the matcher is used after this function has
    // returned. A match anywhere in the child's stderr is enough.
    return ::testing::Truly([pattern](const std::string& text) {
        return std::regex_search(text, std::regex(pattern));
    });
}

// emptyFolder: where the run without data files starts.
[[noreturn]] void RunDemo(const RunCase& run, const std::string& emptyFolder) {
    if (run.setup == Setup::kQuitRequest)
        test_os::SetVariable("SPRITE_HEADLESS_QUIT_AFTER", "5");
    StartWatchdog();
    host::UseHeadless();
    // Comes before the switch, whose cases replace or hide single modules of this standard set.
    PlatformRegisterStandardModules();
    const bool messageExpected = run.message != nullptr;
    // Writes the message in the form the test's pattern expects, with the reference count taken
    // while the box would be open. A message in a run that should show none ends the child with
    // code 2; otherwise IDOK lets the demo carry on to its own exit.
    PlatformSetMessageBoxHook([messageExpected](HWND, const char* text, const char* caption, UINT) {
        std::fprintf(stderr, "%s: %s\nDINPUT.DLL references: %d\n", caption, text,
                     PlatformModuleReferences("DINPUT.DLL"));
        if (!messageExpected)
            _exit(2);
        return IDOK;
    });
    switch (run.setup) {
        case Setup::kNoDisplay: {
            host::HeadlessSetDisplayAvailable(false);
            // Replaces DirectInput with a function that aborts, so the case also proves that a
            // missing display stops the start-up before input is created.
            static const ModuleExport forbidden[] = {
                {"DirectInputCreateEx", reinterpret_cast<FARPROC>(&DirectInputCreateExForbidden)}};
            PlatformRegisterModule("DINPUT.DLL", forbidden, std::size(forbidden));
            break;
        }
        case Setup::kNoDirectInput:
            PlatformSetModuleMissing("DINPUT.DLL", true);
            break;
        case Setup::kNoDirect3D:
            RegisterDirectDraw(&DirectDrawCreateExWithoutDirect3D);
            break;
        case Setup::kNoAudio:
            host::HeadlessSetAudioAvailable(false);
            break;
        case Setup::kNoDisplayMode:
            RegisterDirectDraw(&DirectDrawCreateExWithoutModes);
            break;
        case Setup::kNoPresentation:
            host::HeadlessSetPresentAvailable(false);
            break;
        case Setup::kAssets:
            EnterFolder(SPRITE_SOURCE_DIR "/assets");
            PressEscapeAfterFrames();
            break;
        case Setup::kNoAssets:
            EnterFolder(emptyFolder);
            PressEscapeAfterFrames();
            break;
        // No Escape thread here: the variable set at the top has to end the run.
        case Setup::kQuitRequest:
            EnterFolder(SPRITE_SOURCE_DIR "/assets");
            break;
    }
    // The whole way from the process start, the command line included.
    PlatformSetCommandLine((std::string("sprite ") + run.commandLine).c_str());
    DemoProcessStart(&DemoMain);
    std::fputs("the demo returned\n", stderr);
    // Reached only if the demo returns instead of ending the process. Code 3 tells this apart from
    // 1, a timeout or missing folder, and 2, an unexpected message.
    _exit(3);
}

class DemoRunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(DemoRunTest, EndsWithExitCodeZero) {
    const RunCase& run = GetParam();
    std::string expected;
    if (run.message != nullptr) {
        // For NoDisplay this gives "Error: Can't open DirectX 7 Or later", a line break and
        // "DINPUT.DLL references: 0".
        expected = RegexQuoted(std::string("Error: ") + run.message) +
                   "\nDINPUT.DLL references: " + std::to_string(run.directInputReferences);
    } else if (run.setup != Setup::kQuitRequest) {
        expected = "Escape after [0-9]+ frames";
    }
    const std::string folder = test_os::MakeTemporaryFolder("sprite_demo_run_");
    // The demo runs in a child process, so its working directory, environment, modules and hook do
    // not reach the next case.
    EXPECT_EXIT(RunDemo(run, folder), ::testing::ExitedWithCode(0), ContainsPattern(expected));
    // Takes away an empty folder only, and throws if the run left a file in it.
    std::filesystem::remove(folder);
}

INSTANTIATE_TEST_SUITE_P(Runs, DemoRunTest, ::testing::ValuesIn(kRunCases),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             // Becomes part of the test's name, so it must be unique and made of
                             // letters and digits.
                             return std::string(info.param.name);
                         });

}  // namespace
