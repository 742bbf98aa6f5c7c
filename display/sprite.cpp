/*
 * Turns picture data into numbered sprites, held as DirectDraw surfaces or 8-bit heap blocks, and
 * copies them clipped to the current screen target. A load reads the file, gets its rows from the
 * BMP reader or the image decoder, makes storage, and converts the rows into it. File bytes, work
 * buffers and finished storage count against one shared memory budget, so charges and releases
 * must stay paired. The open screen's depth decides how rows are converted and which depths are
 * accepted, so the screen has to be open before surface sprites are made. Failures travel in an
 * outcome record, which a file load prints as one line.
 */
#include "display/sprite.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "display/multimedia_base.h"
#include "display/pixel_import.h"
#include "display/screen.h"
#include "imaging/image_decoder.h"
#include "runtime/memory.h"

ObjectTable<Sprite> SpriteTable = {};
// The field held counts finished storage and lasts until SpriteFree; loading counts buffers that
// live during a load. A limit of 0 means the environment has not been consulted yet.
SpriteMemoryBudgetState SpriteMemoryBudget = {};

namespace {

// Why a picture file is left out (or, for kPartial, shown in part).
enum class SpriteTrouble {
    kNone,
    kMissing,  // not reported: a missing data file is normal
    kUnreadable,
    kNotRegular,
    kFileTooLarge,
    kNotPicture,
    kBadBmp,
    kDamaged,
    kUnsupported,
    kTooLarge,
    kBeyondFile,
    kTooManyScans,
    kOverBudget,
    kDepth,
    kNoMemory,
    kNoSurface,
    kPartial,
    kStopped,  // not reported: the program is ending
};

// Carries the reason for a failure from the inner steps to SpriteReport. A step that succeeds
// leaves it alone, so the kPartial set by decoding survives unless storage creation then fails and
// overwrites it.
struct SpriteOutcome {
    SpriteTrouble trouble = SpriteTrouble::kNone;
    uint64_t needed = 0;  // kOverBudget, kFileTooLarge: the bytes asked for
    BmpHeader bmp = {};   // kBadBmp: what the BMP reader found
};

// A picture ready for the surface: its rows, and the work buffer they live in if any.
struct SpritePicture {
    // The rows may point into the caller's file data instead of the work buffer, so that data must
    // stay allocated until the surface has been filled.
    SpritePixelSource source;
    uint8_t* workBuffer;
    uint64_t workBytes;
};

// Gives the decoder a callback that returns bool, where StopRequested returns a Windows BOOL.
bool SpriteStopRequested() {
    return StopRequested() != FALSE;
}

// Settles the limit on first use and keeps it, so later changes to the environment variable have
// no effect. A setting of 512 becomes 512 << 20 = 536870912 bytes.
uint64_t SpriteBudgetLimit() {
    if (SpriteMemoryBudget.limit == 0) {
        SpriteMemoryBudget.limit = kSpriteDefaultMemoryBudget;
        const char* setting = std::getenv("SPRITE_PICTURE_MEMORY");
        if (setting != nullptr) {
            char* end = nullptr;
            const unsigned long long mebibytes = std::strtoull(setting, &end, 10);
            // Empty text and trailing characters are refused. The upper bound keeps the shift by
            // 20 below 2^50, and also catches "-1", which strtoull turns into its largest value.
            if (end != setting && *end == '\0' && mebibytes > 0 && mebibytes < (1ull << 30)) {
                SpriteMemoryBudget.limit = mebibytes << 20;
            } else {
                std::fprintf(stderr,
                             "sprite: SPRITE_PICTURE_MEMORY=%s is not a number of MiB; the "
                             "pictures may take %llu MiB\n",
                             setting,
                             static_cast<unsigned long long>(SpriteMemoryBudget.limit >> 20));
            }
        }
    }
    return SpriteMemoryBudget.limit;
}

// Gives 0 when the charges have reached or passed the limit; a plain unsigned subtraction would
// wrap to a huge allowance.
uint64_t SpriteBudgetLeft() {
    const uint64_t taken = SpriteMemoryBudget.held + SpriteMemoryBudget.loading;
    const uint64_t limit = SpriteBudgetLimit();
    return taken < limit ? limit - taken : 0;
}

// What a surface of the screen's format, or a memory sprite's block, takes.
uint64_t SpriteStorageBytes(int32_t width, int32_t height, int16_t mode) {
    uint64_t bytesPerPixel = 1;
    if (mode != kSpriteModeMemory) {
        bytesPerPixel =
            ScreenState.depth > 8 ? static_cast<uint64_t>(ScreenState.depth + 7) / 8 : 1;
    }
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * bytesPerPixel;
}

// Only 16 bits and more convert between depths.
bool SpriteDepthSuitsScreen(int32_t depth) {
    return depth == 0 || depth == ScreenState.depth || (depth >= 16 && ScreenState.depth >= 16);
}

// For 5 by 2 pixels a row takes 15 + 1 = 16 bytes, and with the spare row the buffer takes 48.
uint64_t SpriteWorkBufferBytes(int32_t width, int32_t height) {
    return (static_cast<uint64_t>(height) + 1) * static_cast<uint64_t>(SpriteWorkRowStep(width));
}

// (height + 1) rows of the 24-bit row length: the spare row takes reads just past the last row.
uint8_t* SpriteWorkBufferAlloc(int32_t width, int32_t height, UINT flags) {
    return static_cast<uint8_t*>(
        GlobalAlloc(flags, static_cast<SIZE_T>(SpriteWorkBufferBytes(width, height))));
}

// The bound includes the spare row. With a width of 4 the row is exactly 12 bytes without padding,
// so the byte read after the last pixel falls in that spare row and is still inside the bound.
const uint8_t* SpriteWorkBufferEnd(const uint8_t* buffer, int32_t width, int32_t height) {
    return buffer + SpriteWorkBufferBytes(width, height);
}

// Fills picture->source with rows either in place in the file or in a new 24-bit work buffer. On
// success the caller owns that buffer and its charge in loading; on failure nothing has been
// allocated.
bool SpriteReadBmp(const uint8_t* data, size_t size, int16_t mode, SpritePicture* picture,
                   SpriteOutcome* outcome) {
    BmpHeader header;
    if (!SpriteBmpRead(data, size, &header)) {
        // An oversized BMP shares the message of oversized decoded pictures; the other faults keep
        // the header, from which SpriteBmpReason words its advice.
        outcome->trouble =
            header.fault == BmpFault::kTooLarge ? SpriteTrouble::kTooLarge : SpriteTrouble::kBadBmp;
        outcome->bmp = header;
        return false;
    }
    SpritePixelSource& source = picture->source;
    source = {data + header.offBits, data + size,     header.width,
              header.height,         header.bitCount, true};
    // These rows can be used as stored. A 1- or 4-bit BMP on an 8-bit screen also leaves here, and
    // SpriteCreateStorage then refuses its depth.
    if (ScreenState.depth == 8 || mode == kSpriteModeMemory || header.bitCount > 8) {
        return true;
    }
    // A palette picture on a screen of more than 8 bits goes through 24-bit rows.
    const uint64_t workBytes = SpriteWorkBufferBytes(header.width, header.height);
    // Work buffer and surface exist together while the rows are copied, so both have to fit at
    // once.
    const uint64_t needed = workBytes + SpriteStorageBytes(header.width, header.height, mode);
    if (needed > SpriteBudgetLeft()) {
        *outcome = {SpriteTrouble::kOverBudget, needed};
        return false;
    }
    // Without the buffer the file's rows stay, and the surface creation refuses their depth.
    uint8_t* buffer = SpriteWorkBufferAlloc(header.width, header.height, GMEM_FIXED);
    if (buffer == nullptr) {
        return true;
    }
    SpriteExpandPalette(data, size, buffer, static_cast<int32_t>(SpriteWorkRowStep(header.width)));
    picture->workBuffer = buffer;
    picture->workBytes = workBytes;
    // Charged here and taken back in SpriteLoadPicture when the buffer is freed, so that
    // SpriteCreateStorage sees the reduced budget.
    SpriteMemoryBudget.loading += workBytes;
    source = {buffer,       SpriteWorkBufferEnd(buffer, header.width, header.height),
              header.width, header.height,
              24,           true};
    return true;
}

// Translates the decoder's refusal into the loader's own reasons. A failed probe that recorded no
// refusal counts as data that is not a picture.
SpriteTrouble SpriteRefusalTrouble(ImageRefusal refusal) {
    switch (refusal) {
        case ImageRefusal::kDamaged:
            return SpriteTrouble::kDamaged;
        case ImageRefusal::kUnsupported:
            return SpriteTrouble::kUnsupported;
        case ImageRefusal::kTooLarge:
            return SpriteTrouble::kTooLarge;
        case ImageRefusal::kBeyondFile:
            return SpriteTrouble::kBeyondFile;
        case ImageRefusal::kOverAllowance:
            return SpriteTrouble::kOverBudget;
        case ImageRefusal::kTooManyScans:
            return SpriteTrouble::kTooManyScans;
        case ImageRefusal::kStopped:
            return SpriteTrouble::kStopped;
        case ImageRefusal::kNone:
            break;
    }
    return SpriteTrouble::kNotPicture;
}

// Probes, checks the size and the budget, then decodes into a zeroed 24-bit buffer. Once that
// buffer is stored in picture the caller must free it, even when false is returned.
bool SpriteDecode(const uint8_t* data, size_t size, int16_t mode, SpritePicture* picture,
                  SpriteOutcome* outcome) {
    // The decoder's own work counts against what is left of the budget.
    const uint64_t allowance = ImageDecoderRegistry.memoryAllowance;
    // The allowance is replaced for the probe alone and put back straight after it, whether or not
    // the picture was accepted.
    ImageDecoderRegistry.memoryAllowance = SpriteBudgetLeft();
    ImageDecoderRegistry.stopRequested = SpriteStopRequested;
    const int32_t accepted = ImageDecoderProbe(nullptr, data, size);
    ImageDecoderRegistry.memoryAllowance = allowance;
    if (!accepted) {
        outcome->trouble = SpriteRefusalTrouble(ImageDecoderRegistry.refusal);
        return false;
    }
    // Every accepted picture ends in exactly one decode or release of the decoder's state.
    const uint32_t width = ImageDecoderWidth();
    const uint32_t height = ImageDecoderHeight();
    // Checked before the casts to int32_t and before any size is computed from the sides.
    if (width == 0 || height == 0 || width > kImageMaximumSide || height > kImageMaximumSide) {
        ImageDecoderRelease();
        outcome->trouble = SpriteTrouble::kTooLarge;
        return false;
    }
    const auto w = static_cast<int32_t>(width);
    const auto h = static_cast<int32_t>(height);
    const uint64_t working = ImageDecoderRegistry.workingMemory;
    const uint64_t workBytes = SpriteWorkBufferBytes(w, h);
    // At its peak a load holds the decoder's working memory, the work buffer and the final
    // storage; the sum is tested before the first of the loader's own allocations.
    const uint64_t needed = working + workBytes + SpriteStorageBytes(w, h, mode);
    if (needed > SpriteBudgetLeft()) {
        ImageDecoderRelease();
        *outcome = {SpriteTrouble::kOverBudget, needed};
        return false;
    }
    // Zeroed, so that rows a damaged picture never reaches are black, not old heap contents.
    uint8_t* buffer = SpriteWorkBufferAlloc(w, h, GMEM_FIXED | GMEM_ZEROINIT);
    if (buffer == nullptr) {
        ImageDecoderRelease();
        outcome->trouble = SpriteTrouble::kNoMemory;
        return false;
    }
    picture->workBuffer = buffer;
    picture->workBytes = workBytes;
    SpriteMemoryBudget.loading += working + workBytes;
    const int32_t complete =
        ImageDecoderDecode(buffer, static_cast<int32_t>(SpriteWorkRowStep(w)), 0);
    // The decoder's share ends with the decode, while the work buffer stays charged until the
    // surface has been filled.
    SpriteMemoryBudget.loading -= working;
    // A stop abandons the picture, whereas another incomplete decode goes on as a partial picture.
    // The buffer is left to SpriteLoadPicture, which frees it on this path too.
    if (!complete && ImageDecoderRegistry.refusal == ImageRefusal::kStopped) {
        outcome->trouble = SpriteTrouble::kStopped;
        return false;
    }
    if (!complete) {
        outcome->trouble = SpriteTrouble::kPartial;
    }
    // Unlike BMP rows these begin with the top row, so the import must not turn them over.
    picture->source = {buffer, SpriteWorkBufferEnd(buffer, w, h), w, h, 24, false};
    return true;
}

// A memory sprite holds its 8-bit picture top row first, without the rows' padding.
void SpriteCopyMemoryRows(Sprite* record, const SpritePixelSource& source) {
    auto* block = static_cast<uint8_t*>(record->surface);
    const int64_t rowLength = SpriteRowLength(source.width, 8);
    for (int32_t r = 0; r < source.height; ++r) {
        std::memcpy(block + static_cast<int64_t>(r) * source.width,
                    source.rows + (source.height - 1 - r) * rowLength,
                    static_cast<size_t>(source.width));
    }
}

// Gives 1 when the pixels are in place and 0 when the surface could not be locked. The record's
// storage must already exist with the picture's width and height.
uintptr_t SpriteFillSurface(Sprite* record, int16_t mode, const SpritePicture& picture) {
    if (mode == kSpriteModeMemory) {
        SpriteCopyMemoryRows(record, picture.source);
        return 1;
    }
    auto* surface = static_cast<IDirectDrawSurface7*>(record->surface);
    // The screen's descriptor is shared by such locks, so its address and pitch are good only
    // until the surface is unlocked.
    DDSURFACEDESC2& lock = ScreenState.lockDescriptor;
    if (surface->Lock(nullptr, &lock, DDLOCK_WAIT, nullptr) != DD_OK) {
        return 0;
    }
    SpritePixelImport(picture.source, lock.lpSurface, lock.lPitch);
    surface->Unlock(nullptr);
    // A new surface starts with the default key in force at this moment; a later change of the
    // default does not reach it.
    surface->SetColorKey(DDCKEY_SRCBLT, &ScreenState.defaultColorKey);
    return 1;
}

// Declared ahead for SpriteLoadPicture; the definition is in the second unnamed namespace below.
void* SpriteCreateStorage(Sprite* record, int32_t width, int32_t height, int32_t depth,
                          int16_t mode, SpriteOutcome* outcome);

// The path shared by file and memory loads: take a record, drop the old sprite, read the picture,
// make storage, fill it, release the work buffer. The result is 0 on failure, the storage address
// for a number chosen by the caller, or the new sprite's number when -1 was passed.
uintptr_t SpriteLoadPicture(ObjectId number, const void* data, size_t size, int32_t requestedMode,
                            const char* name, SpriteOutcome* outcome) {
    // The record keeps the mode as 16 bits: every step goes by that value.
    const auto mode = static_cast<int16_t>(requestedMode);
    Sprite* record = SpriteTable.Acquire(number);
    if (record == nullptr) {
        outcome->trouble = SpriteTrouble::kNoMemory;
        return 0;
    }
    const bool dynamic = number == -1;
    if (dynamic) {
        // A sprite asked for with -1 is known from here on by the address of its record, and that
        // value is what the caller uses to draw or free it.
        number = reinterpret_cast<ObjectId>(record);
    }
    // The old sprite goes even if the new picture then fails.
    SpriteFree(number);

    const auto* bytes = static_cast<const uint8_t*>(data);
    SpritePicture picture = {};
    bool read;
    // The size test comes first so that data shorter than two bytes is never examined here. Data
    // without the two letters goes to the decoder.
    if (size >= 2 && bytes[0] == 'B' && bytes[1] == 'M') {
        read = SpriteReadBmp(bytes, size, mode, &picture, outcome);
    } else {
        read = SpriteDecode(bytes, size, mode, &picture, outcome);
    }
    uintptr_t result = 0;
    if (read && SpriteCreateStorage(record, picture.source.width, picture.source.height,
                                    picture.source.bitsPerPixel, mode, outcome) != nullptr) {
        // Has to follow SpriteCreateStorage, which sets the name to null. The copy belongs to the
        // record, is freed by SpriteFree, and lets SpriteDraw reload a lost surface.
        record->fileName = strdup(name);
        if (SpriteFillSurface(record, mode, picture)) {
            result = dynamic ? static_cast<uintptr_t>(number)
                             : reinterpret_cast<uintptr_t>(record->surface);
        }
    }
    // Reached after success and after failed reads alike, so the charge made along with the buffer
    // is always balanced.
    if (picture.workBuffer != nullptr) {
        GlobalFree(picture.workBuffer);
        SpriteMemoryBudget.loading -= picture.workBytes;
    }
    return result;
}

// A file that does not open is reported unless it does not exist.
SpriteTrouble SpriteUnopenedTrouble(const char* fileName) {
    struct stat status {};
    if (fileName == nullptr || stat(fileName, &status) != 0) {
        return errno == ENOENT || errno == ENOTDIR || fileName == nullptr || fileName[0] == '\0'
                   ? SpriteTrouble::kMissing
                   : SpriteTrouble::kUnreadable;
    }
    return S_ISREG(status.st_mode) ? SpriteTrouble::kUnreadable : SpriteTrouble::kNotRegular;
}

// What is wrong with a BMP the loader cannot use, and what to do about it.
const char* SpriteBmpReason(const BmpHeader& bmp, char* text, size_t size) {
    switch (bmp.fault) {
        case BmpFault::kOs2:
            return "an OS/2 BMP, which the demo does not read: save it as a Windows BMP, a PNG "
                   "or a JPEG";
        case BmpFault::kRunLength:
            return "a run-length compressed BMP, which the demo does not read: save it "
                   "uncompressed, or as a PNG or a JPEG";
        case BmpFault::kBitFields:
            return "a BMP with bit fields, which the demo does not read: save it as a 24-bit "
                   "BMP, a PNG or a JPEG";
        case BmpFault::kCoding:
            std::snprintf(text, size,
                          "a BMP of compression %u, which the demo does not read: save it "
                          "uncompressed, or as a PNG or a JPEG",
                          static_cast<unsigned>(bmp.compression));
            return text;
        case BmpFault::kTopDown:
            return "a BMP stored top row first, which the demo does not read: save it bottom "
                   "row first, or as a PNG or a JPEG";
        case BmpFault::kBitCount:
            std::snprintf(text, size,
                          "a BMP of %u bits a pixel, which the demo does not read: save it as a "
                          "24-bit BMP, a PNG or a JPEG",
                          static_cast<unsigned>(bmp.bitCount));
            return text;
        default:
            return "damaged picture: a BMP cut short or with a damaged header";
    }
}

// Rounds up, so that a small need is not shown as 0: 1 byte gives 1, and 1048577 bytes give 2.
unsigned long long Mebibytes(uint64_t bytes) {
    return static_cast<unsigned long long>((bytes + (1u << 20) - 1) >> 20);
}

// One line on the standard error stream for a data file that exists but is left out or shown
// damaged; the libraries' own messages about it follow.
void SpriteReport(const char* fileName, const SpriteOutcome& outcome, uint64_t fileSize) {
    const char* name = fileName != nullptr ? fileName : "";
    switch (outcome.trouble) {
        case SpriteTrouble::kNone:
        case SpriteTrouble::kMissing:
        case SpriteTrouble::kStopped:
            return;
        case SpriteTrouble::kPartial:
            std::fprintf(stderr,
                         "sprite: %s: damaged picture, shown with the part that could not be "
                         "decoded black\n",
                         name);
            return;
        default:
            break;
    }
    const char* reason = "";
    // Holds the formatted reasons until the final print, since reason may point into it.
    char text[160];
    switch (outcome.trouble) {
        case SpriteTrouble::kUnreadable:
            reason = "cannot be read";
            break;
        case SpriteTrouble::kNotRegular:
            reason = "not a regular file";
            break;
        case SpriteTrouble::kFileTooLarge:
            std::snprintf(text, sizeof text,
                          "too large (%llu MiB; a picture file may have at most %llu MiB)",
                          Mebibytes(outcome.needed), Mebibytes(kSpriteLargestFile));
            reason = text;
            break;
        case SpriteTrouble::kNotPicture:
            reason = "not a BMP, PNG or JPEG picture";
            break;
        case SpriteTrouble::kBadBmp:
            reason = SpriteBmpReason(outcome.bmp, text, sizeof text);
            break;
        case SpriteTrouble::kDamaged:
            reason = "damaged picture";
            break;
        case SpriteTrouble::kUnsupported:
            reason = "a kind of picture that cannot be shown";
            break;
        case SpriteTrouble::kTooLarge:
            std::snprintf(text, sizeof text,
                          "picture too large (at most %u pixels a side can be shown)",
                          kImageMaximumSide);
            reason = text;
            break;
        case SpriteTrouble::kBeyondFile:
            std::snprintf(text, sizeof text,
                          "damaged picture: it claims more pixels than its %llu bytes can hold",
                          static_cast<unsigned long long>(fileSize));
            reason = text;
            break;
        case SpriteTrouble::kTooManyScans:
            std::snprintf(text, sizeof text,
                          "damaged picture: more than %d scans, where a real picture has about 10",
                          kImageMostScans);
            reason = text;
            break;
        case SpriteTrouble::kOverBudget:
            std::snprintf(text, sizeof text,
                          "over the picture memory budget (it needs %llu MiB of the %llu MiB "
                          "that all pictures may take; see SPRITE_PICTURE_MEMORY)",
                          Mebibytes(outcome.needed), Mebibytes(SpriteBudgetLimit()));
            reason = text;
            break;
        case SpriteTrouble::kDepth:
            reason = "its colour depth does not suit the screen";
            break;
        case SpriteTrouble::kNoMemory:
            reason = "not enough memory";
            break;
        case SpriteTrouble::kNoSurface:
            reason = "no surface could be made for it";
            break;
        default:
            break;
    }
    std::fprintf(stderr, "sprite: %s: left out: %s\n", name, reason);
}

// Reads the whole file, within the size limit and the budget; null with the trouble otherwise.
void* SpriteReadFile(HANDLE file, DWORD* read, SpriteOutcome* outcome) {
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    // The two halves join into one 64-bit size: a high word of 1 with a low word of 0 is 4 GiB,
    // which the low word alone would show as empty.
    const uint64_t size = uint64_t{high} << 32 | low;
    // A size whose low word is all ones is told from a failure by the last error.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        outcome->trouble = SpriteTrouble::kUnreadable;
        return nullptr;
    }
    if (size > kSpriteLargestFile) {
        *outcome = {SpriteTrouble::kFileTooLarge, size};
        return nullptr;
    }
    if (size > SpriteBudgetLeft()) {
        *outcome = {SpriteTrouble::kOverBudget, size};
        return nullptr;
    }
    void* buffer = GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(size));
    if (buffer == nullptr) {
        outcome->trouble = SpriteTrouble::kNoMemory;
        return nullptr;
    }
    // Only the bytes actually read count as the file.
    *read = 0;
    if (!ReadFile(file, buffer, low, read, nullptr)) {
        GlobalFree(buffer);
        // An aborted read means the program is ending, so it stays unreported like an aborted
        // open.
        outcome->trouble = GetLastError() == ERROR_OPERATION_ABORTED ? SpriteTrouble::kStopped
                                                                     : SpriteTrouble::kUnreadable;
        return nullptr;
    }
    return buffer;
}

}  // namespace

