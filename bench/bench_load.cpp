// The demo's start-up with the shipped data, and every shipped picture on its own.
//
// StartUp runs the start-up in a fresh process each time (this program again, with
// --start-up-once): from process start, through the loading of the module and all 25 pictures,
// to the end of the first frame's flip. Its time is the process's CPU time up to that flip.
//
// For every picture: Load is the sprite loader's whole work on the file (read from memory,
// decode, surface, conversion into it); for PNG and JPEG files, Decode is the decoder registry
// alone and Library the libraries' own read loop with the same transformations, and the run
// ends with Decode over Library for each.
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "demo/scene.h"
#include "demo_setup.h"
#include "display/screen.h"
#include "display/sprite.h"
#include "imaging/image_decoder.h"
#include "platform/host/host.h"
#include "platform/win32/modules.h"
#include "ratio_reporter.h"
#include "runtime/memory.h"
#include "tools/pictures/library_decode.h"

extern char** environ;

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Start-up ---------------------------------------------------------------------------------

double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

std::string self;

// In the fresh process: the start-up, the first frame, then the process CPU time since exec on
// the standard output.
int StartUpOnce() {
    if (!DemoStartUpHeadless({.audio = true})) {
        std::fputs("the demo did not start\n", stderr);
        return 1;
    }
    SceneFrame();
    std::printf("%.9f\n", Seconds(CLOCK_PROCESS_CPUTIME_ID));
    std::fflush(stdout);
    // The teardown is not part of the start-up; the process ends here.
    _exit(0);
}

bool SpawnStartUp(double* cpuSeconds) {
    int channel[2];
    if (pipe(channel) != 0) {
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    char flag[] = "--start-up-once";
    char* arguments[] = {self.data(), flag, nullptr};
    pid_t child = 0;
    const int failed = posix_spawn(&child, self.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    std::string output;
    char buffer[64];
    ssize_t got = 0;
    while (failed == 0 && (got = read(channel[0], buffer, sizeof buffer)) != 0) {
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            break;
        }
        output.append(buffer, static_cast<size_t>(got));
    }
    close(channel[0]);
    int status = 0;
    if (failed != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return false;
    }
    return std::sscanf(output.c_str(), "%lf", cpuSeconds) == 1;
}

void BM_StartUp(benchmark::State& state) {
    double wall = 0;
    for (auto _ : state) {
        const double before = Seconds(CLOCK_MONOTONIC);
        double cpu = 0;
        if (!SpawnStartUp(&cpu)) {
            state.SkipWithError("the start-up failed");
            return;
        }
        wall += Seconds(CLOCK_MONOTONIC) - before;
        state.SetIterationTime(cpu);
    }
    // Wall time includes the process's teardown and the wait for it.
    state.counters["wall_ms"] =
        benchmark::Counter(wall * 1e3 / static_cast<double>(state.iterations()));
}

// ---- Pictures ---------------------------------------------------------------------------------

struct Picture {
    std::string file;
    std::string format;
    Bytes bytes;
    bool library;  // PNG or JPEG
};

// What kind of picture the file holds, read from its header, for the benchmark's name.
std::string FormatOf(const Bytes& file) {
    if (file.size() > 30 && file[0] == 'B' && file[1] == 'M') {
        return "bmp" + std::to_string(file[28] | file[29] << 8);
    }
    if (file.size() > 29 && file[1] == 'P' && file[2] == 'N' && file[3] == 'G') {
        static const std::map<int, std::string> kTypes = {
            {0, "grey"}, {2, "rgb"}, {3, "palette"}, {4, "greyalpha"}, {6, "rgba"}};
        const auto type = kTypes.find(file[25]);
        return "png_" + (type != kTypes.end() ? type->second : "other") + std::to_string(file[24]) +
               (file[28] != 0 ? "_interlaced" : "");
    }
    // JPEG: the first start-of-frame marker tells baseline from progressive and the components.
    for (size_t at = 2; at + 9 < file.size();) {
        if (file[at] != 0xFF) {
            break;
        }
        const uint8_t marker = file[at + 1];
        const size_t length = static_cast<size_t>(file[at + 2] << 8 | file[at + 3]);
        static const std::map<int, std::string> kFrames = {{0xC0, "jpeg_baseline"},
                                                           {0xC1, "jpeg_extended"},
                                                           {0xC2, "jpeg_progressive"},
                                                           {0xC9, "jpeg_arithmetic"},
                                                           {0xCA, "jpeg_arithmetic_progressive"}};
        const auto frame = kFrames.find(marker);
        if (frame != kFrames.end()) {
            return frame->second + (file[at + 9] == 1 ? "_grey" : "");
        }
        at += 2 + length;
    }
    return "jpeg";
}

std::vector<Picture> ShippedPictures() {
    std::vector<std::string> names = {"ti.cng", "tx.cng"};
    for (int n = 0; n < 23; ++n) {
        names.push_back(std::to_string(n) + ".cng");
    }
    std::vector<Picture> pictures;
    for (const std::string& name : names) {
        std::ifstream in(std::string(DemoAssetFolder()) + "/" + name, std::ios::binary);
        Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.empty()) {
            continue;
        }
        const std::string format = FormatOf(bytes);
        const bool library = format.rfind("bmp", 0) != 0;
        pictures.push_back({name, format, std::move(bytes), library});
    }
    return pictures;
}

bool runtimeStarted = false;

