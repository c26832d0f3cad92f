#!/usr/bin/env bash
# Times rasplet-render on 60 s of stereo 48 kHz audio:
#  1. one render through each library codec, start to finish as one process, against an ffmpeg
#     encode-then-decode round trip (encoder piped into decoder) of the same file through the
#     same codec library with the same settings;
#  2. a whole default batch (every codec) with report, difference signals and pictures, on one
#     worker and on two (--jobs 1 and --jobs 2), and the peak memory of a batch of 1,000 short
#     files against one of 10.
# Installs ffmpeg if it is missing (only this script needs it). Builds what is missing.
# usage: benchmarks/listening_speed.sh [RUNS]   (median of RUNS runs each, default 5)
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-5}"
render=build/host/rasplet-render
bundle=build/plugin/Rasplet_artefacts/Release/VST3/Rasplet.vst3

if ! command -v ffmpeg > /dev/null; then
    echo "Installing ffmpeg for this benchmark"
    if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq --no-install-recommends ffmpeg > /dev/null
fi

if [ ! -x "$render" ] || [ ! -d "$bundle" ]; then
    cmake -S . -B build -DCMAKE_BUILD_TYPE=Release > /dev/null
    cmake --build build --target Rasplet_VST3 rasplet-render -j"$(nproc)"
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Wall-clock and CPU seconds (user plus system, of every process the command starts) of one run
# of the given shell command.
seconds_of() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" bash -c "$1" > /dev/null 2> "$work/stderr" \
        || { echo "failed: $1: $(cat "$work/stderr")" >&2; exit 1; }
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}

