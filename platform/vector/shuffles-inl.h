// Byte and lane shuffles for every Highway target. Highway 1.0.3 leaves WebAssembly's byte
// swizzle unused, for an engine fault fixed in 2021, and looks bytes up one at a time through
// memory instead; every browser that runs SIMD128 pages now has the fix, so the instruction
// is used here. Included once per target, after hwy/highway.h, like Highway's own -inl headers.
#if defined(SPRITE_VECTOR_SHUFFLES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef SPRITE_VECTOR_SHUFFLES_INL_H_
#undef SPRITE_VECTOR_SHUFFLES_INL_H_
#else
#define SPRITE_VECTOR_SHUFFLES_INL_H_
#endif

#include <hwy/highway.h>

HWY_BEFORE_NAMESPACE();
namespace shuffle {
namespace HWY_NAMESPACE {

// Byte i of the result is byte from[i] of bytes, for indices below 16 within each 128 bits.
template <class V, class VI>
HWY_INLINE VI SwizzleBytes(V bytes, VI from) {
#if HWY_TARGET == HWY_WASM
    return VI{wasm_i8x16_swizzle(bytes.raw, from.raw)};
#else
    return hwy::HWY_NAMESPACE::TableLookupBytes(bytes, from);
#endif
}

// Lane i of the result is lane index[i] of v, for 32-bit lanes and indices below the lane count.
template <class D, class V, class VI>
HWY_INLINE V PermuteLanes32(D d, V v, VI index) {
    namespace hn = hwy::HWY_NAMESPACE;
#if HWY_TARGET == HWY_WASM
    const hn::Repartition<uint8_t, D> d8;
    const hn::RebindToUnsigned<D> du;
    // Each lane's four byte indices: 4 * index + 0, 1, 2, 3.
    const auto bytes = hn::Add(hn::Mul(hn::BitCast(du, index), hn::Set(du, 0x04040404u)),
                               hn::Set(du, 0x03020100u));
    return hn::BitCast(d, SwizzleBytes(hn::BitCast(d8, v), hn::BitCast(d8, bytes)));
#else
    return hn::TableLookupLanes(v, hn::IndicesFromVec(d, index));
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace shuffle
HWY_AFTER_NAMESPACE();

#endif
