// Process start-up: hands the instance and the command line to DemoMain, which never returns.
#include "demo/demo.h"
#include "platform/win32/modules.h"
#include "platform/win32/win32.h"

int main() {
    PlatformRegisterStandardModules();
    const char* commandLine = GetCommandLineA();
    DemoMain(GetModuleHandleA(nullptr), nullptr, commandLine, 1);
}
