// Compiled once per vector target by Highway; the part outside HWY_ONCE is the per-target code.
#undef HWY_TARGET_INCLUDE
// Highway's foreach_target.h includes the path named here again for each further vector target, so
// the path must follow the file if it moves. The #undef above keeps those repeated passes from
// redefining the macro.
#define HWY_TARGET_INCLUDE "platform/ddraw/presentation.cpp"
#include <hwy/foreach_target.h>  // IWYU pragma: keep
#include <hwy/highway.h>

#include <algorithm>

#include "platform/ddraw/presentation.h"
#include "platform/vector/shuffles-inl.h"

HWY_BEFORE_NAMESPACE();
namespace ddraw {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// Blue and red, or green and the unused byte, each in a 16-bit field with room for a weight.
// A channel times its weight, and the sum of two such, stay below 65536, so 16-bit lanes hold
// them; 16-bit multiplies cost half as much as 32-bit ones on x86 and on WebAssembly.
template <class D, class V>
HWY_INLINE V BlendPixels(D d, V a, V b, V weightOfB) {
#if HWY_TARGET == HWY_SCALAR
    // One 32-bit lane cannot be viewed as 16-bit lanes.
    const V pairs = hn::Set(d, 0x00FF00FFu);
    // Half of 256 in each field, so that the shift down by 8 rounds to nearest instead of
    // truncating. With the weights adding up to 256, the largest field is 255 * 256 + 128 = 65408,
    // which does not carry into its neighbour.
    const V half = hn::Set(d, 0x00800080u);
    const V weightOfA = hn::Sub(hn::Set(d, 256u), weightOfB);
    const V lowA = hn::And(a, pairs);
    const V lowB = hn::And(b, pairs);
    const V highA = hn::And(hn::ShiftRight<8>(a), pairs);
    const V highB = hn::And(hn::ShiftRight<8>(b), pairs);
    const V low = hn::Add(hn::Add(hn::Mul(lowA, weightOfA), hn::Mul(lowB, weightOfB)), half);
    const V high = hn::Add(hn::Add(hn::Mul(highA, weightOfA), hn::Mul(highB, weightOfB)), half);
    // The high products already have their result in the upper byte of each field, which is where
    // green and the unused byte belong. Masking them in place saves a shift down and another back
    // up.
    return hn::Or(hn::And(hn::ShiftRight<8>(low), pairs), hn::AndNot(pairs, high));
#else
    const hn::Repartition<uint16_t, D> d16;
    // Each pixel's weight in both of its 16-bit lanes.
    const auto weightB = hn::BitCast(d16, hn::Or(weightOfB, hn::ShiftLeft<16>(weightOfB)));
    // weightOfB must lie between 0 and 256. At 0 this yields 256 and the blend returns a exactly;
    // at 256 it yields 0 and returns b exactly.
    const auto weightA = hn::Sub(hn::Set(d16, 256), weightB);
    const auto a16 = hn::BitCast(d16, a);
    const auto b16 = hn::BitCast(d16, b);
    const auto low8 = hn::Set(d16, 0x00FF);
    const auto half = hn::Set(d16, 0x0080);
    // For channels 16 and 32 with weightOfB 64, this is 16 * 192 + 32 * 64 + 128 = 5248, and the
    // shift by 8 below leaves 20.
    const auto low = hn::Add(
        hn::Add(hn::Mul(hn::And(a16, low8), weightA), hn::Mul(hn::And(b16, low8), weightB)), half);
    const auto high = hn::Add(
        hn::Add(hn::Mul(hn::ShiftRight<8>(a16), weightA), hn::Mul(hn::ShiftRight<8>(b16), weightB)),
        half);
    return hn::BitCast(d, hn::Or(hn::ShiftRight<8>(low), hn::AndNot(low8, high)));
#endif
}

// Splits each pixel into three table indices, gathers the entries and ORs them together. That
// works because GammaTablesBuild stores every entry already shifted to its place in the output
// pixel, so this loop serves both output byte orders.
void LookUpRow(const uint32_t* HWY_RESTRICT in, uint32_t* HWY_RESTRICT out, int width,
               const GammaTables& tables) {
    const hn::ScalableTag<uint32_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto level = hn::Set(d, 255u);
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto pixels = hn::LoadU(d, in + x);
        // GatherIndex takes signed indices. After the mask they are 0 to 255, so the cast changes
        // no value and each index stays inside its 256-entry table.
        const auto b = hn::BitCast(di, hn::And(pixels, level));
        const auto g = hn::BitCast(di, hn::And(hn::ShiftRight<8>(pixels), level));
        const auto r = hn::BitCast(di, hn::And(hn::ShiftRight<16>(pixels), level));
        const auto shown =
            hn::Or(hn::Or(hn::GatherIndex(d, tables.blue, b), hn::GatherIndex(d, tables.green, g)),
                   hn::GatherIndex(d, tables.red, r));
        hn::StoreU(shown, d, out + x);
    }
    // The pixels that do not fill a vector go through the scalar code, as in the other row
    // functions here. The scalar results must equal the vector ones bit for bit, because the width
    // of a partial update decides which pixels end up in this remainder.
    reference::LookUpRow(in + x, out + x, width - x, tables);
}

// Takes the unsigned minimum of every byte with the matching byte of ceiling, with no table reads.
// ceiling must have its bytes in the order of the pixel; a zero top byte also clears the unused
// byte, just as the lookup path would.
void ClampRow(const uint32_t* HWY_RESTRICT in, uint32_t* HWY_RESTRICT out, int width,
              uint32_t ceiling) {
#if HWY_TARGET == HWY_SCALAR
    // One lane holds no bytes to take apart.
    reference::ClampRow(in, out, width, ceiling);
#else
    const hn::ScalableTag<uint32_t> d;
    const hn::Repartition<uint8_t, decltype(d)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto ceilings = hn::BitCast(d8, hn::Set(d, ceiling));
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto pixels = hn::BitCast(d8, hn::LoadU(d, in + x));
        hn::StoreU(hn::BitCast(d, hn::Min(pixels, ceilings)), d, out + x);
    }
    reference::ClampRow(in + x, out + x, width - x, ceiling);
#endif
}

