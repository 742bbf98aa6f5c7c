// Highway's run-time dispatch asks three functions which targets this machine runs, and its
// checks report through a fourth. They live here rather than in Debian's libhwy.so, whose
// load-time timer calibration executes rdtscp and so keeps the whole program from starting under
// valgrind. A target is claimed only when the
// processor and the operating system support every instruction set it is compiled for.
#include <hwy/targets.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#if HWY_ARCH_ARM_A64 && defined(__linux__)
#include <sys/auxv.h>
#endif

namespace hwy {

namespace {

std::atomic<int64_t> targetsForTest{0};

int64_t DetectTargets() {
    // The single-lane and emulated targets need nothing beyond the baseline.
    int64_t targets = HWY_SCALAR | HWY_EMU128;
#if HWY_ARCH_X86_64
    __builtin_cpu_init();
    // The compiler's checks of AVX and AVX-512 include the operating system's saving of their
    // registers; x86-64-v3 and -v4 are exactly the groups the AVX2 and AVX3 targets are built for.
    const bool ssse3 = __builtin_cpu_supports("ssse3");
    const bool sse4 = ssse3 && __builtin_cpu_supports("sse4.1") &&
                      __builtin_cpu_supports("sse4.2") && __builtin_cpu_supports("pclmul") &&
                      __builtin_cpu_supports("aes");
#if defined(__clang__)
    // Clang names no feature groups; F16C and LZCNT come with every processor that has these.
    const bool avx2 = sse4 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                      __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
    const bool avx3 = avx2 && __builtin_cpu_supports("avx512f") &&
                      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
                      __builtin_cpu_supports("avx512bw");
#else
    const bool avx2 = sse4 && __builtin_cpu_supports("x86-64-v3");
    const bool avx3 = avx2 && __builtin_cpu_supports("x86-64-v4");
#endif
    targets |= (ssse3 ? HWY_SSSE3 : 0) | (sse4 ? HWY_SSE4 : 0) | (avx2 ? HWY_AVX2 : 0) |
               (avx3 ? HWY_AVX3 : 0);
#elif HWY_ARCH_ARM_A64 && defined(__linux__)
    // Highway's NEON target on 64-bit ARM also uses the AES instructions, which some cores lack.
    constexpr unsigned long kAes = 1ul << 3;
    constexpr unsigned long kSve = 1ul << 22;
    constexpr unsigned long kSve2 = 1ul << 1;
    const unsigned long features = getauxval(AT_HWCAP);
    const unsigned long more = getauxval(AT_HWCAP2);
    if (features & kAes) {
        targets |= HWY_NEON;
        if (features & kSve) {
            targets |= HWY_SVE;
            if (more & kSve2) {
                targets |= HWY_SVE2;
            }
        }
    }
#elif HWY_ARCH_WASM && defined(__wasm_simd128__)
    // A browser without SIMD128 refuses the whole module, so running means it is there.
    targets |= HWY_WASM;
#endif
    return targets;
}

}  // namespace

void Abort(const char* file, int line, const char* format, ...) {
    std::fprintf(stderr, "Abort at %s:%d: ", file, line);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::abort();
}

ChosenTarget& GetChosenTarget() {
    static ChosenTarget chosen;
    return chosen;
}

int64_t SupportedTargets() {
    const int64_t forced = targetsForTest.load();
    const int64_t targets = forced != 0 ? forced : DetectTargets();
    GetChosenTarget().Update(targets);
    return targets;
}

void SetSupportedTargetsForTest(int64_t targets) {
    targetsForTest = targets;
    GetChosenTarget().Update(SupportedTargets());
}

}  // namespace hwy
