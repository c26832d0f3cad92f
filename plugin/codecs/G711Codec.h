#pragma once

#include "CodecStage.h"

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
class G711Codec : public CodecStage
{
public:
    explicit G711Codec (G711Law lawToUse) noexcept : law (lawToUse) {}

    static float muLawRoundTrip (float x) noexcept;
    static float aLawRoundTrip (float x) noexcept;

    void prepare (const StageSpec&, const CodecSettings&) override {}
    bool takeSettings (const CodecSettings&) override { return true; }
    void reset() override {}
    void process (juce::AudioBuffer<float>& buffer) noexcept override;
    int getLatencySamples() const override { return 0; }
    bool isReady() const override { return true; }

private:
    const G711Law law;
};
