#pragma once

#include "AacCore.h"
#include "ResamplingFrameCodec.h"

#include <array>

struct ParameterSpec;

/**
    AAC-LC round trip through libavcodec's native encoder and decoder: one stream carries all
    channels, at the host rate where AAC has it, else at the nearest AAC rate above (96 kHz at
    most), resampled.

    The encoder fixes its bit budget and its automatic lowpass when it is built, so bitrate and
    lowpass are the stage's own: a change of either needs a new stage. Every setting shares
    AAC's geometry (1024-sample frames, the encoder's padding, one frame held back), so every
    setting reports the same latency. Lost packets are left to the engine's sample-level loss.
*/
class AacCodec : public ResamplingFrameCodec
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        bitrateSetting,
        lowpassSetting
    };

    /** The encoder's cutoff for the lowpass choices; 0 leaves it to the encoder. */
    static constexpr int lowpassHzValues[] = { 0, 4000, 6000, 8000, 11000, 14000, 17000, 20000 };
    /** The rates AAC codes at, ascending. */
    static constexpr int aacRates[] = { 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 64000, 88200, 96000 };
    static constexpr int minBitrateKbps = 32;
    static constexpr int maxBitrateKbps = 320;
    /** Input beyond this is clamped: libavcodec refuses a frame whose coefficients come near overflow. */
    static constexpr float maxInputMagnitude = 1000.0f;

    /** The settings as the codec uses them. */
    struct Settings
    {
        /** 32 to 320, all channels together. */
        int bitrateKbps = 128;
        /** 0 for the encoder's own choice. */
        int lowpassHz = 0;

        bool operator== (const Settings& other) const noexcept { return bitrateKbps == other.bitrateKbps && lowpassHz == other.lowpassHz; }
        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    /** The rate the codec runs at for a host rate: the host rate if AAC has it, else the next AAC rate above, at most 96 kHz. */
    static int codecRateFor (double hostRate) noexcept;

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    bool isReady() const override { return core.isOpen(); }
    void reset() override;

private:
    void codeFrame (Frame& frame) override;

    AacCore core;
    Settings built;
    /** Whether the next frame's output is dropped: the encoder returns nothing for its first
        frame, and after a reset its next frame is old input beyond the codec's own delay. */
    bool firstFrame = true;
    std::array<juce::HeapBlock<float>, 2> channelInput, channelOutput;
};