// Exchanging red and blue by shifts rather than a byte shuffle: Highway's shuffle on
// WebAssembly goes through memory a byte at a time.
void ClampRowRgba(const uint32_t* HWY_RESTRICT in, uint32_t* HWY_RESTRICT out, int width,
                  uint32_t ceiling) {
#if HWY_TARGET == HWY_SCALAR
    reference::ClampRowRgba(in, out, width, ceiling);
#else
    const hn::ScalableTag<uint32_t> d;
    const hn::Repartition<uint8_t, decltype(d)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto ceilings = hn::BitCast(d8, hn::Set(d, ceiling));
    const auto low = hn::Set(d, 0x000000FFu);
    const auto greenMask = hn::Set(d, 0x0000FF00u);
    const auto opaque = hn::Set(d, 0xFF000000u);
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto pixels = hn::LoadU(d, in + x);
        const auto red = hn::And(hn::ShiftRight<16>(pixels), low);
        const auto blue = hn::ShiftLeft<16>(hn::And(pixels, low));
        // Green stays where it is and the unused source byte is overwritten by full alpha.
        const auto greenOpaque = hn::Or(hn::And(pixels, greenMask), opaque);
        const auto swapped = hn::BitCast(d8, hn::Or(hn::Or(red, blue), greenOpaque));
        // The minimum comes after the exchange because the ceiling's bytes are in output order,
        // red lowest. Its top byte is 255 for this order, so alpha passes through.
        hn::StoreU(hn::BitCast(d, hn::Min(swapped, ceilings)), d, out + x);
    }
    reference::ClampRowRgba(in + x, out + x, width - x, ceiling);
#endif
}

// Where a vector's worth of output pixels draws on fewer source pixels than a vector holds, as
// every enlargement does, one load and two lane permutes replace the two gathers.
void ScaleRow(const uint32_t* HWY_RESTRICT in, const int32_t* HWY_RESTRICT first,
              const int32_t* HWY_RESTRICT second, const uint32_t* HWY_RESTRICT weight,
              uint32_t* HWY_RESTRICT out, int width) {
    const hn::ScalableTag<uint32_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto laneCount = hn::Set(d, static_cast<uint32_t>(lanes));
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const auto firstIndex = hn::LoadU(di, first + x);
        const auto secondIndex = hn::LoadU(di, second + x);
        const int32_t base = first[x];
        // Distances from the first index of the vector, compared as unsigned numbers: an index
        // below base wraps to a huge value and fails the same test as one too far to the right.
        // With four lanes, first indices 5, 5, 6, 6 become 0, 0, 1, 1 and fit.
        const auto firstNear = hn::BitCast(d, hn::Sub(firstIndex, hn::Set(di, base)));
        const auto secondNear = hn::BitCast(d, hn::Sub(secondIndex, hn::Set(di, base)));
        hn::Vec<decltype(d)> a, b;
        if (hn::AllTrue(d, hn::Lt(firstNear, laneCount)) &&
            hn::AllTrue(d, hn::Lt(secondNear, laneCount))) {
            // Loads a whole vector from base even when fewer pixels are used, so near the right
            // edge it reads past the last source pixel. The caller's row needs that much readable
            // room after it; ScratchFit adds kScaleRowSlack for this.
            const auto window = hn::LoadU(d, in + base);
            a = shuffle::HWY_NAMESPACE::PermuteLanes32(d, window, hn::BitCast(di, firstNear));
            b = shuffle::HWY_NAMESPACE::PermuteLanes32(d, window, hn::BitCast(di, secondNear));
        } else {
            // Indices spread wider than one vector, as when shrinking strongly, are fetched one by
            // one. This path reads just the indexed pixels.
            a = hn::GatherIndex(d, in, firstIndex);
            b = hn::GatherIndex(d, in, secondIndex);
        }
        hn::StoreU(BlendPixels(d, a, b, hn::LoadU(d, weight + x)), d, out + x);
    }
    reference::ScaleRow(in, first + x, second + x, weight + x, out + x, width - x);
}

// WebAssembly has no lane permute: ScaleRow's index arithmetic and fit test, done once per size.
void ScalePlanBuild(const int32_t* first, const int32_t* second, int width, ScalePlan* plan) {
    // Both arrays stay empty on targets other than WebAssembly, where ScaleRowPlanned ignores the
    // plan.
    plan->base.clear();
    plan->bytes.clear();
#if HWY_TARGET == HWY_WASM
    const hn::ScalableTag<uint32_t> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const int vectorBytes = lanes * 4;
    // A base of -1 tells ScaleRowPlanned to gather. It also remains for the last positions, where
    // a whole vector would run past the end of the row.
    plan->base.assign(static_cast<size_t>(width), -1);
    // Each output position owns two consecutive byte shuffles of one vector each, the first for
    // the left pixels and the second for the right ones.
    plan->bytes.assign(static_cast<size_t>(width) * 2 * static_cast<size_t>(vectorBytes), 0);
    // Plans a vector starting at every position, not just at multiples of the lane count, because
    // PresentationUpdate scales spans that may begin at any output column.
    for (int x = 0; x + lanes <= width; ++x) {
        const int32_t base = first[x];
        bool fits = true;
        uint8_t* bytes = plan->bytes.data() + static_cast<size_t>(x) * 2 * vectorBytes;
        for (int lane = 0; lane < lanes; ++lane) {
            // The subtraction wraps when an index lies below base, so the single unsigned
            // comparison further down rejects it as well.
            const uint32_t near[2] = {static_cast<uint32_t>(first[x + lane] - base),
                                      static_cast<uint32_t>(second[x + lane] - base)};
            for (int which = 0; which < 2; ++which) {
                fits = fits && near[which] < static_cast<uint32_t>(lanes);
                // Turns a lane number into the numbers of its four bytes: a pixel 2 places from
                // base takes bytes 8, 9, 10 and 11 of the window. Bytes written for a position
                // that does not fit are not read, since its base stays -1.
                for (int k = 0; k < 4; ++k)
                    bytes[which * vectorBytes + lane * 4 + k] =
                        static_cast<uint8_t>(near[which] * 4 + static_cast<uint32_t>(k));
            }
        }
        if (fits)
            plan->base[static_cast<size_t>(x)] = base;
    }
#else
    (void)first;
    (void)second;
    (void)width;
#endif
}

