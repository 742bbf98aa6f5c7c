// Picture decoding through the registry against the bare library read loops on the same files,
// so the cost of the decoders' own work (probe, row writers, memory reader) shows as a ratio.
#include <png.h>

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "imaging/picture_fixture.h"

namespace {

// One encoded picture with the facts its benchmarks need. The name ends both of its benchmark
// names and later pairs their times, so it must be unique; the size lets the buffer be allocated
// before timing starts.
struct Sample {
    std::string name;
    bool png;
    Bytes file;
    uint32_t width;
    uint32_t height;
};

// Bytes from one row of 24-bit pixels to the next. Adding width mod 4 to 3 * width gives a
// multiple of four, since the two sum to 4 * width modulo 4: width 5 gives 15 + 1 = 16.
int32_t RowStep(uint32_t width) {
    return static_cast<int32_t>(3 * width + (width & 3));
}

// Smooth shapes with a little grain, like a photograph or a drawn sprite.
uint8_t Shade(uint32_t x, uint32_t y, int channel, uint32_t& seed) {
    // The caller's seed moves on with each call, so the grain depends on the order of the calls.
    // Fixed starting seeds give the same pictures in each run.
    seed = seed * 1664525u + 1013904223u;
    const double wave = std::sin(x * (0.013 + 0.004 * channel)) * std::cos(y * 0.021);
    // The sum stays between 120 - 100 = 20 and 120 + 100 + 23 + 7 = 250, so the cast to a byte
    // never wraps. The grain comes from high bits of the seed, because the low bits of such a
    // generator repeat after short periods.
    return static_cast<uint8_t>(
        std::lround(120 + 100 * wave + (x + y * (channel + 1)) % 24 + ((seed >> 24) & 7)));
}

PngPicture PhotoPng(uint32_t width, uint32_t height, int colourType) {
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colourType = colourType;
    const int channels = PngChannels(colourType);
    uint32_t seed = 1;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            for (int k = 0; k < channels; k++) {
                // The fourth channel is a ramp that starts again every 64 pixels (x = 63 gives
                // 252, x = 64 gives 0) and takes no step of the seed.
                picture.samples.push_back(k == 3 ? static_cast<uint16_t>((x * 4) & 0xFF)
                                                 : Shade(x, y, k, seed));
            }
        }
    }
    return picture;
}

PngPicture PalettePng(uint32_t width, uint32_t height) {
    PngPicture picture;
    picture.width = width;
    picture.height = height;
    picture.colourType = PNG_COLOR_TYPE_PALETTE;
    for (int i = 0; i < 256; i++) {
        // The casts keep the low byte, so the third component wraps: entry 37 gives 259, stored as
        // 3.
        picture.palette.insert(
            picture.palette.end(),
            {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)});
    }
    uint32_t seed = 3;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            // Here the shade is a palette index; with all 256 entries filled, each value it can
            // take has a colour.
            picture.samples.push_back(Shade(x, y, 0, seed));
        }
    }
    return picture;
}

JpegPicture PhotoJpeg(uint32_t width, uint32_t height, int components, bool progressive) {
    JpegPicture picture;
    picture.width = width;
    picture.height = height;
    picture.components = components;
    picture.inColourSpace = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    picture.progressive = progressive;
    uint32_t seed = 5;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            for (int k = 0; k < components; k++) {
                picture.samples.push_back(Shade(x, y, k, seed));
            }
        }
    }
    return picture;
}

