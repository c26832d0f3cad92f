#pragma once

#include "CodecStage.h"

#include <cstdint>

/** IMA ADPCM round trip with one predictor and step index per channel, kept across blocks. */
class AdpcmCodec : public CodecStage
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

    void prepare (const StageSpec&, const CodecSettings&) override { reset(); }
    bool takeSettings (const CodecSettings&) override { return true; }
    void reset() noexcept override;
    /** Codes channels 0 and 1, each with its own state; further channels are left alone. */
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    int getLatencySamples() const override { return 0; }
    bool isReady() const override { return true; }

    const AdpcmChannelState& getState (int channel) const noexcept { return states[channel]; }

private:
    AdpcmChannelState states[2];
};
