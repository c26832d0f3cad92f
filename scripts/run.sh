#!/usr/bin/env bash
# Builds the plug-in and rasplet-render, installs the plug-in to ~/.vst3, renders the built-in
# test signal through each codec into renders/ and prints what each did to it.
# Run from anywhere; paths are relative to the repository root.
set -euo pipefail

cd "$(dirname "$0")/.."

bash scripts/setup.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build --target Rasplet_VST3 rasplet-render -j"$(nproc)"

built_bundle=build/plugin/Rasplet_artefacts/Release/VST3/Rasplet.vst3
installed_bundle="$HOME/.vst3/Rasplet.vst3"
mkdir -p "$(dirname "$installed_bundle")"
rm -rf "$installed_bundle"
cp -R "$built_bundle" "$installed_bundle"
echo "Installed $installed_bundle"

codecs=("Opus" "Vorbis" "MP3" "Speex" "Codec2" "G.711 mu-law" "G.711 A-law" "IMA ADPCM")
mkdir -p renders

printf '\n%-14s %18s %20s %26s\n' "codec" "latency (samples)" "output RMS (dBFS)" "difference from dry (dBFS)"
for codec in "${codecs[@]}"; do
    # "G.711 mu-law" -> g711-mu-law.wav
    file="renders/$(echo "$codec" | tr '[:upper:]' '[:lower:]' | tr -d '.' | tr ' ' '-').wav"
    summary=$(build/host/rasplet-render --signal --out "$file" codec="$codec")

    latency=$(awk '/^latency:/ { print $2 }' <<< "$summary")
    output_rms=$(awk '/^output:/ { print $6 }' <<< "$summary")
    difference=$(awk '/^difference:/ { print $3 }' <<< "$summary")
    printf '%-14s %18s %20s %26s\n' "$codec" "$latency" "$output_rms" "$difference"
done