// Gives the same result as SpriteLoadPicture, or 0 when the file cannot be opened or read. In
// those two cases an existing sprite of that number stays as it was, because the old one is freed
// only once the new data is in memory.
uintptr_t SpriteLoad(ObjectId number, const char* fileName, int32_t mode) {
    HANDLE file = CreateFileA(fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Loads refused because the program is ending are no fault of the file.
        if (GetLastError() != ERROR_OPERATION_ABORTED) {
            SpriteReport(fileName, {SpriteUnopenedTrouble(fileName), 0}, 0);
        }
        return 0;
    }
    SpriteOutcome outcome;
    DWORD read = 0;
    void* buffer = SpriteReadFile(file, &read, &outcome);
    uintptr_t result = 0;
    if (buffer != nullptr) {
        // The libraries' messages about the picture wait for the line that names it.
        SpriteMemoryBudget.loading += read;
        ImageDecoderMessagesHold();
        result = SpriteLoadPicture(number, buffer, read, mode, fileName, &outcome);
        SpriteMemoryBudget.loading -= read;
        // Must come after SpriteLoadPicture returns, because the rows of a BMP can lie directly in
        // this buffer.
        GlobalFree(buffer);
    }
    CloseHandle(file);
    // Called after success as well, where it prints nothing unless the picture was only partly
    // decoded. It precedes the held messages so that they follow the line naming the file.
    SpriteReport(fileName, outcome, read);
    ImageDecoderMessagesWrite();
    return result;
}