void ScaleRowPlanned(const uint32_t* HWY_RESTRICT in, const ScaleAxis& columns,
                     const ScalePlan& plan, int begin, uint32_t* HWY_RESTRICT out, int width) {
    // begin offsets the axis and the plan but neither in nor out: in is indexed by absolute source
    // column, while out[0] receives output column begin. begin + width must not exceed the length
    // of the axis.
    const size_t b = static_cast<size_t>(begin);
    const int32_t* first = columns.first.data() + b;
    const int32_t* second = columns.second.data() + b;
    const uint32_t* weight = columns.weight.data() + b;
#if HWY_TARGET == HWY_WASM
    const hn::ScalableTag<uint32_t> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::Repartition<uint8_t, decltype(d)> d8;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const size_t vectorBytes = static_cast<size_t>(lanes) * 4;
    const int32_t* bases = plan.base.data() + b;
    const uint8_t* bytes = plan.bytes.data() + b * 2 * vectorBytes;
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        const int32_t base = bases[x];
        hn::Vec<decltype(d)> a, c;
        if (base >= 0) {
            // As in ScaleRow, a full vector is read from base, so in needs readable slack after
            // its last pixel. Pixels in the window that no index names may hold anything, since
            // the shuffle does not select them.
            const auto window = hn::BitCast(d8, hn::LoadU(d, in + base));
            const uint8_t* at = bytes + static_cast<size_t>(x) * 2 * vectorBytes;
            a = hn::BitCast(d, shuffle::HWY_NAMESPACE::SwizzleBytes(window, hn::LoadU(d8, at)));
            c = hn::BitCast(
                d, shuffle::HWY_NAMESPACE::SwizzleBytes(window, hn::LoadU(d8, at + vectorBytes)));
        } else {
            a = hn::GatherIndex(d, in, hn::LoadU(di, first + x));
            c = hn::GatherIndex(d, in, hn::LoadU(di, second + x));
        }
        hn::StoreU(BlendPixels(d, a, c, hn::LoadU(d, weight + x)), d, out + x);
    }
    reference::ScaleRow(in, first + x, second + x, weight + x, out + x, width - x);
#else
    (void)plan;
    // This names the ScaleRow of the same target, so it is a direct call without a second
    // dispatch.
    ScaleRow(in, first, second, weight, out, width);
#endif
}

// Blends two whole rows with one shared weight, which is how the vertical half of scaling is done.
// Like the per-column weights, it must be between 0 and 256.
void BlendRows(const uint32_t* HWY_RESTRICT a, const uint32_t* HWY_RESTRICT b, uint32_t weight,
               uint32_t* HWY_RESTRICT out, int width) {
    const hn::ScalableTag<uint32_t> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    const auto weights = hn::Set(d, weight);
    int x = 0;
    for (; x + lanes <= width; x += lanes) {
        hn::StoreU(BlendPixels(d, hn::LoadU(d, a + x), hn::LoadU(d, b + x), weights), d, out + x);
    }
    reference::BlendRows(a + x, b + x, weight, out + x, width - x);
}

// 32-byte vectors: a 40-pixel tile's row is a whole number of them at 32 and 16 bits.
uint64_t RowChanges(const uint8_t* HWY_RESTRICT in, const uint8_t* HWY_RESTRICT previous,
                    int rowBytes, int segmentBytes, uint64_t known) {
    // At most 32 bytes per vector, and fewer on targets with narrower vectors; the loop below
    // works with whatever count it gets.
    const hn::CappedTag<uint8_t, 32> d;
    const int lanes = static_cast<int>(hn::Lanes(d));
    int segment = 0;
    for (int start = 0; start < rowBytes; start += segmentBytes, ++segment) {
        // Bit n stands for the bytes from n * segmentBytes up to the next segment. The mask has 64
        // bits, so a row may be cut into no more than 64 segments.
        const uint64_t bit = uint64_t{1} << segment;
        // A segment already known to differ needs no second look. The caller feeds each row's
        // result into the next row, so the work shrinks as differences turn up.
        if ((known & bit) != 0)
            continue;
        // The last segment may be shorter than the others when the row is not a whole number of
        // segments.
        const int end = std::min(start + segmentBytes, rowBytes);
        auto differences = hn::Zero(d);
        int x = start;
        for (; x + lanes <= end; x += lanes)
            differences =
                hn::Or(differences, hn::Xor(hn::LoadU(d, in + x), hn::LoadU(d, previous + x)));
        // The scalar check covers the bytes left after the last whole vector and runs only if the
        // vectors found nothing. It gets the remaining length as its segment size, so its answer
        // is bit 0 or nothing. With no bytes left its loop does not run, and the division by a
        // zero segment size is not reached.
        if (!hn::AllTrue(d, hn::Eq(differences, hn::Zero(d))) ||
            reference::RowChanges(in + x, previous + x, end - x, end - x, 0) != 0) {
            known |= bit;
        }
    }
    return known;
}

const char* TargetName() {
    return hwy::TargetName(HWY_TARGET);
}

}  // namespace HWY_NAMESPACE
}  // namespace ddraw
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <bit>
#include <cstring>

