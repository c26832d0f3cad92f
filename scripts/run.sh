#!/usr/bin/env bash
# Builds the plug-in and rasplet-render, installs the plug-in to ~/.vst3, renders the built-in
# test signal through each codec into renders/ with pictures and a listening page, and prints
# what each did to it.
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

# Every codec at its defaults: renders/<codec>.wav, its difference signal and picture,
# renders/overview.png, renders/report.jsonl (also printed as a table) and the listening page
# renders/index.html.
echo
build/host/rasplet-render --batch --signal --out-dir renders --html
echo
echo "Listen: open $PWD/renders/index.html in a browser (it works straight from disk)."
