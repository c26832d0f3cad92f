#include "Codec2Codec.h"

#include <codec2/codec2.h>

namespace
{
/** The modes the plug-in offers, as libcodec2 numbers them. */
constexpr int selectableModes[] = { CODEC2_MODE_3200, CODEC2_MODE_2400, CODEC2_MODE_1600, CODEC2_MODE_1400,
                                    CODEC2_MODE_1300, CODEC2_MODE_1200, CODEC2_MODE_700C };

// Initial-exec keeps the variable in static TLS, so the first access on a new audio thread does not
// allocate.
thread_local Codec2Codec::PhaseGenerator* activePhaseGenerator __attribute__ ((tls_model ("initial-exec"))) = nullptr;

/** Draws outside any channel (a decoder driven directly, or a probe at prepare) share this one. */
Codec2Codec::PhaseGenerator sharedPhaseGenerator;
} // namespace

// libcodec2 draws the phases of the speech it resynthesises from codec2_rand(), one unsynchronised
// generator for the whole process, which the library calls through its procedure linkage table.
// Defining the function here, exported from the plug-in, makes the library find this one first:
// each channel then draws from its own generator, so channels are coded independently (identical
// channels stay identical, a render repeats exactly) and instances on different audio threads no
// longer share one global.
extern "C" __attribute__ ((visibility ("default"))) int codec2_rand()
{
    auto* generator = activePhaseGenerator != nullptr ? activePhaseGenerator : &sharedPhaseGenerator;
    return generator->next();
}

int Codec2Codec::PhaseGenerator::next() noexcept
{
    state = state * 1103515245 + 12345;
    return (int) ((unsigned) (state / 65536) % 32768);
}

Codec2Codec::ScopedPhaseGenerator::ScopedPhaseGenerator (PhaseGenerator& generator) noexcept
    : previous (activePhaseGenerator)
{
    activePhaseGenerator = &generator;
}

Codec2Codec::ScopedPhaseGenerator::~ScopedPhaseGenerator()
{
    activePhaseGenerator = previous;
}

Codec2Codec::ChannelState::~ChannelState()
{
    destroyCodec();
}

void Codec2Codec::ChannelState::destroyCodec() noexcept
{
    if (handle != nullptr)
        codec2_destroy (handle);

    handle = nullptr;
}

Codec2Codec::~Codec2Codec() = default;

int Codec2Codec::measureLongestFrame()
{
    auto longest = 320;

    for (const auto candidate : selectableModes)
    {
        if (auto* probe = codec2_create (candidate))
        {
            longest = juce::jmax (longest, codec2_samples_per_frame (probe));
            codec2_destroy (probe);
        }
    }

    return longest;
}

void Codec2Codec::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, newNumChannels);

    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.add (new ChannelState());

    longestFrame = measureLongestFrame();

    const auto longestHostFrame = (int) std::ceil (sampleRate / codecRate * longestFrame);
    hostInput.malloc (longestHostFrame + 64);
    frame.malloc (longestFrame);
    pcm.malloc (longestFrame);
    bits.malloc (maxFrameBytes);
    decodedScratch.malloc (FrameCodecScheme::queueSize);
    upsampled.malloc (FrameCodecScheme::queueSize);
    silence.free();
    silence.calloc (longestHostFrame + 16);

    currentMode = -1;
    rebuildCodecIfNeeded();
}

void Codec2Codec::rebuildCodecIfNeeded()
{
    const auto requestedMode = mode.load();

    if (requestedMode == currentMode && (channels.isEmpty() || channels.getUnchecked (0)->handle != nullptr))
        return;

    currentMode = requestedMode;

    for (auto* state : channels)
    {
        state->destroyCodec();
        state->handle = codec2_create (requestedMode);
        state->phases = {};

        if (state->handle != nullptr)
        {
            const auto frameLength = codec2_samples_per_frame (state->handle);

            // A mode outside the selectable ones could need more room than prepare made;
            // it is treated like one the library cannot create.
            if (frameLength < 1 || frameLength > longestFrame || codec2_bytes_per_frame (state->handle) > maxFrameBytes)
                state->destroyCodec();
            else
                samplesPerFrame = frameLength;
        }

        FrameCodecScheme::resetStream (*state);
    }

    primingSamples = FrameCodecScheme::resamplingPrimingSamples (sampleRate, codecRate, samplesPerFrame);
    FrameCodecScheme::primeOutputs (channels, silence.get(), primingSamples);
}

void Codec2Codec::process (juce::AudioBuffer<float>& buffer)
{
    rebuildCodecIfNeeded();

    if (channels.isEmpty() || channels.getUnchecked (0)->handle == nullptr)
        return;

    const FrameCodecScheme::ResamplingScratch scratch { hostInput.get(), frame.get(), decodedScratch.get(), upsampled.get() };

    FrameCodecScheme::runResamplingPipeline (channels, buffer, scratch, sampleRate, codecRate, samplesPerFrame,
                                             [this] (auto& frameToCode) { codeFrame (frameToCode); });
}

void Codec2Codec::codeFrame (FrameCodecScheme::ResamplingFrame<ChannelState>& frameToCode)
{
    const auto samplesInFrame = frameToCode.getFrameSize();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& state = *channels.getUnchecked (ch);
        auto* samples = frameToCode.downsampleChannel (ch);

        if (state.handle == nullptr)
        {
            std::fill_n (samples, samplesInFrame, 0.0f);
            frameToCode.writeDecoded (ch, samples, samplesInFrame);
            continue;
        }

        // In at 32767 so full scale fits, out at 1/32768: a full-scale input returns a hair quieter.
        for (int i = 0; i < samplesInFrame; ++i)
            pcm[i] = (int16_t) juce::jlimit (-32768.0f, 32767.0f, samples[i] * 32767.0f);

        const ScopedPhaseGenerator phases (state.phases);
        codec2_encode (state.handle, bits, pcm);
        codec2_decode (state.handle, pcm, bits);

        for (int i = 0; i < samplesInFrame; ++i)
            samples[i] = (float) pcm[i] / 32768.0f;

        frameToCode.writeDecoded (ch, samples, samplesInFrame);
    }
}

void Codec2Codec::reset()
{
    FrameCodecScheme::resetStreams (channels);
    FrameCodecScheme::primeOutputs (channels, silence.get(), primingSamples);
}