namespace ddraw {

// Each export builds a table of the per-target versions of one function. The wrappers below pick
// from it at run time according to what the processor supports, so a new per-target function needs
// both an export and a wrapper.
HWY_EXPORT(LookUpRow);
HWY_EXPORT(ClampRow);
HWY_EXPORT(ClampRowRgba);
HWY_EXPORT(ScaleRow);
HWY_EXPORT(BlendRows);
HWY_EXPORT(ScalePlanBuild);
HWY_EXPORT(ScaleRowPlanned);
HWY_EXPORT(RowChanges);
HWY_EXPORT(TargetName);

void LookUpRow(const uint32_t* in, uint32_t* out, int width, const GammaTables& tables) {
    HWY_DYNAMIC_DISPATCH(LookUpRow)(in, out, width, tables);
}
void ClampRow(const uint32_t* in, uint32_t* out, int width, uint32_t ceiling) {
    HWY_DYNAMIC_DISPATCH(ClampRow)(in, out, width, ceiling);
}
void ClampRowRgba(const uint32_t* in, uint32_t* out, int width, uint32_t ceiling) {
    HWY_DYNAMIC_DISPATCH(ClampRowRgba)(in, out, width, ceiling);
}
void ScaleRow(const uint32_t* in, const int32_t* first, const int32_t* second,
              const uint32_t* weight, uint32_t* out, int width) {
    HWY_DYNAMIC_DISPATCH(ScaleRow)(in, first, second, weight, out, width);
}
void ScalePlanBuild(const int32_t* first, const int32_t* second, int width, ScalePlan* plan) {
    HWY_DYNAMIC_DISPATCH(ScalePlanBuild)(first, second, width, plan);
}
void ScaleRowPlanned(const uint32_t* in, const ScaleAxis& columns, const ScalePlan& plan, int begin,
                     uint32_t* out, int width) {
    HWY_DYNAMIC_DISPATCH(ScaleRowPlanned)(in, columns, plan, begin, out, width);
}
void BlendRows(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int width) {
    HWY_DYNAMIC_DISPATCH(BlendRows)(a, b, weight, out, width);
}
uint64_t RowChanges(const uint8_t* in, const uint8_t* previous, int rowBytes, int segmentBytes,
                    uint64_t known) {
    return HWY_DYNAMIC_DISPATCH(RowChanges)(in, previous, rowBytes, segmentBytes, known);
}
// Reports which target the dispatch picks, by calling that target's own TargetName.
const char* PresentationTargetName() {
    return HWY_DYNAMIC_DISPATCH(TargetName)();
}

namespace reference {

namespace {
// Blends two channels per multiplication in ordinary 32-bit arithmetic. Mixing 0 and 255 at weight
// 128 gives 255 * 128 + 128 = 32768, and so 128 after the shift. The rounding must stay identical
// to BlendPixels, or the end of a row would differ from its vector part.
uint32_t Blend(uint32_t a, uint32_t b, uint32_t weightOfB) {
    constexpr uint32_t kPairs = 0x00FF00FFu;
    const uint32_t weightOfA = 256 - weightOfB;
    const uint32_t low = (a & kPairs) * weightOfA + (b & kPairs) * weightOfB + 0x00800080u;
    const uint32_t high =
        ((a >> 8) & kPairs) * weightOfA + ((b >> 8) & kPairs) * weightOfB + 0x00800080u;
    return ((low >> 8) & kPairs) | (high & ~kPairs);
}
}  // namespace

// Ignores the top byte of the source pixel; the top byte of the result comes from the tables
// alone.
void LookUpRow(const uint32_t* in, uint32_t* out, int width, const GammaTables& tables) {
    for (int x = 0; x < width; ++x) {
        const uint32_t pixel = in[x];
        out[x] = tables.red[(pixel >> 16) & 255] | tables.green[(pixel >> 8) & 255] |
                 tables.blue[pixel & 255];
    }
}

void ClampRow(const uint32_t* in, uint32_t* out, int width, uint32_t ceiling) {
    for (int x = 0; x < width; ++x) {
        uint32_t pixel = 0;
        for (int shift = 0; shift < 32; shift += 8) {
            pixel |= std::min((in[x] >> shift) & 255, (ceiling >> shift) & 255) << shift;
        }
        out[x] = pixel;
    }
}

void ClampRowRgba(const uint32_t* in, uint32_t* out, int width, uint32_t ceiling) {
    for (int x = 0; x < width; ++x) {
        const uint32_t pixel = in[x];
        const uint32_t swapped =
            0xFF000000u | ((pixel & 0xFFu) << 16) | (pixel & 0xFF00u) | ((pixel >> 16) & 0xFFu);
        // Clamps after the exchange, one pixel at a time, because ceiling is in the output's byte
        // order.
        ClampRow(&swapped, out + x, 1, ceiling);
    }
}

// Reads just the pixels the indices name, without the slack that the vector versions need.
void ScaleRow(const uint32_t* in, const int32_t* first, const int32_t* second,
              const uint32_t* weight, uint32_t* out, int width) {
    for (int x = 0; x < width; ++x)
        out[x] = Blend(in[first[x]], in[second[x]], weight[x]);
}

void BlendRows(const uint32_t* a, const uint32_t* b, uint32_t weight, uint32_t* out, int width) {
    for (int x = 0; x < width; ++x)
        out[x] = Blend(a[x], b[x], weight);
}

// Adds to known and returns it, so bits set by the caller survive. x / segmentBytes picks the bit,
// which requires a positive segmentBytes whenever there are bytes to compare.
uint64_t RowChanges(const uint8_t* in, const uint8_t* previous, int rowBytes, int segmentBytes,
                    uint64_t known) {
    for (int x = 0; x < rowBytes; ++x) {
        if (in[x] != previous[x])
            known |= uint64_t{1} << (x / segmentBytes);
    }
    return known;
}

}  // namespace reference

namespace {

// Replicating the high bits into the low ones makes the widest value reach 255.
constexpr uint32_t Widen5(uint32_t value) {
    // 31 becomes 248 | 7 = 255 and 16 becomes 128 | 4 = 132. Shifting alone would leave the
    // brightest value at 248.
    return (value << 3) | (value >> 2);
}
constexpr uint32_t Widen6(uint32_t value) {
    // 63 becomes 252 | 3 = 255 and 32 becomes 128 | 2 = 130.
    return (value << 2) | (value >> 4);
}
constexpr uint32_t Widen3(uint32_t value) {
    // Three bits are repeated until eight are filled: 7 becomes 224 | 28 | 3 = 255 and 4 becomes
    // 128 | 16 | 2 = 146.
    return (value << 5) | (value << 2) | (value >> 1);
}
constexpr uint32_t Widen2(uint32_t value) {
    // Multiplying by 0x55 copies the two bits into all four pairs of the byte: 0, 85, 170 and 255.
    return value * 0x55;
}

// The pitch counts bytes, not pixels, and is multiplied in ptrdiff_t so that a large image does
// not overflow int. Rows are written as 32-bit words, so the start and the pitch must keep them
// aligned to four bytes.
uint32_t* RowOf(uint8_t* destination, int pitch, int y) {
    return reinterpret_cast<uint32_t*>(destination + static_cast<ptrdiff_t>(y) * pitch);
}

// One lookup per pixel: palette holds finished output pixels, with gamma and byte order already
// applied.
void Convert8(const uint8_t* source, int sourcePitch, int width, int height,
              const GammaTables& tables, uint8_t* destination, int destinationPitch) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourcePitch;
        uint32_t* out = RowOf(destination, destinationPitch, y);
        for (int x = 0; x < width; ++x)
            out[x] = tables.palette[in[x]];
    }
}

