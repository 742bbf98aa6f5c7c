// The process: its standard streams made safe, the stand-in's modules take the place of the
// installed libraries, then the start-up hands over to DemoMain, which never returns.
#include "demo/demo.h"
#include "platform/win32/modules.h"

int main() {
    ProcessStartUp();
    PlatformRegisterStandardModules();
    DemoProcessStart(DemoMain);
}