# Median wall-clock and median CPU seconds of a list of "wall cpu" lines.
medians() {
    local wall cpu
    wall=$(printf '%s' "$1" | awk '{ print $1 }' | sort -g | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.3f", m }')
    cpu=$(printf '%s' "$1" | awk '{ print $2 }' | sort -g | awk '{ a[NR] = $1 } END { m = (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2; printf "%.3f", m }')
    echo "$wall $cpu"
}

# Medians of $runs runs each of two shell commands, run in turn, so that both meet the same load
# on a shared machine: "wall1 cpu1 wall2 cpu2".
median_pair() {
    local first="" second=""
    for _ in $(seq "$runs"); do
        first+="$(seconds_of "$1")"$'\n'
        second+="$(seconds_of "$2")"$'\n'
    done
    echo "$(medians "$first") $(medians "$second")"
}
input="$work/input.wav"
"$render" --plugin "$bundle" --signal --seconds 60 --rate 48000 --channels 2 --out "$input" --raw bypass=on > /dev/null
mono="$work/mono.wav"
"$render" --plugin "$bundle" --signal --seconds 60 --rate 48000 --channels 1 --out "$mono" --raw bypass=on > /dev/null
ff="ffmpeg -nostdin -hide_banner -loglevel error -y"

# Each codec: rasplet-render settings (the plug-in's defaults for it), the ffmpeg encoder
# options with the same library and settings, the container, and the options that decode it
# with the same library back to 48 kHz. The plug-in's MP3 stream runs at 24 kHz (LAME's own
# choice for 96 kbit/s with an 11 kHz lowpass), which ffmpeg must be told; ffmpeg has no
# mpg123 decoder, so its own MP3 decoder stands in. ffmpeg codes stereo Speex as one
# intensity-stereo stream, the plug-in each channel as a stream of its own, so Speex is timed on
# a mono file as well, where both code one stream.
names=(Opus Vorbis MP3 Speex "Speex mono")
settings=("codec=Opus" "codec=Vorbis" "codec=MP3" "codec=Speex" "codec=Speex")
inputs=("$input" "$input" "$input" "$input" "$mono")
encoders=(
    "-c:a libopus -b:a 6000 -vbr on -compression_level 5 -frame_duration 20 -application audio"
    "-c:a libvorbis -q:a 1 -cutoff 5000 -iblock 0"
    "-ar 24000 -c:a libmp3lame -b:a 96k -cutoff 11000"
    "-ar 8000 -c:a libspeex -cbr_quality 8 -compression_level 3"
    "-ar 8000 -c:a libspeex -cbr_quality 8 -compression_level 3"
)
containers=(ogg ogg mp3 ogg ogg)
decoders=("-c:a libopus" "-c:a libvorbis" "" "-c:a libspeex" "-c:a libspeex")

echo "60 s of stereo 48 kHz audio, median of $runs runs (rasplet-render and its baseline in turn), $(nproc) cores: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load average at the start $(cut -d' ' -f1 /proc/loadavg)"
echo
echo "wall: start to finish; CPU: user plus system time of every process (ffmpeg's encoder and"
echo "decoder run side by side in a pipe, on both cores; the plug-in codes one block after another)"
echo
printf '%-10s %12s %12s %8s %12s %12s %8s  %s\n' codec "render wall" "ffmpeg wall" ratio "render CPU" "ffmpeg CPU" ratio note

for i in "${!names[@]}"; do
    out="$work/${names[$i]// /-}.wav"
    rasplet="$render --plugin $bundle --in ${inputs[$i]} --out $out ${settings[$i]}"
    ffmpeg_round_trip="$ff -i ${inputs[$i]} ${encoders[$i]} -f ${containers[$i]} - | $ff ${decoders[$i]} -f ${containers[$i]} -i - -ar 48000 -c:a pcm_f32le $work/ffmpeg.wav"

    read -r rasplet_s rasplet_cpu ffmpeg_s ffmpeg_cpu <<< "$(median_pair "$rasplet" "$ffmpeg_round_trip")"
    ratio=$(awk -v r="$rasplet_s" -v f="$ffmpeg_s" 'BEGIN { printf "%.2f", r / f }')
    cpu_ratio=$(awk -v r="$rasplet_cpu" -v f="$ffmpeg_cpu" 'BEGIN { printf "%.2f", r / f }')

    # An adapter that is not built yet passes audio through untouched: the output is the input.
    note=""
    if cmp -s "$out" "${inputs[$i]}"; then note="passes audio through on this build"; fi

    printf '%-10s %12s %12s %8s %12s %12s %8s  %s\n' "${names[$i]}" "$rasplet_s" "$ffmpeg_s" "$ratio" "$rasplet_cpu" "$ffmpeg_cpu" "$cpu_ratio" "$note"
done

echo
batch="$render --plugin $bundle --batch --in $input --out-dir $work/batch --difference --pictures"
read -r one_s one_cpu two_s two_cpu <<< "$(median_pair "$batch --jobs 1" "$batch --jobs 2")"
settings=$(wc -l < "$work/batch/report.jsonl")
echo "whole default batch ($settings settings) with report, difference signals and pictures:"
printf '  --jobs 1: %s s wall, %s s CPU\n' "$one_s" "$one_cpu"
printf '  --jobs 2: %s s wall, %s s CPU (%s times as fast)\n' "$two_s" "$two_cpu" "$(awk -v a="$one_s" -v b="$two_s" 'BEGIN { printf "%.2f", a / b }')"

# Peak resident memory of a folder batch (two settings, two workers) of 10 and of 1,000 files of
# 0.5 s each: it should not grow with the number of files.
peak_kb() {
    /usr/bin/time -f '%M' -o "$work/memory" $render --plugin $bundle --batch --in "$1" --out-dir "$2" \
        --setting codec=Opus --setting 'codec="G.711 mu-law"' --jobs 2 > /dev/null 2>&1 || true
    cat "$work/memory"
}
short="$work/short.wav"
"$render" --plugin "$bundle" --signal --seconds 0.5 --rate 48000 --channels 2 --out "$short" --raw bypass=on > /dev/null
for count in 10 1000; do
    mkdir -p "$work/files$count"
    for i in $(seq "$count"); do ln -s "$short" "$work/files$count/$(printf 'take%04d.wav' "$i")"; done
done
echo
echo "peak resident memory of a folder batch of 0.5 s files, 2 settings, --jobs 2:"
printf '  10 files: %s MB\n' "$(awk -v k="$(peak_kb "$work/files10" "$work/out10")" 'BEGIN { printf "%.1f", k / 1024 }')"
printf '  1000 files: %s MB\n' "$(awk -v k="$(peak_kb "$work/files1000" "$work/out1000")" 'BEGIN { printf "%.1f", k / 1024 }')"