// Red sits in the top five bits, green in the middle six and blue in the low five. Each field
// indexes a table that already includes widening and gamma, so no arithmetic on the colour is left
// here.
void Convert16(const uint8_t* source, int sourcePitch, int width, int height,
               const GammaTables& tables, uint8_t* destination, int destinationPitch) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourcePitch;
        uint32_t* out = RowOf(destination, destinationPitch, y);
        for (int x = 0; x < width; ++x) {
            uint16_t pixel;
            // Copied rather than read through a uint16_t pointer, so the source may have any
            // alignment.
            std::memcpy(&pixel, in + 2 * x, 2);
            out[x] = tables.red5[pixel >> 11] | tables.green6[(pixel >> 5) & 63] |
                     tables.blue5[pixel & 31];
        }
    }
}

void Convert24(const uint8_t* source, int sourcePitch, int width, int height,
               const GammaTables& tables, uint8_t* destination, int destinationPitch) {
    for (int y = 0; y < height; ++y) {
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourcePitch;
        uint32_t* out = RowOf(destination, destinationPitch, y);
        for (int x = 0; x < width; ++x) {
            // The bytes lie in the order blue, green, red. Reading them singly avoids touching
            // anything beyond the last pixel, which a 32-bit load would do.
            const uint8_t* pixel = in + 3 * x;
            out[x] = tables.blue[pixel[0]] | tables.green[pixel[1]] | tables.red[pixel[2]];
        }
    }
}

void Convert32(const uint8_t* source, int sourcePitch, int width, int height,
               const GammaTables& tables, uint8_t* destination, int destinationPitch) {
    uint32_t ceiling;
    // Loads the four ceiling bytes as one word in memory order, so each byte lines up with the
    // output byte it limits. The value has meaning only while tables.clamp is set, and it is used
    // only then.
    std::memcpy(&ceiling, tables.ceiling, sizeof ceiling);
    for (int y = 0; y < height; ++y) {
        const uint32_t* in =
            reinterpret_cast<const uint32_t*>(source + static_cast<ptrdiff_t>(y) * sourcePitch);
        uint32_t* out = RowOf(destination, destinationPitch, y);
        // Clamping gives the same pixels as the lookup whenever clamp is set, without the three
        // gathers. The lookup needs no case for rgba because its table entries are already in
        // output order.
        if (tables.clamp && tables.rgba) {
            ClampRowRgba(in, out, width, ceiling);
        } else if (tables.clamp) {
            ClampRow(in, out, width, ceiling);
        } else {
            LookUpRow(in, out, width, tables);
        }
    }
}

// The ceiling c when levels[i] is min(i, c) for every i.
bool ClampCeiling(const uint8_t levels[256], uint8_t* ceiling) {
    // If the levels have the form min(i, c), the last entry must be c itself. An identity ramp
    // gives 255, a ramp that levels off at 200 gives 200, and an all-black one gives 0.
    const uint8_t top = levels[255];
    for (uint32_t i = 0; i < 256; ++i) {
        // One deviating level is enough to refuse, and then *ceiling is left unwritten.
        if (levels[i] != (i < top ? i : top))
            return false;
    }
    *ceiling = top;
    return true;
}

}  // namespace

// Reads the index as three bits of red, three of green and two of blue and returns 0x00RRGGBB.
// Index 0x92 is 4, 4, 2, which widens to 0x009292AA.
uint32_t FixedPaletteColor(uint8_t index) {
    return (Widen3(index >> 5) << 16) | (Widen3((index >> 2) & 7) << 8) | Widen2(index & 3);
}

void GammaTablesBuild(const DDGAMMARAMP& ramp, GammaTables* tables, bool rgba) {
    uint8_t redLevel[256];
    uint8_t greenLevel[256];
    uint8_t blueLevel[256];
    // With rgba set, red goes to the lowest byte and blue to the third; otherwise the other way
    // round. Green is the second byte in both orders.
    const int redShift = rgba ? 0 : 16;
    const int blueShift = rgba ? 16 : 0;
    // An R, G, B, A pixel gets its opaque alpha with its blue part.
    const uint32_t opaque = rgba ? 0xFF000000u : 0;
    for (uint32_t i = 0; i < 256; ++i) {
        // Ramp entries have 16 bits, of which the upper eight become the output level.
        const uint32_t red = ramp.red[i] >> 8;
        const uint32_t green = ramp.green[i] >> 8;
        const uint32_t blue = ramp.blue[i] >> 8;
        tables->red[i] = red << redShift;
        tables->green[i] = green << 8;
        // Every pixel takes exactly one blue entry, so putting the alpha there sets it once at no
        // extra cost. An index of zero still yields an opaque pixel.
        tables->blue[i] = (blue << blueShift) | opaque;
        redLevel[i] = static_cast<uint8_t>(red);
        greenLevel[i] = static_cast<uint8_t>(green);
        blueLevel[i] = static_cast<uint8_t>(blue);
    }
    tables->rgba = rgba;
    // X8R8G8B8 pixels keep blue, green, red and the unused byte in that order in memory.
    tables->ceiling[3] = rgba ? 255 : 0;
    // All three channels have to be plain clamps; a single one that is not sends 32-bit sources
    // through the lookup. Dividing the shift by 8 gives the byte that the channel occupies in the
    // output word.
    tables->clamp = ClampCeiling(blueLevel, &tables->ceiling[blueShift / 8]) &&
                    ClampCeiling(greenLevel, &tables->ceiling[1]) &&
                    ClampCeiling(redLevel, &tables->ceiling[redShift / 8]);
    // The narrower tables are derived from the full ones, so the loop above has to run first.
    // Green has 64 entries of its own because it has six bits in a 16-bit pixel.
    for (uint32_t i = 0; i < 32; ++i) {
        tables->red5[i] = tables->red[Widen5(i)];
        tables->blue5[i] = tables->blue[Widen5(i)];
    }
    for (uint32_t i = 0; i < 64; ++i)
        tables->green6[i] = tables->green[Widen6(i)];
    for (uint32_t i = 0; i < 256; ++i) {
        // The fixed colour is in 0x00RRGGBB order whatever the output order is; the red, green and
        // blue tables do the conversion along with the gamma.
        const uint32_t color = FixedPaletteColor(static_cast<uint8_t>(i));
        tables->palette[i] = tables->red[(color >> 16) & 255] | tables->green[(color >> 8) & 255] |
                             tables->blue[color & 255];
    }
}