// Loads from memory that stays the caller's and may be released afterwards, since the pixels are
// copied. The outcome is dropped, so a failure shows only as 0. The name is kept as the file
// SpriteDraw reloads from if the surface is lost.
uintptr_t SpriteLoadMemory(ObjectId number, const void* data, size_t size, int32_t mode,
                           const char* name) {
    SpriteOutcome outcome;
    return SpriteLoadPicture(number, data, size, mode, name, &outcome);
}

// Makes storage without a picture and leaves its pixels unset. It overwrites the record's surface
// and name without releasing them, so an old sprite must be freed first.
void* SpriteCreateSurface(Sprite* record, int32_t width, int32_t height, int32_t depth,
                          int32_t mode) {
    SpriteOutcome outcome;
    return SpriteCreateStorage(record, width, height, depth, static_cast<int16_t>(mode), &outcome);
}

namespace {

// Fills the record before the first test, so that a refusal leaves a null surface and a zero
// charge behind. The storage is charged to the budget only once it exists.
void* SpriteCreateStorage(Sprite* record, int32_t width, int32_t height, int32_t depth,
                          int16_t mode, SpriteOutcome* outcome) {
    record->surface = nullptr;
    record->width = static_cast<int16_t>(width);
    record->height = static_cast<int16_t>(height);
    record->depth = static_cast<int16_t>(depth);
    record->mode = mode;
    record->fileName = nullptr;
    record->clipX = 0;
    record->clipY = 0;
    // The clip area starts as the whole picture.
    record->clipWidth = static_cast<int16_t>(width);
    record->clipHeight = static_cast<int16_t>(height);
    record->memoryCharge = 0;

    const bool memorySprite = mode == kSpriteModeMemory;
    if (memorySprite ? !(depth == 0 || depth == 8 || depth == kSpriteDepthMemory)
                     : !SpriteDepthSuitsScreen(depth)) {
        outcome->trouble = SpriteTrouble::kDepth;
        return nullptr;
    }
    const uint64_t bytes = SpriteStorageBytes(width, height, mode);
    if (bytes > SpriteBudgetLeft()) {
        *outcome = {SpriteTrouble::kOverBudget, bytes};
        return nullptr;
    }
    if (memorySprite) {
        record->surface =
            HeapAlloc(ProgramHeap, 0, static_cast<SIZE_T>(width) * static_cast<SIZE_T>(height));
        // This marker, rather than the mode, tells SpriteFree, SpriteColorKey and SpriteDraw that
        // the surface field is a heap block and not a DirectDraw object.
        record->depth = kSpriteDepthMemory;
    } else if (IDirectDraw7* directDraw = MultimediaBase.directDraw; directDraw != nullptr) {
        DDSURFACEDESC2 description;
        std::memset(&description, 0, sizeof description);
        description.dwSize = sizeof description;
        // No pixel format is given, so the surface takes the display's format, which is what
        // SpriteStorageBytes counted and SpritePixelImport converts to.
        description.dwFlags = DDSD_CAPS | DDSD_HEIGHT | DDSD_WIDTH;
        description.dwWidth = static_cast<DWORD>(width);
        description.dwHeight = static_cast<DWORD>(height);
        switch (mode) {
            case kSpriteModeSystemMemory:
                description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
                break;
            case kSpriteModeTexture:
                description.ddsCaps.dwCaps = DDSCAPS_TEXTURE;
                break;
            // No memory type is named, which leaves the placement to DirectDraw.
            default:
                description.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
                break;
        }
        IDirectDrawSurface7* surface = nullptr;
        if (directDraw->CreateSurface(&description, &surface, nullptr) == DD_OK) {
            record->surface = surface;
        }
    }
    // Catches a failed heap allocation, an absent DirectDraw object and a refused surface
    // together.
    if (record->surface == nullptr) {
        outcome->trouble = SpriteTrouble::kNoSurface;
        return nullptr;
    }
    // The amount is stored so that SpriteFree gives back exactly what was taken, even if the
    // screen's depth has changed since.
    record->memoryCharge = bytes;
    SpriteMemoryBudget.held += bytes;
    return record->surface;
}

}  // namespace

