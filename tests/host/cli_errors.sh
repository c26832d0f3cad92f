#!/usr/bin/env bash
# rasplet-render on bad input: a non-zero exit, one line on stderr naming the problem and no
# output file, for single renders and batches. Then one good render: right channel count and
# length, byte-identical across runs.
# usage: cli_errors.sh RASPLET_RENDER BUNDLE
set -uo pipefail

render="$1"
bundle="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
passes=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# A 16-bit PCM WAV of 100 silent frames with the given channel count.
write_wav() {
    local path="$1" channels="$2" frames=100
    local data_bytes=$((frames * channels * 2))
    {
        printf 'RIFF'; le32 $((36 + data_bytes)); printf 'WAVEfmt '
        le32 16; le16 1; le16 "$channels"; le32 48000; le32 $((48000 * channels * 2)); le16 $((channels * 2)); le16 16
        printf 'data'; le32 "$data_bytes"
        head -c "$data_bytes" /dev/zero
    } > "$path"
}
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }

write_wav "$work/six.wav" 6
echo "not audio" > "$work/text.wav"
mkdir -p "$work/Empty.vst3"

# Runs rasplet-render with the given arguments and checks that it failed with one line on stderr
# that contains the expected words and left nothing in $work/out.
check_failure() {
    local expected="$1"; shift
    "$render" "$@" 2> "$work/stderr" > /dev/null
    local status=$?
    local lines; lines=$(wc -l < "$work/stderr")

    if [ "$status" -eq 0 ]; then
        fail "exit 0 for: $*"
    elif [ "$lines" -ne 1 ]; then
        fail "$lines lines on stderr for: $* ($(head -c 300 "$work/stderr"))"
    elif ! grep -qiF -- "$expected" "$work/stderr"; then
        fail "message lacks '$expected' for: $* ($(cat "$work/stderr"))"
    elif [ -n "$(ls -A "$work/out")" ]; then
        fail "left $(ls -A "$work/out") behind for: $*"
    else
        passes=$((passes + 1))
    fi
}

# Each case: words the message must contain, then the arguments after --out.
expect_error() {
    local expected="$1"; shift
    rm -rf "$work/out"; mkdir "$work/out"
    check_failure "$expected" --out "$work/out/result.wav" "$@"
}

# The same for a batch into a folder that does not exist yet: it must not be created.
expect_batch_error() {
    local expected="$1"; shift
    rm -rf "$work/out"; mkdir "$work/out"
    check_failure "$expected" --batch "$@" --out-dir "$work/out/batch"
}

ok=(--plugin "$bundle" --signal --seconds 0.2)

expect_error "input file not found" --plugin "$bundle" --in "$work/missing.wav"
expect_error "not a readable WAV" --plugin "$bundle" --in "$work/text.wav"
expect_error "6 channels" --plugin "$bundle" --in "$work/six.wav"
expect_error "unknown parameter ID 'nosuch'" "${ok[@]}" nosuch=1
expect_error "'codec' cannot take the value 'FLAC'" "${ok[@]}" codec=FLAC
expect_error "'mix' cannot take the value '150'" "${ok[@]}" mix=150
expect_error "'opusBitrate' cannot take the value '200000'" "${ok[@]}" opusBitrate=200000
expect_error "sample rate" "${ok[@]}" --rate 4000
expect_error "sample rate" "${ok[@]}" --rate 200000
expect_error "block size" "${ok[@]}" --block 0
expect_error "block size" "${ok[@]}" --block 8193
expect_error "bundle not found" --plugin "$work/Missing.vst3" --signal
expect_error "could not be loaded" --plugin "$work/Empty.vst3" --signal
expect_error "could not be loaded" --plugin "$work/text.wav" --signal
expect_error "apply to --batch only" "${ok[@]}" --pictures
expect_error "apply to --batch only" "${ok[@]}" --html

printf 'codec=Opus\n\n# a comment\nnosuch=1\n' > "$work/unknown-id.txt"
printf 'codec=Opus\ncodec=FLAC\n' > "$work/unknown-value.txt"
printf 'codec="G.711 mu-law"\ncodec=Opus opusBitrate\n' > "$work/malformed.txt"
printf '# nothing here\n' > "$work/no-settings.txt"

expect_batch_error "input file not found" "$work/unknown-id.txt" --plugin "$bundle" --in "$work/missing.wav"
expect_batch_error "not a readable WAV" --plugin "$bundle" --in "$work/text.wav"
expect_batch_error "settings file not found" "$work/missing.txt" "${ok[@]}"
expect_batch_error "no settings" "$work/no-settings.txt" "${ok[@]}"
expect_batch_error "unknown-id.txt:4: unknown parameter ID 'nosuch'" "$work/unknown-id.txt" "${ok[@]}"
expect_batch_error "unknown-value.txt:2: parameter 'codec' cannot take the value 'FLAC'" "$work/unknown-value.txt" "${ok[@]}"
expect_batch_error "malformed.txt:2: expected ID=VALUE, not 'opusBitrate'" "$work/malformed.txt" "${ok[@]}"
expect_batch_error "--setting 2: parameter 'mix' cannot take the value '150'" "${ok[@]}" --setting codec=Opus --setting mix=150
expect_batch_error "unknown parameter ID 'nosuch'" "${ok[@]}" nosuch=1
expect_batch_error "bundle not found" --plugin "$work/Missing.vst3" --signal
expect_batch_error "not --out" "${ok[@]}" --out "$work/out/result.wav"
rm -rf "$work/out"; mkdir "$work/out"
check_failure "cannot write to output folder" --batch "${ok[@]}" --out-dir "$work/text.wav/batch"

