// Run-time modules: a registry of the stand-in's libraries that LoadLibraryA resolves by file
// name, case-insensitively, with reference counts.
#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win32/modules.h"

// One mutex guards one map from lower-cased names to heap records, and a record's address is the
// handle that callers hold. Registering fills a record's exports, loading raises its count, and
// both looking up a procedure and freeing need a count above zero. When the count falls back to
// zero nothing is unloaded: the record and its exports stay for the next load.
struct ModuleRecord {
    std::string name;
    std::vector<std::pair<std::string, FARPROC>> exports;
    bool registered = false;
    bool missing = false;
    int references = 0;
};

namespace {

std::string Folded(const char* name) {
    std::string folded = name;
    // tolower is undefined for negative values, which a plain char above 127 can have, hence the
    // cast to unsigned char.
    for (char& c : folded)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return folded;
}

std::mutex modulesLock;

// Records are kept for the life of the process, so a handle stays valid across replacement.
std::map<std::string, ModuleRecord*>& Modules() {
    static auto* modules = new std::map<std::string, ModuleRecord*>;
    return *modules;
}

ModuleRecord* Record(const char* name) {
    // A new name gets a null slot here, filled through the reference below. The caller must hold
    // modulesLock.
    ModuleRecord*& record = Modules()[Folded(name)];
    if (record == nullptr) {
        record = new ModuleRecord;
        record->name = name;
    }
    return record;
}

ModuleRecord* Existing(const char* name) {
    auto found = Modules().find(Folded(name));
    return found != Modules().end() ? found->second : nullptr;
}

// Compares addresses only, so a foreign pointer is refused before any of its fields are read.
bool IsModule(HMODULE module) {
    for (const auto& [name, record] : Modules()) {
        if (record == module)
            return true;
    }
    return false;
}

// Stands outside the map, so GetProcAddress and FreeLibrary refuse it.
ModuleRecord programModule{"", {}, true, false, 1};

}  // namespace

void PlatformRegisterModule(const char* name, const ModuleExport* exports, size_t count) {
    if (name == nullptr || name[0] == '\0')
        return;
    std::lock_guard<std::mutex> hold(modulesLock);
    ModuleRecord* record = Record(name);
    record->registered = true;
    // The count and the missing flag survive replacement, and a handle already held looks up the
    // new exports.
    record->exports.clear();
    for (size_t i = 0; i < count; ++i) {
        if (exports[i].name != nullptr) {
            record->exports.emplace_back(exports[i].name, exports[i].procedure);
        }
    }
}

void PlatformSetModuleMissing(const char* name, bool missing) {
    if (name == nullptr || name[0] == '\0')
        return;
    std::lock_guard<std::mutex> hold(modulesLock);
    // May create a record that is not registered yet; the flag still holds after a later
    // registration. Handles already loaded keep working.
    Record(name)->missing = missing;
}

int PlatformModuleReferences(const char* name) {
    if (name == nullptr)
        return 0;
    std::lock_guard<std::mutex> hold(modulesLock);
    ModuleRecord* record = Existing(name);
    return record != nullptr ? record->references : 0;
}

HMODULE LoadLibraryA(const char* name) {
    if (name == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(modulesLock);
    ModuleRecord* record = Existing(name);
    if (record == nullptr || !record->registered || record->missing)
        return nullptr;
    ++record->references;
    return record;
}

FARPROC GetProcAddress(HMODULE module, const char* name) {
    if (module == nullptr || name == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> hold(modulesLock);
    if (!IsModule(module) || module->references == 0)
        return nullptr;
    for (const auto& [exportName, procedure] : module->exports) {
        if (exportName == name)
            return procedure;
    }
    return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
    if (module == nullptr)
        return FALSE;
    std::lock_guard<std::mutex> hold(modulesLock);
    if (!IsModule(module) || module->references == 0)
        return FALSE;
    --module->references;
    return TRUE;
}

HMODULE GetModuleHandleA(const char* name) {
    if (name == nullptr)
        return &programModule;
    std::lock_guard<std::mutex> hold(modulesLock);
    ModuleRecord* record = Existing(name);
    // The handle comes without a reference of its own, so it needs no matching FreeLibrary.
    return record != nullptr && record->references > 0 ? record : nullptr;
}
