#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

/** IMA ADPCM round trip with one predictor and step index per channel, kept across blocks. */
class AdpcmCodec
{
public:
    struct AdpcmChannelState
    {
        int32_t predictor = 0;
        int32_t stepIndex = 0;
    };

    static const int32_t stepTable[89];
    static const int32_t indexTable[16];

    /** Codes one sample, updates the state and returns what a decoder reconstructs from the code. */
    static float codeSample (float x, AdpcmChannelState& state) noexcept;

    /** As `codeSample`, also handing out the 4-bit code that an encoder would emit. */
    static float codeSample (float x, AdpcmChannelState& state, int& codeOut) noexcept;

    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void reset() noexcept;

    const AdpcmChannelState& getState (int channel) const noexcept { return states[channel]; }

private:
    AdpcmChannelState states[2];
};