mkdir -p "$work/no-audio"; echo "notes" > "$work/no-audio/notes.txt"
expect_batch_error "no WAV, AIFF or FLAC files" --plugin "$bundle" --in "$work/no-audio"
for shard in 0/3 4/3 3 a/b 1/; do
    expect_batch_error "--shard must be K/N" "${ok[@]}" --shard "$shard"
done
expect_batch_error "number of jobs" "${ok[@]}" --jobs 0
expect_error "renders with --batch only" --plugin "$bundle" --in "$work/no-audio"
expect_error "apply to --batch only" "${ok[@]}" --resume
expect_error "apply to --batch only" "${ok[@]}" --jobs 2
rm -rf "$work/out"; mkdir "$work/out"
check_failure "takes no '--signal'" --plugin "$bundle" --list-parameters --signal
check_failure "no shard reports" --merge "$work/out"
mkdir -p "$work/shards"; echo '{"job":0}' > "$work/shards/report-1-of-2.jsonl"
check_failure "missing shard report" --merge "$work/shards"

# A write that fails half way through a batch (a folder in the way of the second setting's
# output, or with --html of its audio for the page) fails that render alone: one line on stderr,
# exit status 1 for one failed render, an error row in the report, no temporary file left and
# what was there before untouched, while the other setting's render completes.
# usage: expect_half_way_failure OBSTACLE [ARGUMENTS...]   (OBSTACLE relative to the output folder)
expect_half_way_failure() {
    local obstacle="$1"; shift
    rm -rf "$work/out"; mkdir -p "$work/out/$obstacle"; touch "$work/out/$obstacle/keep"
    "$render" --batch "${ok[@]}" "$@" --setting 'codec="G.711 mu-law"' --setting codec=Opus --out-dir "$work/out" 2> "$work/stderr" > /dev/null
    local status=$?
    if [ "$status" -ne 1 ] || [ "$(wc -l < "$work/stderr")" -ne 1 ] || ! grep -qF "cannot write output file" "$work/stderr"; then
        fail "half-way failure $*: exit $status, stderr: $(cat "$work/stderr")"
    elif [ ! -f "$work/out/$obstacle/keep" ] || [ -n "$(find "$work/out" -name '*.partial')" ]; then
        fail "half-way failure $* left: $(cd "$work/out" && find . | sort | tr '\n' ' ')"
    elif [ ! -f "$work/out/g711-mu-law.wav" ] || [ "$(grep -c '"error"' "$work/out/report.jsonl")" -ne 1 ]; then
        fail "half-way failure $* did not complete the other render: $(cat "$work/out/report.jsonl")"
    else
        passes=$((passes + 1))
    fi
}

expect_half_way_failure opus.wav
expect_half_way_failure page/output-opus.js --html

# Reads a little-endian unsigned integer of $3 bytes at offset $2 of file $1.
read_uint() { od -An -tu"$3" -j "$2" -N "$3" "$1" | tr -d ' '; }

# Prints "channels bits frames" of a WAV file by walking its chunks.
wav_shape() {
    local path="$1" offset=12 size channels="" bits=""
    local total; total=$(stat -c %s "$path")
    while [ $((offset + 8)) -le "$total" ]; do
        local id; id=$(dd if="$path" bs=1 skip="$offset" count=4 2> /dev/null)
        size=$(read_uint "$path" $((offset + 4)) 4)
        if [ "$id" = "fmt " ]; then
            channels=$(read_uint "$path" $((offset + 10)) 2)
            bits=$(read_uint "$path" $((offset + 22)) 2)
        elif [ "$id" = "data" ]; then
            echo "$channels $bits $((size / (channels * bits / 8)))"
            return
        fi
        offset=$((offset + 8 + size + size % 2))
    done
}

good=(--plugin "$bundle" --signal --rate 44100 --seconds 1.5 --channels 2 --block 300
      codec="G.711 A-law" packetLossEnabled=on packetLossDensity=50)

if ! "$render" "${good[@]}" --out "$work/first.wav" > "$work/summary" 2> "$work/stderr"; then
    fail "good render failed: $(cat "$work/stderr")"
elif ! "$render" "${good[@]}" --out "$work/second.wav" > /dev/null 2>&1; then
    fail "second good render failed"
else
    shape=$(wav_shape "$work/first.wav")
    if [ "$shape" != "2 32 66150" ]; then
        fail "good render has channels/bits/frames '$shape', expected '2 32 66150'"
    elif ! cmp -s "$work/first.wav" "$work/second.wav"; then
        fail "two identical renders differ"
    elif ! grep -q "^latency: *[0-9]* samples" "$work/summary"; then
        fail "summary lacks the latency: $(cat "$work/summary")"
    else
        passes=$((passes + 1))
    fi
fi

echo "$passes passed, $failures failed"
[ "$failures" -eq 0 ]