// Gives 1 when a sprite was freed and 0 when the number has none, so a load can call it without
// checking first.
int32_t SpriteFree(ObjectId number) {
    Sprite* sprite = SpriteTable.Find(number);
    if (sprite == nullptr) {
        return 0;
    }
    if (sprite->depth == kSpriteDepthMemory) {
        HeapFree(ProgramHeap, 0, sprite->surface);
    } else {
        static_cast<IDirectDrawSurface7*>(sprite->surface)->Release();
    }
    std::free(sprite->fileName);
    sprite->fileName = nullptr;
    SpriteMemoryBudget.held -= sprite->memoryCharge;
    sprite->memoryCharge = 0;
    // The table entry goes last, because the lines above still read the record through it.
    SpriteTable.Release(number);
    return 1;
}

// Both ends of the key range hold the same value, so a single colour matches. The number -1 sets
// the default for surfaces filled later; another number changes that sprite alone, and a memory
// sprite is ignored.
void SpriteColorKey(ObjectId number, int32_t red, int32_t green, int32_t blue) {
    const DWORD color = ScreenColor(red, green, blue);
    DDCOLORKEY key = {color, color};
    if (number == -1) {
        ScreenState.defaultColorKey = key;
        return;
    }
    Sprite* sprite = SpriteTable.Find(number);
    if (sprite == nullptr || sprite->depth == kSpriteDepthMemory) {
        return;
    }
    static_cast<IDirectDrawSurface7*>(sprite->surface)->SetColorKey(DDCKEY_SRCBLT, &key);
}

