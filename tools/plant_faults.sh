#!/usr/bin/env bash
# Plants one-line faults in the demo's sources one at a time, rebuilds, runs the demo's tests and
# counts the faults they catch. Not part of the test suite: it takes a few minutes per dozen.
#   tools/plant_faults.sh [build-dir [pattern]]
# build-dir: a configured build with the tests; pattern: only the faults whose description
# matches this extended regular expression.
set -u
cd "$(dirname "$0")/.."
build=${1:-build}
pattern=${2:-}
# Every test program of the demo; the fast ones over recording fakes run first.
fast=(demo_main_test frame_model_test scene_test)
slow=(start_test demo_run_test soak_test)

# file | perl substitution (whole file, -0) | what the fault is
faults=$(cat <<'LIST'
demo/demo.cpp|s/(JpegDecoderRegister\(\);)(\s*)(PngDecoderRegister\(\);)/$3$2$1/|PNG registered before JPEG
demo/demo.cpp|s/(SoundShutdown\(\);)(\s*)(MusicShutdown\(\);)/$3$2$1/|music shut down before sound
demo/demo.cpp|s/\s*SpriteColorKey\(n \+ 3, 0, 0, 0\);//|no colour key
demo/demo.cpp|s/QuadSpriteFilter\(1\)/QuadSpriteFilter(0)/|filter 0
demo/demo.cpp|s/RandomGeneratorSeed\(GetTickCount\(\)\)/RandomGeneratorSeed(1)/|a fixed seed
demo/demo.cpp|s/TextAppendNumber\(n,/TextAppendNumber(n + 1,/|file name n+1
demo/demo.cpp|s/kMessages\[message - 1\], MB_OK\)/kMessages[message - 1], 0x10)/|message-box flags 0x10
demo/demo.cpp|s/ScreenOpen\(800, 600, 32,/ScreenOpen(800, 600, 16,/|16-bit screen
demo/demo.cpp|s/ScreenFrameRate\(100\)/ScreenFrameRate(60)/|frame limit 60
demo/demo.cpp|s/(ScreenRefreshRate\(100\);)(\s*)(ScreenFrameRate\(100\);)/$3$2$1/|frame limit before refresh rate
demo/demo.cpp|s/MusicVolume\(0, 1\)/MusicVolume(0, 0)/|start volume 0
demo/demo.cpp|s/return 3;/return 2;/|sound failure shows the Direct3D message
demo/demo.cpp|s/SpriteLoad\(n \+ 3, name, kSpriteModeTexture\)/SpriteLoad(n + 3, name, kSpriteModePlain)/|textures loaded as plain sprites
demo/demo.cpp|s/QuadSpriteCreate\(n, n \+ 3\)/QuadSpriteCreate(n, n + 2)/|quad made from the wrong sprite
demo/demo.cpp|s/!ScreenInit\(\) .. !KeyboardInit\(\)/!ScreenInit() \&\& !KeyboardInit()/|keyboard init after a failed screen init
demo/demo.cpp|s/\s*\+\+TextAccumulator\.end;//|name not kept while loading
demo/demo.cpp|s/(ScreenShutdown\(\);)(\s*)(ObjectHeapDestroy\(\);)/$3$2$1/|object heap destroyed before the screen
demo/demo.cpp|s/(ProgramHeapDestroy\(\);\s*ExitProcess\()0\)/${1}1)/|exit code 1 after the teardown
demo/demo.cpp|s/(SpriteLoad\(1, "ti.cng", kSpriteModePlain\);)(\s*)(SpriteLoad\(2, "tx.cng", kSpriteModePlain\);)/$3$2$1/|pictures loaded in the wrong order
demo/demo.cpp|s/(MusicVolume\(0, 1\);)(\s*)(MusicPlay\(0\);)/$3$2$1/|play before the volume
demo/scene.cpp|s/(sprite->drift = [^\n]*\n)(\s*)(sprite->alpha = [^\n]*\n)/$2$3$1/|alpha and drift draws swapped
demo/scene.cpp|s/s\.swingAngle \/ 3\.0f/s.swingAngle/|the \/3 of the swing removed
demo/scene.cpp|s/sprite->speed \/ kTurnDivisor/sprite->speed * kTurnDivisor/|speed x 1.2 instead of \/ 1.2
demo/scene.cpp|s/ScreenClear\(255, 255, 255\)/ScreenClear(0, 0, 0)/|clear to black
demo/scene.cpp|s/NearestInteger\(sprite->y\)/static_cast<int32_t>(sprite->y)/|y truncated instead of rounded
demo/scene.cpp|s/s\.swingAngle \+= kSwingStep/s.swingAngle += 2 * kSwingStep/|swing step doubled
demo/scene.cpp|s/\s*QuadSceneEnd\(\);//|QuadSceneEnd dropped
demo/scene.cpp|s/(ScreenFlip\(\);)(\s*)(KeyboardPoll\(\);)/$3$2$1/|poll before flip
demo/scene.cpp|s/NearestInteger\(std::sin\(s\.swingAngle\) \* 100\.0f - 80\.0f\)/static_cast<int32_t>(std::nearbyint(std::sin(static_cast<double>(s.swingAngle)) * 100.0 - 80.0))/|swing x in double precision
demo/scene.cpp|s/NearestInteger\(std::cos\(s\.swingAngle \/ 3\.0f\) \* 150\.0f \+ 350\.0f\)/static_cast<int32_t>(std::nearbyint(std::cos(static_cast<double>(s.swingAngle \/ 3.0f)) * 150.0 + 350.0))/|swing y in double precision
demo/scene.cpp|s/sprite->y > 600\.0f/sprite->y >= 600.0f/|recycled at exactly 600
demo/scene.cpp|s/kEscape = 1;/kEscape = 2;/|wrong key ends the demo
demo/scene.cpp|s/NearestInteger\(sprite->angle\), 0\)/NearestInteger(sprite->angle), 1)/|turns added instead of absolute
demo/scene.cpp|s/0x3DB851EBu/0x3DB851ECu/|green step at the nearest float of 0.09
demo/scene.cpp|s/s\.fadeBlue < 255\.0f/s.fadeBlue < 254.0f/|blue fade stops short
demo/scene.cpp|s/s\.musicVolume < 100\.0f/s.musicVolume < 99.9f/|volume stops short of 100
demo/scene.cpp|s/NearestInteger\(static_cast<float>\(sprite->x\) \+ sprite->drift\)/static_cast<int32_t>(static_cast<float>(sprite->x) + sprite->drift)/|x truncated instead of rounded
demo/scene.cpp|s/sprite->speed \* 17\.0f \+ 24\.0f/sprite->speed * 17.0f + 25.0f/|size one too large
demo/scene.cpp|s/GammaFade\(0, 0, 0, 1\)/GammaFade(0, 0, 0, 0)/|fade target not saved
demo/scene.cpp|s/(FallingSpritesDraw\(\);)(\s*)(FallingSpritesUpdate\(\);)/$3$2$1/|update before draw
demo/scene.cpp|s/(QuadSpriteResize\([^\n]*\n)(\s*)(QuadSpriteRotate\([^\n]*\n)/$3$2$1/|rotate before resize
demo/scene.cpp|s/RandomUpTo\(200\) \* 4 - 300/RandomUpTo(200) * 4 - 304/|x range shifted
LIST
)

backup=$(mktemp -d)
cp demo/*.cpp "$backup"/
restore() { cp "$backup"/*.cpp demo/; }
trap 'restore; rm -rf "$backup"' EXIT

caught=0 survived=0 unapplied=0 broken=0
survivors=()
while IFS='|' read -r file expression description; do
    [ -z "$file" ] && continue
    if [ -n "$pattern" ] && ! grep -Eq "$pattern" <<< "$description"; then
        continue
    fi
    restore
    perl -0pi -e "$expression" "$file"
    if cmp -s "$file" "$backup/$(basename "$file")"; then
        echo "NOT APPLIED  $description"
        unapplied=$((unapplied + 1))
        continue
    fi
    if ! cmake --build "$build" -j2 --target "${fast[@]}" >/dev/null 2>&1; then
        echo "NO BUILD     $description"
        broken=$((broken + 1))
        continue
    fi
    if (cd "$build" && ctest -L '^demo/calls$' -j2 --timeout 120 >/dev/null 2>&1) &&
        cmake --build "$build" -j2 --target "${slow[@]}" >/dev/null 2>&1 &&
        (cd "$build" && ctest -L '^demo$' -j2 --timeout 120 >/dev/null 2>&1); then
        echo "SURVIVED     $description"
        survived=$((survived + 1))
        survivors+=("$description")
    else
        echo "CAUGHT       $description"
        caught=$((caught + 1))
    fi
done <<< "$faults"
restore
cmake --build "$build" -j2 --target "${fast[@]}" "${slow[@]}" >/dev/null 2>&1

echo "caught $caught, survived $survived, not applied $unapplied, did not build $broken"
for description in "${survivors[@]}"; do
    echo "  survived: $description"
done
