#pragma once

#include "AptxCore.h"
#include "ResamplingFrameCodec.h"

#include <array>

struct ParameterSpec;

/**
    aptX or aptX HD round trip through libfreeaptx at the host rate: the coder has no rate of its
    own, so nothing is resampled. The library codes four samples at a time; the stage hands it
    frames of codedFrameSize samples and loops over them, so that the pipeline's work per frame is
    shared by many of the library's groups.

    The variant is the stage's own; both report the same latency. Lost packets are left to the
    engine's sample-level loss.
*/
class AptxCodec : public ResamplingFrameCodec
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        variantSetting
    };

    /** Samples per channel the pipeline cuts for one codeFrame: 32 of the library's groups. */
    static constexpr int codedFrameSize = 128;

    static constexpr AptxCore::Variant variants[] = { AptxCore::Variant::aptx, AptxCore::Variant::aptxHd };

    /** The settings as the codec uses them. */
    struct Settings
    {
        AptxCore::Variant variant = AptxCore::Variant::aptx;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    bool isReady() const override { return core.isOpen(); }
    void reset() override;

private:
    void codeFrame (Frame& frame) override;

    AptxCore core;
    AptxCore::Variant builtVariant = AptxCore::Variant::aptx;
    /** What the decoder still withholds of the stream's start. */
    int heldBackRemaining = 0;
    std::array<juce::HeapBlock<float>, 2> channelInput, channelOutput;
};