// Converts a rectangle at its own size. Both pitches are in bytes, and the output order is the one
// the tables were built for.
void PresentationConvert(const uint8_t* source, int sourcePitch, int width, int height,
                         int bitsPerPixel, const GammaTables& tables, uint32_t* destination,
                         int destinationPitchBytes) {
    uint8_t* out = reinterpret_cast<uint8_t*>(destination);
    switch (bitsPerPixel) {
        case 8:
            Convert8(source, sourcePitch, width, height, tables, out, destinationPitchBytes);
            break;
        case 16:
            Convert16(source, sourcePitch, width, height, tables, out, destinationPitchBytes);
            break;
        case 24:
            Convert24(source, sourcePitch, width, height, tables, out, destinationPitchBytes);
            break;
        case 32:
            Convert32(source, sourcePitch, width, height, tables, out, destinationPitchBytes);
            break;
        // An unsupported depth leaves the destination untouched.
        default:
            break;
    }
}

// For every output pixel, finds the source pixel it starts on, the next one, and the share of the
// next one in 256ths. Enlarging blends at source pixel borders and keeps the interiors sharp;
// shrinking picks a single source pixel; equal lengths give weight 0 throughout, a plain copy.
void ScaleAxisBuild(int sourceLength, int outputLength, ScaleAxis* axis) {
    const size_t count = static_cast<size_t>(std::max(outputLength, 0));
    axis->first.assign(count, 0);
    axis->second.assign(count, 0);
    axis->weight.assign(count, 0);
    // With no source there is nothing to index, so the entries stay zero.
    if (sourceLength <= 0)
        return;
    // 64-bit values keep the products of two lengths below from overflowing.
    const int64_t in = sourceLength;
    const int64_t out = outputLength;
    for (int64_t i = 0; i < out; ++i) {
        int64_t first;
        int64_t weight = 0;
        if (out >= in) {
            // Output pixel i covers [i * in, (i + 1) * in) in units of 1 / out source pixels,
            // which is at most one source pixel long.
            first = i * in / out;
            // How far the output pixel reaches past the end of source pixel first, out of its
            // length of in units. Going from 3 to 4 pixels, output 1 covers 3 to 6 and the border
            // is at 4, so beyond is 2 and the weight is (2 * 256 + 1) / 3 = 171. Outputs 0 and 3
            // stay within one source pixel and get 0.
            const int64_t beyond = (i + 1) * in - (first + 1) * out;
            if (beyond > 0)
                weight = (beyond * 256 + in / 2) / in;
        } else {
            // Takes the source pixel under the centre of the output pixel. Going from 4 to 2
            // pixels, the outputs show source pixels 1 and 3.
            first = ((2 * i + 1) * in) / (2 * out);
        }
        // The last source pixel has no neighbour and names itself, which keeps every index in
        // range.
        const int64_t second = std::min(first + 1, in - 1);
        axis->first[static_cast<size_t>(i)] = static_cast<int32_t>(first);
        axis->second[static_cast<size_t>(i)] = static_cast<int32_t>(second);
        axis->weight[static_cast<size_t>(i)] = static_cast<uint32_t>(weight);
    }
}

namespace {

// Readies the scratch for this source and output size; true when it had to change.
bool ScratchFit(ScaleScratch& s, int width, int height, int outputWidth, int outputHeight) {
    // The axes and the plan depend on the four sizes alone, so frames of unchanged size reuse
    // them.
    if (s.sourceWidth == width && s.sourceHeight == height && s.outputWidth == outputWidth &&
        s.outputHeight == outputHeight) {
        return false;
    }
    ScaleAxisBuild(width, outputWidth, &s.columns);
    ScaleAxisBuild(height, outputHeight, &s.rows);
    // The plan is computed from the column axis and must come after it.
    ScalePlanBuild(s.columns.first.data(), s.columns.second.data(), outputWidth, &s.plan);
    s.sourceWidth = width;
    s.sourceHeight = height;
    s.outputWidth = outputWidth;
    s.outputHeight = outputHeight;
    // The extra pixels let the vector code load a whole window that starts near the right edge.
    s.converted.assign(static_cast<size_t>(width + kScaleRowSlack), 0);
    s.across[0].assign(static_cast<size_t>(outputWidth), 0);
    s.across[1].assign(static_cast<size_t>(outputWidth), 0);
    return true;
}

}  // namespace

// Draws the whole picture: each needed source row is converted, scaled across into one of two kept
// rows, and then blended vertically with its neighbour. Empty sizes draw nothing.
void PresentationScale(const uint8_t* source, int sourcePitch, int width, int height,
                       int bitsPerPixel, const GammaTables& tables, uint32_t* destination,
                       int destinationPitchBytes, int outputWidth, int outputHeight,
                       ScaleScratch* scratch) {
    if (width <= 0 || height <= 0 || outputWidth <= 0 || outputHeight <= 0)
        return;
    ScaleScratch& s = *scratch;
    ScratchFit(s, width, height, outputWidth, outputHeight);
    // The rows kept from an earlier frame show an earlier picture.
    s.acrossRow[0] = s.acrossRow[1] = -1;
    // Source row y converted and scaled across, in one of the two kept rows.
    auto across = [&](int y) -> const uint32_t* {
        for (int slot = 0; slot < 2; ++slot) {
            if (s.acrossRow[slot] == y)
                return s.across[slot].data();
        }
        // Rows are asked for in rising order: the lower kept row is done with.
        const int slot = s.acrossRow[0] < s.acrossRow[1] ? 0 : 1;
        PresentationConvert(source + static_cast<ptrdiff_t>(y) * sourcePitch, sourcePitch, width, 1,
                            bitsPerPixel, tables, s.converted.data(), width * 4);
        // Scales the full width, hence begin 0 and the output written from the start of the kept
        // row.
        ScaleRowPlanned(s.converted.data(), s.columns, s.plan, 0, s.across[slot].data(),
                        outputWidth);
        s.acrossRow[slot] = y;
        return s.across[slot].data();
    };
    uint8_t* out = reinterpret_cast<uint8_t*>(destination);
    for (int y = 0; y < outputHeight; ++y) {
        uint32_t* row = RowOf(out, destinationPitchBytes, y);
        const size_t i = static_cast<size_t>(y);
        const uint32_t weight = s.rows.weight[i];
        const uint32_t* upper = across(s.rows.first[i]);
        // An output row inside one source row is a copy, and the row below is not converted before
        // it is needed.
        if (weight == 0) {
            std::memcpy(row, upper, static_cast<size_t>(outputWidth) * 4);
        } else {
            // Rows rise, so making the lower row replaces one above neither.
            const uint32_t* lower = across(s.rows.second[i]);
            BlendRows(upper, lower, weight, row, outputWidth);
        }
    }
}