// Copies the visible part of the sprite with its top-left corner at (x, y). With no sprite, no
// target, an inactive screen or a memory sprite there is nothing to copy, and the answer is still
// DD_OK.
HRESULT SpriteDraw(ObjectId number, int32_t x, int32_t y) {
    Sprite* sprite = SpriteTable.Find(number);
    IDirectDrawSurface7* target = ScreenState.currentTarget;
    if (sprite == nullptr || !ScreenState.active || sprite->depth == kSpriteDepthMemory ||
        target == nullptr) {
        return DD_OK;
    }
    const int32_t screenWidth = ScreenState.width;
    const int32_t screenHeight = ScreenState.height;
    int32_t w = sprite->width;
    int32_t h = sprite->height;
    // Leaves when no pixel would show: a sprite 32 wide is gone at x = -32 but still shows one
    // column at x = -31. BltFast does no clipping of its own, so the rest is cut to the screen
    // below.
    if (x >= screenWidth || y >= screenHeight || x <= -w || y <= -h) {
        return DD_OK;
    }
    if (x + w > screenWidth) {
        // From here w is the right edge within the picture, not the visible width, so it must be
        // worked out before x is set to 0. With a 640 screen, x = -10 and a width of 700, w
        // becomes 650 and left 10, which copies 640 columns.
        w = screenWidth - x;
    }
    if (y + h > screenHeight) {
        h = screenHeight - y;
    }
    int32_t left = 0;
    int32_t top = 0;
    if (x < 0) {
        left = -x;
        x = 0;
    }
    if (y < 0) {
        top = -y;
        y = 0;
    }
    RECT area = {sprite->clipX + left, sprite->clipY + top, sprite->clipX + w, sprite->clipY + h};
    const HRESULT result =
        target->BltFast(static_cast<DWORD>(x), static_cast<DWORD>(y),
                        static_cast<IDirectDrawSurface7*>(sprite->surface), &area, DDBLTFAST_WAIT);
    if (result == DDERR_SURFACELOST && sprite->fileName != nullptr) {
        // The reload frees the sprite and its name; it is drawn again from the next call on.
        char* name = strdup(sprite->fileName);
        // Read before the reload, which releases the record; sprite must not be used after
        // SpriteLoad.
        const int32_t mode = sprite->mode;
        if (name != nullptr) {
            SpriteLoad(number, name, mode);
            std::free(name);
        }
    }
    // Still reports the lost surface after a reload, so the caller can tell that this draw did not
    // happen.
    return result;
}
