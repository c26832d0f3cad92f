#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

enum class G711Law : int32_t
{
    MuLaw = 0,
    ALaw = 1
};

/**
    G.711 round trip: each sample is companded, quantised to the 8-bit grid and expanded again.
    Input magnitudes are clamped at 4.0 rather than 1.0, so driven signals keep some overshoot.
*/
class G711Codec
{
public:
    static float muLawRoundTrip (float x) noexcept;
    static float aLawRoundTrip (float x) noexcept;

    void process (juce::AudioBuffer<float>& buffer) noexcept;

    G711Law law = G711Law::MuLaw;
};