namespace {

// Calls visit(first, last) for each run of set bits of tiles, lowest first.
template <class Visit>
void ForEachRun(uint64_t tiles, Visit visit) {
    while (tiles != 0) {
        // For tiles 0x6E the lowest set bit is 1 and three ones follow, so visit(1, 3) is called.
        // The low four bits are then cleared, leaving 0x60, which gives visit(5, 6).
        const int first = std::countr_zero(tiles);
        const int length = std::countr_one(tiles >> first);
        visit(first, first + length - 1);
        // A run that reaches bit 63 is the last one, and the shift by 64 in the next statement
        // would be undefined.
        if (first + length >= 64)
            break;
        tiles &= ~((uint64_t{1} << (first + length)) - 1);
    }
}

// The tile layout of the source and the output columns of each tile column.
void TilesLayOut(ScaleScratch& s) {
    const int width = s.sourceWidth;
    // Wide pictures get wider tiles, rounded up so that there are at most kMostTileColumns of
    // them. Each tile column needs a bit in a 64-bit mask, which bounds that constant.
    s.tileWidth = std::max(kTileSize, (width + kMostTileColumns - 1) / kMostTileColumns);
    const int columns = (width + s.tileWidth - 1) / s.tileWidth;
    s.columnBegin.assign(static_cast<size_t>(columns), -1);
    s.columnEnd.assign(static_cast<size_t>(columns), -1);
    for (int x = 0; x < s.outputWidth; ++x) {
        const size_t i = static_cast<size_t>(x);
        // A blended output column on a tile border belongs to both tiles, because a change in
        // either alters it. Neighbouring spans can therefore overlap. With weight 0 the second
        // source column is not shown and does not count.
        const int drawnOn[2] = {s.columns.first[i] / s.tileWidth,
                                s.columns.weight[i] != 0 ? s.columns.second[i] / s.tileWidth : -1};
        for (int tile : drawnOn) {
            if (tile < 0)
                continue;
            const size_t t = static_cast<size_t>(tile);
            // x rises, so the first hit fixes the beginning and every later hit moves the
            // exclusive end.
            if (s.columnBegin[t] < 0)
                s.columnBegin[t] = x;
            s.columnEnd[t] = x + 1;
        }
    }
    // A shrinking axis may show no column of a tile: an empty span where its columns would be,
    // so that a run's span is from its first tile's begin to its last tile's end.
    int next = s.outputWidth;
    // Runs from right to left so that an empty tile can take the beginning of the tile after it,
    // already settled. Empty tiles at the right edge get outputWidth.
    for (int t = columns - 1; t >= 0; --t) {
        const size_t i = static_cast<size_t>(t);
        if (s.columnBegin[i] < 0)
            s.columnBegin[i] = s.columnEnd[i] = next;
        next = s.columnBegin[i];
    }
    // One mask of tile columns for each row of tiles, with a partial last row counted as a whole
    // one.
    s.changedTiles.assign(static_cast<size_t>((s.sourceHeight + kTileSize - 1) / kTileSize), 0);
}

}  // namespace

