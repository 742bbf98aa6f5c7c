// The run-time modules that LoadLibraryA can find: the stand-in's own DLLs, and fakes in tests.
#pragma once

#include <cstddef>
#include <iterator>  // std::size for export tables

#include "platform/win32/win32.h"

struct ModuleExport {
    const char* name;
    FARPROC procedure;
};

// Registers (or replaces) a module under its file name; names match case-insensitively.
void PlatformRegisterModule(const char* name, const ModuleExport* exports, size_t count);
// A missing module makes LoadLibraryA fail, as on a machine without that library.
void PlatformSetModuleMissing(const char* name, bool missing);
// Current reference count of a loaded module, 0 when not loaded.
int PlatformModuleReferences(const char* name);

// Registers DDRAW.DLL, DINPUT.DLL, DSOUND.DLL and midas11.dll (platform/modules.cpp).
void PlatformRegisterStandardModules();