// Encodes the pictures once, ahead of the benchmarks, so that encoding is in neither time.
std::vector<Sample> MakeSamples() {
    std::vector<Sample> samples;
    auto png = [&](const char* name, const PngPicture& picture) {
        samples.push_back({name, true, EncodePng(picture), picture.width, picture.height});
    };
    auto jpeg = [&](const char* name, const JpegPicture& picture) {
        samples.push_back({name, false, EncodeJpeg(picture), picture.width, picture.height});
    };
    png("png_rgb_800x600", PhotoPng(800, 600, PNG_COLOR_TYPE_RGB));
    PngPicture interlaced = PhotoPng(800, 600, PNG_COLOR_TYPE_RGB);
    interlaced.interlaced = true;
    png("png_rgb_adam7_800x600", interlaced);
    png("png_palette_300x150", PalettePng(300, 150));
    png("png_rgba_64x64", PhotoPng(64, 64, PNG_COLOR_TYPE_RGB_ALPHA));
    jpeg("jpeg_baseline_800x600", PhotoJpeg(800, 600, 3, false));
    jpeg("jpeg_progressive_800x600", PhotoJpeg(800, 600, 3, true));
    jpeg("jpeg_grey_800x600", PhotoJpeg(800, 600, 1, false));
    return samples;
}

void DecodeThroughRegistry(benchmark::State& state, const Sample* sample) {
    // Set up outside the timed loop: only probing and decoding count.
    RegistryWith({JpegRecord(), PngRecord()});
    Bytes buffer(size_t(RowStep(sample->width)) * (sample->height + 1));
    for (auto _ : state) {
        // The probe belongs in the loop because the calls after it take no picture and work on the
        // one just probed. The bare loops read the header each time as well.
        if (ImageDecoderProbe(nullptr, sample->file.data(), sample->file.size()) == 0) {
            state.SkipWithError("refused");
            break;
        }
        const uint32_t width = ImageDecoderWidth();
        ImageDecoderDecode(buffer.data(), RowStep(width), 0);
        benchmark::DoNotOptimize(buffer.data());
    }
}

struct BareReader {
    const uint8_t* position;
    size_t remaining;
};

// libpng's read callback: copies the next bytes and moves the reader on. On a short file png_error
// does not return but jumps back to the setjmp in BarePngDecode, so the copy never passes the end.
void BareRead(png_structp reader, png_bytep destination, size_t length) {
    BareReader* source = static_cast<BareReader*>(png_get_io_ptr(reader));
    if (length > source->remaining) {
        png_error(reader, "Read Error");
    }
    std::memcpy(destination, source->position, length);
    source->position += length;
    source->remaining -= length;
}

void BarePngDecode(const Sample& sample, uint8_t* pixels) {
    BareReader source = {sample.file.data(), sample.file.size()};
    png_structp reader = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(reader);
    // setjmp returns 0 when first called and non-zero when libpng reports an error, which ends the
    // decode here with both structures released.
    if (setjmp(png_jmpbuf(reader))) {
        png_destroy_read_struct(&reader, &info, nullptr);
        return;
    }
    png_set_read_fn(reader, &source, BareRead);
    png_read_info(reader, info);
    const int colourType = png_get_color_type(reader, info);
    const int bitDepth = png_get_bit_depth(reader, info);
    const uint32_t height = png_get_image_height(reader, info);
    const int32_t rowStep = RowStep(png_get_image_width(reader, info));
    // Whatever the file's type, the transformations must leave three bytes per pixel, as RowStep
    // assumes. Expanding a palette also turns its transparency entries into an alpha channel,
    // hence the strip.
    if (colourType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(reader);
        png_set_strip_alpha(reader);
    } else if ((colourType & PNG_COLOR_MASK_COLOR) == 0) {
        if (bitDepth < 8) {
            png_set_expand_gray_1_2_4_to_8(reader);
        }
        png_set_gray_to_rgb(reader);
    }
    if (bitDepth == 16) {
        png_set_strip_16(reader);
    }
    png_set_bgr(reader);
    if ((colourType & PNG_COLOR_MASK_ALPHA) != 0) {
        png_set_strip_alpha(reader);
    }
    // Seven passes for an Adam7 file, otherwise one. Each pass must run over all rows of the same
    // buffer, because libpng adds the pass's pixels to those already there.
    const int passes = png_set_interlace_handling(reader);
    for (int pass = 0; pass < passes; pass++) {
        png_bytep row = pixels;
        for (uint32_t y = 0; y < height; y++) {
            png_read_rows(reader, &row, nullptr, 1);
            row += rowStep;
        }
    }
    png_destroy_read_struct(&reader, &info, nullptr);
}

