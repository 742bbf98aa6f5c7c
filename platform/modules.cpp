/*
 * Builds one table per DLL name, pairing exported function names with addresses in this program,
 * and hands each table with its length to PlatformRegisterModule. Procedure first brings the
 * differing function types to the one pointer type the tables hold.
 */
#include "platform/win32/modules.h"

#include <iterator>

#include "platform/ddraw/ddraw.h"
#include "platform/dinput/dinput.h"
#include "platform/dsound/dsound.h"
#include "platform/midas/midas.h"

// The cast drops the signature, so whoever calls through the pointer must first cast it back to
// the function's exact type.
template <typename Function>
static FARPROC Procedure(Function function) {
    return reinterpret_cast<FARPROC>(function);
}

void PlatformRegisterStandardModules() {
    // Static storage keeps the tables at a fixed address after this function returns.
    static const ModuleExport ddraw[] = {{"DirectDrawCreateEx", Procedure(&DirectDrawCreateEx)}};
    static const ModuleExport dinput[] = {{"DirectInputCreateEx", Procedure(&DirectInputCreateEx)}};
    static const ModuleExport dsound[] = {{"DirectSoundCreate", Procedure(&DirectSoundCreate)}};
    static const ModuleExport midas[] = {
        {"MIDASstartup", Procedure(&MIDASstartup)},
        {"MIDASsetOption", Procedure(&MIDASsetOption)},
        {"MIDASinit", Procedure(&MIDASinit)},
        {"MIDASstartBackgroundPlay", Procedure(&MIDASstartBackgroundPlay)},
        {"MIDASloadModule", Procedure(&MIDASloadModule)},
        {"MIDASfreeModule", Procedure(&MIDASfreeModule)},
        {"MIDASplayModule", Procedure(&MIDASplayModule)},
        {"MIDASsetMusicVolume", Procedure(&MIDASsetMusicVolume)},
        {"MIDASstopModule", Procedure(&MIDASstopModule)},
        {"MIDASstopBackgroundPlay", Procedure(&MIDASstopBackgroundPlay)},
        {"MIDASclose", Procedure(&MIDASclose)},
    };
    // std::size takes the count from the array itself, 11 for midas, so an added row is registered
    // without further change.
    PlatformRegisterModule("DDRAW.DLL", ddraw, std::size(ddraw));
    PlatformRegisterModule("DINPUT.DLL", dinput, std::size(dinput));
    PlatformRegisterModule("DSOUND.DLL", dsound, std::size(dsound));
    PlatformRegisterModule("midas11.dll", midas, std::size(midas));
}
