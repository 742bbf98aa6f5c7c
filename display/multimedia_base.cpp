/*
 * Owns one window and two counted DirectX objects, all held in a single shared state. The first
 * acquire loads the DLL and creates the object, later ones share it, and the release that brings
 * the count to zero drops both. The instance field has to be filled before the window or
 * DirectInput is created.
 */
#include "display/multimedia_base.h"

#include "display/screen.h"

MultimediaBaseState MultimediaBase = {};
// Another name for the window field, not a copy.
HWND& MultimediaWindow = MultimediaBase.window;

namespace {

constexpr char kWindowClassName[] = "MultimediaBase Class";

}  // namespace

BOOL MultimediaBaseInit() {
    // A window handle present without windowCreated also stops here, with result 0, so the class
    // is not registered twice.
    if (MultimediaBase.windowCreated || MultimediaWindow != nullptr) {
        return MultimediaBase.windowCreated;
    }
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = 48;
    windowClass.style = 0;
    windowClass.lpfnWndProc = MultimediaWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = MultimediaBase.instance;
    windowClass.hIcon = nullptr;
    windowClass.hCursor = nullptr;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kWindowClassName;
    windowClass.hIconSm = nullptr;
    if (RegisterClassExA(&windowClass) == 0) {
        return 0;
    }
    // Windows calls MultimediaWindowProc before this returns, while MultimediaWindow is still
    // null, so the procedure has to work from its own window argument.
    MultimediaWindow =
        CreateWindowExA(0, kWindowClassName, "", WS_POPUP | WS_CAPTION | WS_SYSMENU, 0, 0, 1, 1,
                        nullptr, nullptr, MultimediaBase.instance, nullptr);
    if (MultimediaWindow != nullptr) {
        MultimediaBase.windowCreated = 1;
    }
    return MultimediaBase.windowCreated;
}

IDirectDraw7* DirectDrawAcquire() {
    if (MultimediaBase.directDraw == nullptr) {
        MultimediaBase.directDrawLibrary = LoadLibraryA("DDRAW.DLL");
        if (MultimediaBase.directDrawLibrary != nullptr) {
            auto create = reinterpret_cast<DirectDrawCreateExFunction>(
                GetProcAddress(MultimediaBase.directDrawLibrary, "DirectDrawCreateEx"));
            if (create != nullptr) {
                create(nullptr, reinterpret_cast<void**>(&MultimediaBase.directDraw),
                       IID_IDirectDraw7, nullptr);
            }
            if (MultimediaBase.directDraw == nullptr) {
                // Freed here because DirectDrawRelease frees the library only together with an
                // object. The next acquire then starts again from loading.
                FreeLibrary(MultimediaBase.directDrawLibrary);
                MultimediaBase.directDrawLibrary = nullptr;
            }
        }
    }
    // Counted even when creation failed, so every acquire has exactly one matching release.
    ++MultimediaBase.directDrawUsers;
    return MultimediaBase.directDraw;
}

void DirectDrawRelease() {
    --MultimediaBase.directDrawUsers;
    if (MultimediaBase.directDraw != nullptr && MultimediaBase.directDrawUsers == 0) {
        // The object goes before its library, since its Release runs code inside that DLL.
        MultimediaBase.directDraw->Release();
        FreeLibrary(MultimediaBase.directDrawLibrary);
        MultimediaBase.directDrawLibrary = nullptr;
        MultimediaBase.directDraw = nullptr;
    }
}

IDirectInput7A* DirectInputAcquire() {
    if (MultimediaBase.directInput == nullptr) {
        // A library whose creation failed stays loaded; the next acquire loads it once more.
        MultimediaBase.directInputLibrary = LoadLibraryA("DINPUT.DLL");
        if (MultimediaBase.directInputLibrary != nullptr) {
            auto create = reinterpret_cast<DirectInputCreateExFunction>(
                GetProcAddress(MultimediaBase.directInputLibrary, "DirectInputCreateEx"));
            if (create != nullptr) {
                create(MultimediaBase.instance, DIRECTINPUT_VERSION, IID_IDirectInput7A,
                       reinterpret_cast<void**>(&MultimediaBase.directInput), nullptr);
            }
        }
    }
    ++MultimediaBase.directInputUsers;
    return MultimediaBase.directInput;
}

void DirectInputRelease() {
    // Falls even when there is no object, as the acquire counted that case too.
    --MultimediaBase.directInputUsers;
    if (MultimediaBase.directInput != nullptr && MultimediaBase.directInputUsers == 0) {
        MultimediaBase.directInput->Release();
        FreeLibrary(MultimediaBase.directInputLibrary);
        MultimediaBase.directInputLibrary = nullptr;
        MultimediaBase.directInput = nullptr;
    }
}

LRESULT MultimediaWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_ACTIVATE:
            // The low word holds the activation state and the high word the minimised flag.
            // Activation by mouse click counts as active as well.
            ScreenState.active = LOWORD(wParam) != WA_INACTIVE ? 1 : 0;
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            // Marks the window as painted; without this pair Windows would keep sending WM_PAINT.
            BeginPaint(window, &paint);
            EndPaint(window, &paint);
            return 1;
        }
        case WM_ERASEBKGND:
            // Tells Windows that the background is done, so the class's black brush is not used
            // for it.
            return 1;
        default:
            return DefWindowProcA(window, message, wParam, lParam);
    }
}
