#include "support/test_os.h"

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace test_os {

// The only place the tests tell the systems apart: Windows's C runtime has no setenv.
void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value);
#else
    setenv(name, value, 1);
#endif
}

void UnsetVariable(const char* name) {
#if defined(_WIN32)
    // An empty value removes the variable.
    _putenv_s(name, "");
#else
    unsetenv(name);
#endif
}

std::string MakeTemporaryFolder(const std::string& prefix) {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::random_device seed;
    std::mt19937_64 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path folder = base / (prefix + std::to_string(pick() % 1000000000));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error))
            return folder.string();
    }
    throw std::runtime_error("no temporary folder could be made");
}

}  // namespace test_os
