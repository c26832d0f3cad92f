#include "Codec2Core.h"

#include "Pcm16.h"

#include <codec2/codec2.h>

#include <algorithm>

namespace
{
// Initial-exec keeps the variable in static TLS, so the first access on a new audio thread does not
// allocate.
thread_local Codec2Core::PhaseGenerator* activePhaseGenerator __attribute__ ((tls_model ("initial-exec"))) = nullptr;

/** Draws outside any stream (a decoder driven directly, or a probe) share this one. */
Codec2Core::PhaseGenerator sharedPhaseGenerator;
} // namespace

// libcodec2 draws the phases of the speech it resynthesises from codec2_rand(), one unsynchronised
// generator for the whole process, which the library calls through its procedure linkage table.
// Defining the function here, exported from the plug-in, makes the library find this one first:
// each stream then draws from its own generator, so channels are coded independently (identical
// channels stay identical, a render repeats exactly) and instances on different audio threads no
// longer share one global.
extern "C" __attribute__ ((visibility ("default"))) int codec2_rand()
{
    auto* generator = activePhaseGenerator != nullptr ? activePhaseGenerator : &sharedPhaseGenerator;
    return generator->next();
}

int Codec2Core::PhaseGenerator::next() noexcept
{
    state = state * 1103515245 + 12345;
    return (int) ((unsigned) (state / 65536) % 32768);
}

Codec2Core::ScopedPhaseGenerator::ScopedPhaseGenerator (PhaseGenerator& generator) noexcept
    : previous (activePhaseGenerator)
{
    activePhaseGenerator = &generator;
}

Codec2Core::ScopedPhaseGenerator::~ScopedPhaseGenerator()
{
    activePhaseGenerator = previous;
}

void Codec2Core::Deleter::operator() (CODEC2* state) const noexcept { codec2_destroy (state); }

Codec2Core::Codec2Core() = default;
Codec2Core::~Codec2Core() = default;

int Codec2Core::frameSizeOfMode (int mode)
{
    const std::unique_ptr<CODEC2, Deleter> probe (codec2_create (mode));
    return probe != nullptr ? codec2_samples_per_frame (probe.get()) : 0;
}

int Codec2Core::longestFrameOfModes()
{
    auto longest = 320;
    for (const auto mode : modes)
        longest = std::max (longest, frameSizeOfMode (mode));
    return longest;
}

bool Codec2Core::open (int mode)
{
    close();
    handle.reset (codec2_create (mode));

    if (handle == nullptr)
        return false;

    samplesPerFrame = codec2_samples_per_frame (handle.get());
    bytesPerFrame = codec2_bytes_per_frame (handle.get());

    if (samplesPerFrame < 1 || samplesPerFrame > maxFrameSize || bytesPerFrame > maxFrameBytes)
    {
        close();
        return false;
    }

    return true;
}

void Codec2Core::close() noexcept
{
    handle.reset();
    phases = {};
    samplesPerFrame = bytesPerFrame = 0;
}

void Codec2Core::codeFrame (const float* input, float* output) noexcept
{
    for (int i = 0; i < samplesPerFrame; ++i)
        pcm[i] = Pcm16::fromFloat (input[i]);

    const ScopedPhaseGenerator scopedPhases (phases);
    codec2_encode (handle.get(), bits, pcm);
    codec2_decode (handle.get(), pcm, bits);

    for (int i = 0; i < samplesPerFrame; ++i)
        output[i] = Pcm16::toFloat (pcm[i]);
}
