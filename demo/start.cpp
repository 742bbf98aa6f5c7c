/*
 * Hands the demo's entry the command line without the program name.
 */
#include "demo/demo.h"

const char* CommandLineArguments(const char* commandLine) {
    const char* at = commandLine;
    // A quoted name may hold spaces, so it ends only at its closing quote or the end of the
    // string.
    if (*at == '"') {
        ++at;
        while (*at != '\0' && *at != '"') {
            ++at;
        }
        if (*at == '"') {
            ++at;
        }
    } else {
        while (*at != '\0' && *at != ' ' && *at != '\t') {
            ++at;
        }
    }
    while (*at == ' ' || *at == '\t') {
        ++at;
    }
    return at;
}

void DemoProcessStart(DemoEntry entry) {
    entry(GetModuleHandleA(nullptr), nullptr, CommandLineArguments(GetCommandLineA()), 1);
}