// The runtime as far as the sprite loader needs it: heaps, decoders, an open 32-bit screen.
bool StartRuntimeOnce() {
    if (!runtimeStarted) {
        host::UseHeadless();
        PlatformRegisterStandardModules();
        runtimeStarted = ProgramHeapCreate() != nullptr && ObjectHeapCreate() != nullptr;
        ImageDecoderRegistryInit();
        JpegDecoderRegister();
        PngDecoderRegister();
        runtimeStarted = runtimeStarted && ScreenInit() && ScreenOpen(800, 600, 32, "Sprite");
    }
    return runtimeStarted;
}

int32_t RowStep(uint32_t width) {
    return static_cast<int32_t>(3 * width + (width & 3));
}

void BM_Load(benchmark::State& state, const Picture* picture) {
    if (!StartRuntimeOnce()) {
        state.SkipWithError("the screen did not open");
        return;
    }
    const int32_t mode = picture->file == "ti.cng" || picture->file == "tx.cng"
                             ? kSpriteModePlain
                             : kSpriteModeTexture;
    for (auto _ : state) {
        // Loading again frees the previous sprite of the number first.
        if (SpriteLoadMemory(1, picture->bytes.data(), picture->bytes.size(), mode,
                             picture->file.c_str()) == 0) {
            state.SkipWithError("the picture did not load");
            return;
        }
    }
    SpriteFree(1);
}

void BM_Decode(benchmark::State& state, const Picture* picture) {
    if (!StartRuntimeOnce()) {
        state.SkipWithError("the registry did not start");
        return;
    }
    Bytes rows;
    for (auto _ : state) {
        if (ImageDecoderProbe(nullptr, picture->bytes.data(), picture->bytes.size()) == 0) {
            state.SkipWithError("no decoder took the picture");
            return;
        }
        const uint32_t width = ImageDecoderWidth();
        const size_t needed = static_cast<size_t>(RowStep(width)) * (ImageDecoderHeight() + 1);
        if (rows.size() < needed) {
            rows.resize(needed);
        }
        ImageDecoderDecode(rows.data(), RowStep(width), 0);
        benchmark::DoNotOptimize(rows.data());
    }
}

// ---- The libraries' own read loops, with the transformations the decoders ask for -----------

struct MemoryReader {
    const uint8_t* at;
    size_t left;
};

void ReadFromMemory(png_structp png, png_bytep into, size_t length) {
    auto* reader = static_cast<MemoryReader*>(png_get_io_ptr(png));
    if (length > reader->left) {
        png_error(png, "truncated");
    }
    std::memcpy(into, reader->at, length);
    reader->at += length;
    reader->left -= length;
}

void LibraryPng(const Bytes& file, Bytes* rows) {
    MemoryReader reader{file.data(), file.size()};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    png_set_read_fn(png, &reader, ReadFromMemory);
    png_read_info(png, info);
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    if (type == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
        png_set_strip_alpha(png);
    } else if ((type & PNG_COLOR_MASK_COLOR) == 0) {
        if (depth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
        }
        png_set_gray_to_rgb(png);
    }
    if (depth == 16) {
        png_set_strip_16(png);
    }
    png_set_bgr(png);
    if ((type & PNG_COLOR_MASK_ALPHA) != 0) {
        png_set_strip_alpha(png);
    }
    const int passes = png_set_interlace_handling(png);
    const size_t needed = static_cast<size_t>(RowStep(width)) * (height + 1);
    if (rows->size() < needed) {
        rows->resize(needed);
    }
    for (int pass = 0; pass < passes; ++pass) {
        png_bytep row = rows->data();
        for (uint32_t y = 0; y < height; ++y, row += RowStep(width)) {
            png_read_rows(png, &row, nullptr, 1);
        }
    }
    png_destroy_read_struct(&png, &info, nullptr);
}

void BM_Library(benchmark::State& state, const Picture* picture) {
    Bytes rows;
    const bool png = picture->format.rfind("png", 0) == 0;
    for (auto _ : state) {
        if (png) {
            LibraryPng(picture->bytes, &rows);
        } else {
            uint32_t width = 0;
            uint32_t height = 0;
            LibraryDecodeJpeg(picture->bytes, &RowStep, &rows, &width, &height);
        }
        benchmark::DoNotOptimize(rows.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    self = argv[0];
    if (argc == 2 && std::strcmp(argv[1], "--start-up-once") == 0) {
        return StartUpOnce();
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RegisterBenchmark("StartUp", BM_StartUp)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2.0);
    const std::vector<Picture> pictures = ShippedPictures();
    for (const Picture& picture : pictures) {
        const std::string suffix = "/" + picture.format + "/" + picture.file;
        benchmark::RegisterBenchmark(("Load" + suffix).c_str(), BM_Load, &picture)
            ->Unit(benchmark::kMicrosecond);
        if (picture.library) {
            benchmark::RegisterBenchmark(("Decode" + suffix).c_str(), BM_Decode, &picture)
                ->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark(("Library" + suffix).c_str(), BM_Library, &picture)
                ->Unit(benchmark::kMicrosecond);
        }
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::string ratios;
    for (const Picture& picture : pictures) {
        const std::string name = picture.format + "/" + picture.file;
        const double ratio = reporter.Ratio("Decode/" + name, "Library/" + name);
        if (ratio > 0) {
            char line[128];
            std::snprintf(line, sizeof line, "  %-36s %.3f\n", name.c_str(), ratio);
            ratios += line;
        }
    }
    if (!ratios.empty())
        reporter.Print("\nDecode / Library, CPU time:\n" + ratios);
    benchmark::Shutdown();
    return 0;
}
