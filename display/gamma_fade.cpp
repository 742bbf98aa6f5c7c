/*
 * Caps each channel of the primary surface's gamma ramp at a level, judged against a reference
 * ramp that an earlier call stored. A save has to come first: against the all-zero reference, no
 * ceiling of 0 or more lowers anything.
 */
#include "display/gamma_fade.h"

#include "display/screen.h"

DDGAMMARAMP SavedGammaRamp = {};

namespace {

// The level as a ramp ceiling, wrapping as 32-bit arithmetic does.
int32_t GammaCeiling(int32_t level) {
    return static_cast<int32_t>(static_cast<uint32_t>(level) * 256u);
}

}  // namespace

BOOL GammaFade(int32_t red, int32_t green, int32_t blue, int32_t save) {
    if (ScreenState.primary == nullptr) {
        return 0;
    }
    DDGAMMARAMP working;
    for (int i = 0; i < 256; ++i) {
        working.red[i] = 65025;
        working.green[i] = 0;
        working.blue[i] = 0;
    }
    IDirectDrawGammaControl* gamma = nullptr;
    if (ScreenState.primary->QueryInterface(IID_IDirectDrawGammaControl,
                                            reinterpret_cast<void**>(&gamma)) != DD_OK ||
        gamma == nullptr) {
        return 0;
    }
    // Entries at or below a ceiling keep the ramp in effect, so this read is the base.
    gamma->GetGammaRamp(0, &working);
    BOOL result;
    if (save) {
        result = gamma->GetGammaRamp(0, &SavedGammaRamp) == DD_OK;
    } else {
        const int32_t redCeiling = GammaCeiling(red);
        const int32_t greenCeiling = GammaCeiling(green);
        const int32_t blueCeiling = GammaCeiling(blue);
        for (int i = 0; i < 256; ++i) {
            // The reference decides and the working ramp receives. Level 100 gives a ceiling of
            // 25600, so a reference entry of 30000 becomes 25600 and one of 20000 stays as read;
            // level 256 gives 65536, above every WORD.
            if (redCeiling < static_cast<int32_t>(SavedGammaRamp.red[i])) {
                working.red[i] = static_cast<WORD>(redCeiling);
            }
            if (greenCeiling < static_cast<int32_t>(SavedGammaRamp.green[i])) {
                working.green[i] = static_cast<WORD>(greenCeiling);
            }
            if (blueCeiling < static_cast<int32_t>(SavedGammaRamp.blue[i])) {
                working.blue[i] = static_cast<WORD>(blueCeiling);
            }
        }
        result = gamma->SetGammaRamp(0, &working) == DD_OK;
    }
    // Gives back the reference that QueryInterface added.
    gamma->Release();
    return result;
}