// Redraws only what changed since the previous source. Source tiles are compared, their
// differences are mapped to output spans, and those spans are converted and scaled; the rest of
// destination is left alone and must still hold the previous output. s.changed receives the
// redrawn rectangles.
void PresentationUpdate(const uint8_t* source, const uint8_t* previousSource, int sourcePitch,
                        int width, int height, int bitsPerPixel, const GammaTables& tables,
                        uint32_t* destination, int destinationPitchBytes, int outputWidth,
                        int outputHeight, bool destinationKept, ScaleScratch* scratch) {
    ScaleScratch& s = *scratch;
    s.changed.clear();
    s.changedEverything = true;
    const bool depthKnown =
        bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 24 || bitsPerPixel == 32;
    if (width <= 0 || height <= 0 || outputWidth <= 0 || outputHeight <= 0 || !depthKnown)
        return;
    // New sizes make the tile layout and the remembered state useless, so the layout is redone and
    // this call draws everything.
    if (ScratchFit(s, width, height, outputWidth, outputHeight)) {
        TilesLayOut(s);
        s.previousValid = false;
    }
    const int bytesPerPixel = bitsPerPixel / 8;
    const int rowBytes = width * bytesPerPixel;
    // Comparing sources is not enough when the destination was lost, or when the depth or the
    // tables differ: another gamma ramp or byte order changes the output of unchanged source
    // pixels.
    const bool everything = previousSource == nullptr || !destinationKept || !s.previousValid ||
                            s.previousBitsPerPixel != bitsPerPixel ||
                            std::memcmp(&s.previousTables, &tables, sizeof tables) != 0;
    // Stored for the next call, and only after the comparison above, which needs the old tables.
    std::memcpy(&s.previousTables, &tables, sizeof tables);
    s.previousBitsPerPixel = bitsPerPixel;
    s.previousValid = true;

    const int tileWidth = s.tileWidth;
    const int tileColumns = static_cast<int>(s.columnBegin.size());
    // With 16 tile columns this is 0xFFFF. The full 64 are handled apart because shifting by 64 is
    // undefined.
    const uint64_t allTiles = tileColumns >= 64 ? ~uint64_t{0} : (uint64_t{1} << tileColumns) - 1;
    // At equal sizes output columns and rows are source columns and rows, so pixels can be
    // converted straight into the destination.
    const bool identity = outputWidth == width && outputHeight == height;
    auto sourceRow = [&](int y) { return source + static_cast<ptrdiff_t>(y) * sourcePitch; };
    // Source columns [from, to) of row y converted into the converted row at their place.
    auto convert = [&](int y, int from, int to, uint32_t* out) {
        PresentationConvert(sourceRow(y) + static_cast<ptrdiff_t>(from) * bytesPerPixel,
                            sourcePitch, to - from, 1, bitsPerPixel, tables, out + from,
                            (to - from) * 4);
    };
    auto span = [&](int firstTile, int lastTile) {
        return std::pair<int, int>{s.columnBegin[static_cast<size_t>(firstTile)],
                                   s.columnEnd[static_cast<size_t>(lastTile)]};
    };

    // Kept rows belong to the picture of one call. acrossTiles records for each of them which tile
    // columns have been filled so far.
    s.acrossRow[0] = s.acrossRow[1] = -1;
    s.acrossTiles[0] = s.acrossTiles[1] = 0;
    // Source row y converted and scaled across, at least in the output columns of tiles.
    auto across = [&](int y, uint64_t tiles) -> const uint32_t* {
        int slot = s.acrossRow[0] == y ? 0 : s.acrossRow[1] == y ? 1 : -1;
        if (slot < 0) {
            // Rows are asked for in rising order: the lower kept row is done with.
            slot = s.acrossRow[0] < s.acrossRow[1] ? 0 : 1;
            s.acrossRow[slot] = y;
            s.acrossTiles[slot] = 0;
        }
        uint32_t* row = s.across[slot].data();
        // Fills only the tiles this row still lacks. A source row may be asked for twice with
        // different tiles, for instance when the next output row blends it with a row from the
        // tile row below, whose changes lie elsewhere.
        ForEachRun(tiles & ~s.acrossTiles[slot], [&](int firstTile, int lastTile) {
            const auto [begin, end] = span(firstTile, lastTile);
            if (begin >= end)
                return;
            const size_t b = static_cast<size_t>(begin);
            const size_t last = static_cast<size_t>(end - 1);
            // Converts just the source columns that the span draws on. They go to their own places
            // in the converted row because the axis indices count from the left edge of the
            // source.
            convert(y, s.columns.first[b], s.columns.second[last] + 1, s.converted.data());
            ScaleRowPlanned(s.converted.data(), s.columns, s.plan, begin, row + b, end - begin);
        });
        s.acrossTiles[slot] |= tiles;
        return row;
    };

    // Consecutive output rows that changed in the same tile columns make one band of rectangles.
    uint64_t bandTiles = 0;
    int bandTop = 0;
    // Closes the band at output row bottom, exclusive, with one rectangle for each run of tiles.
    // Tiles that show no output column add none, nor does a band without changes.
    auto bandEnd = [&](int bottom) {
        ForEachRun(bandTiles, [&](int firstTile, int lastTile) {
            const auto [begin, end] = span(firstTile, lastTile);
            if (begin < end && bandTop < bottom)
                s.changed.push_back({begin, bandTop, end - begin, bottom - bandTop});
        });
    };

    uint8_t* out = reinterpret_cast<uint8_t*>(destination);
    // Carries on across tile rows, so each output row is handled once, as soon as its source rows
    // have been compared.
    int outputY = 0;
    const int tileRows = static_cast<int>(s.changedTiles.size());
    for (int tileRow = 0; tileRow < tileRows; ++tileRow) {
        // The tile row's source is compared just before its rows are converted, while the
        // processor's caches still hold it.
        const int rowsEnd = std::min((tileRow + 1) * kTileSize, height);
        // When everything is redrawn, the mask starts full and the loop below does not run, so a
        // null previousSource is not read.
        uint64_t changedTiles = everything ? allTiles : 0;
        // Stops early once every tile of this row is known to differ.
        for (int y = tileRow * kTileSize; y < rowsEnd && changedTiles != allTiles; ++y) {
            changedTiles =
                RowChanges(sourceRow(y), previousSource + static_cast<ptrdiff_t>(y) * sourcePitch,
                           rowBytes, tileWidth * bytesPerPixel, changedTiles);
        }
        s.changedTiles[static_cast<size_t>(tileRow)] = changedTiles;
        // Every output row whose source rows have all been compared now.
        for (; outputY < outputHeight; ++outputY) {
            const size_t i = static_cast<size_t>(outputY);
            const uint32_t weight = s.rows.weight[i];
            const int upperY = s.rows.first[i];
            const int lowerY = s.rows.second[i];
            // An output row that blends into the next tile row waits until that one has been
            // compared; its mask would otherwise be left over from the previous frame. In the last
            // tile row rowsEnd equals height, so no output row remains waiting.
            if ((weight != 0 ? lowerY : upperY) >= rowsEnd)
                break;
            // A blended row needs redrawing where either of its source rows changed. The two can
            // lie in different tile rows, which is why the masks of earlier tile rows are kept.
            uint64_t tiles = s.changedTiles[static_cast<size_t>(upperY / kTileSize)];
            if (weight != 0)
                tiles |= s.changedTiles[static_cast<size_t>(lowerY / kTileSize)];
            // The band is closed before its tiles and top are replaced, since bandEnd reads both.
            if (tiles != bandTiles) {
                bandEnd(outputY);
                bandTiles = tiles;
                bandTop = outputY;
            }
            if (tiles == 0)
                continue;
            uint32_t* row = RowOf(out, destinationPitchBytes, outputY);
            if (identity) {
                // Output tiles match source tiles here, so the column spans are not needed; the
                // last tile is cut off at the picture's width.
                ForEachRun(tiles, [&](int firstTile, int lastTile) {
                    convert(outputY, firstTile * tileWidth,
                            std::min((lastTile + 1) * tileWidth, width), row);
                });
                continue;
            }
            // The second call does not overwrite the row upper points to: it reuses a kept row or
            // replaces the one with the lower number.
            const uint32_t* upper = across(upperY, tiles);
            const uint32_t* lower = weight != 0 ? across(lowerY, tiles) : nullptr;
            ForEachRun(tiles, [&](int firstTile, int lastTile) {
                const auto [begin, end] = span(firstTile, lastTile);
                if (begin >= end)
                    return;
                if (weight == 0) {
                    std::memcpy(row + begin, upper + begin,
                                static_cast<size_t>(end - begin) * sizeof(uint32_t));
                } else {
                    BlendRows(upper + begin, lower + begin, weight, row + begin, end - begin);
                }
            });
        }
    }
    // The last band has no following row to close it.
    bandEnd(outputHeight);
    if (everything) {
        // A full redraw is reported as a single rectangle in place of the collected bands.
        s.changed.assign(1, {0, 0, outputWidth, outputHeight});
    } else {
        s.changedEverything = false;
    }
}

}  // namespace ddraw

#endif  // HWY_ONCE
