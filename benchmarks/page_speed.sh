#!/usr/bin/env bash
# Times the listening page in headless Chromium: a batch of eight 10-second stereo renders (every
# codec at its defaults) against a batch of one, both written with --html. The page must play
# within 2 s for the eight; played against the one, the ratio shows what the other seven cost
# before the first note (they should load in the background and cost nothing).
# Builds what is missing and installs the browser test's npm packages into the build folder.
# usage: benchmarks/page_speed.sh [RUNS]   (median of RUNS openings each, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-5}"
render=build/host/rasplet-render
bundle=build/plugin/Rasplet_artefacts/Release/VST3/Rasplet.vst3

if [ ! -x "$render" ] || [ ! -d "$bundle" ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build build --target Rasplet_VST3 rasplet-render -j"$(nproc)"
fi

bash tests/page/install.sh build/tests/page

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

"$render" --plugin "$bundle" --batch --signal --seconds 10 --channels 2 --out-dir "$work/eight" --html > /dev/null
"$render" --plugin "$bundle" --batch --signal --seconds 10 --channels 2 --out-dir "$work/one" --html --setting codec=Opus > /dev/null

echo "listening page, 10 s of stereo 48 kHz per render, median of $runs openings, $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "page folder of the eight: $(du -sh "$work/eight/page" | cut -f1)"
echo

NODE_PATH="$PWD/build/tests/page/node_modules" node tests/page/page_speed.js "$runs" "eight=$work/eight/index.html" "one=$work/one/index.html" > "$work/times.json"

node -e '
const t = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
const row = (label, key) => `${label.padEnd(28)} ${t.eight[key].toFixed(0).padStart(10)} ${t.one[key].toFixed(0).padStart(10)} ${(t.eight[key] / t.one[key]).toFixed(2).padStart(8)}`;
console.log(`${"ms after opening the page".padEnd(28)} ${"8 renders".padStart(10)} ${"1 render".padStart(10)} ${"ratio".padStart(8)}`);
console.log(row("first output can play", "playable"));
console.log(row("first sound after space", "sound"));
console.log(row("every signal loaded", "loaded"));
console.log(`\nplayable with 8 renders: ${t.eight.sound.toFixed(0)} ms to the first sound, ${(t.eight.sound / 2000 * 100).toFixed(0)} % of the 2 s budget`);
' "$work/times.json"