void BareJpegDecode(const Sample& sample, uint8_t* pixels) {
    jpeg_decompress_struct decompressor;
    jpeg_error_mgr errors;
    // The error manager must be in place before the decompressor is created, since creation can
    // already report an error. The standard one ends the process on a fatal error, so no jump back
    // is set up here.
    decompressor.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&decompressor);
    jpeg_mem_src(&decompressor, sample.file.data(), sample.file.size());
    jpeg_read_header(&decompressor, TRUE);
    // Reading the header fills in default settings, so these choices come after it and before the
    // start. The BGR output, a libjpeg-turbo extension, gives three bytes per pixel for grey files
    // too.
    decompressor.dct_method = JDCT_ISLOW;
    decompressor.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&decompressor);
    // The output width is set by jpeg_start_decompress.
    const int32_t rowStep = RowStep(decompressor.output_width);
    while (decompressor.output_scanline < decompressor.output_height) {
        // jpeg_read_scanlines advances output_scanline, which both places the next row and ends
        // the loop.
        JSAMPROW row = pixels + ptrdiff_t(decompressor.output_scanline) * rowStep;
        jpeg_read_scanlines(&decompressor, &row, 1);
    }
    jpeg_finish_decompress(&decompressor);
    jpeg_destroy_decompress(&decompressor);
}

void DecodeBare(benchmark::State& state, const Sample* sample) {
    // The same size as in DecodeThroughRegistry, so both sides write to equal buffers.
    Bytes buffer(size_t(RowStep(sample->width)) * (sample->height + 1));
    for (auto _ : state) {
        if (sample->png) {
            BarePngDecode(*sample, buffer.data());
        } else {
            BareJpegDecode(*sample, buffer.data());
        }
        benchmark::DoNotOptimize(buffer.data());
    }
}

// The console table, then one line per picture: registry time over bare library time. CPU time,
// because the machines this runs on are shared.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A skipped run has no usable time; its picture then gets no ratio.
            if (run.error_occurred) {
                continue;
            }
            // With --benchmark_repetitions the median stands for the picture.
            if (run.run_type == Run::RT_Iteration && medians_.count(run.run_name.str()) == 0) {
                times_[run.run_name.str()] = run.GetAdjustedCPUTime();
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                // Once the median is noted, single repetitions no longer overwrite it. Without a
                // median, the last repetition reported stands.
                medians_.insert(run.run_name.str());
                times_[run.run_name.str()] = run.GetAdjustedCPUTime();
            }
        }
    }
    void PrintRatios(const std::vector<Sample>& samples) {
        std::printf("\nregistry / bare library, CPU time:\n");
        for (const Sample& sample : samples) {
            const auto registry = times_.find("registry/" + sample.name);
            const auto bare = times_.find("bare/" + sample.name);
            // Either side may be absent, for instance when a filter left it out. Times of 1500 and
            // 1200 print as 1.250.
            if (registry != times_.end() && bare != times_.end() && bare->second > 0) {
                std::printf("  %-26s %.3f\n", sample.name.c_str(), registry->second / bare->second);
            }
        }
    }

  private:
    std::map<std::string, double> times_;
    std::set<std::string> medians_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The benchmarks keep pointers into this vector, so it must outlive the runs and must not grow
    // after registration.
    const std::vector<Sample> samples = MakeSamples();
    for (const Sample& sample : samples) {
        // PrintRatios looks the times up by exactly these names. An option that extends a run's
        // name, such as MinTime, would make the lookup miss. Both sides use the same unit, as
        // their times are divided unconverted.
        benchmark::RegisterBenchmark(("registry/" + sample.name).c_str(), DecodeThroughRegistry,
                                     &sample)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("bare/" + sample.name).c_str(), DecodeBare, &sample)
            ->Unit(benchmark::kMicrosecond);
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios(samples);
    benchmark::Shutdown();
    return 0;
}
