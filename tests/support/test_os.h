// What the tests need of the operating system beyond the C++ library, on Linux and on Windows.
#pragma once

#include <string>

namespace test_os {

// The process's environment: set (replacing) and removed.
void SetVariable(const char* name, const char* value);
void UnsetVariable(const char* name);

// A new empty folder in the system's temporary folder, its name starting with prefix.
std::string MakeTemporaryFolder(const std::string& prefix);

}  // namespace test_os
