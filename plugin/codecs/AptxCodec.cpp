#include "AptxCodec.h"

#include "CodecTable.h"
#include "SettingValues.h"

std::vector<ParameterSpec> AptxCodec::parameters()
{
    return { ParameterSpec::choice ("aptxVariant", "aptX Variant", { "aptX", "aptX HD" }, 0) };
}

AptxCodec::Settings AptxCodec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::tableEntry (variants, raw[variantSetting]) };
}

void AptxCodec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    prepareStreams (spec, codedFrameSize);

    for (int ch = 0; ch < getNumChannels(); ++ch)
    {
        channelInput[(size_t) ch].calloc (codedFrameSize);
        channelOutput[(size_t) ch].calloc (codedFrameSize);
    }

    // A library that refused to build the codec leaves the stage passing audio through.
    builtVariant = Settings::from (raw).variant;
    core.open ({ builtVariant }, juce::roundToInt (spec.sampleRate), getNumChannels());
    heldBackRemaining = AptxCore::heldBackSamples;

    // Both variants share the geometry: no delay of their own, 90 samples withheld at the start.
    const auto heldBack = AptxCore::heldBackSamples;
    const auto latency = juce::roundToInt (shortestTotalFor (spec.sampleRate, spec.sampleRate, codedFrameSize, core.getDelaySamples(), heldBack));
    startStreams (spec.sampleRate, codedFrameSize, core.getDelaySamples(), latency, heldBack);
}

void AptxCodec::reset()
{
    ResamplingFrameCodec::reset();

    // The decoder still holds its 90 samples of the old input: dropping as many again keeps the
    // decoded stream in line with the input, as it was from the start.
    heldBackRemaining = AptxCore::heldBackSamples;
}

bool AptxCodec::takeSettings (const CodecSettings& raw)
{
    return Settings::from (raw).variant == builtVariant;
}

void AptxCodec::codeFrame (Frame& frame)
{
    constexpr int group = AptxCore::samplesPerFrame;
    const auto hostChannels = getNumChannels();

    for (int ch = 0; ch < hostChannels; ++ch)
        std::copy_n (frame.downsampleChannel (ch), codedFrameSize, channelInput[(size_t) ch].get());

    auto decodedSamples = 0;

    for (int start = 0; start + group <= codedFrameSize; start += group)
    {
        const float* inputs[] = { channelInput[0] + start, channelInput[(size_t) hostChannels - 1] + start };
        float* outputs[] = { channelOutput[0] + decodedSamples, channelOutput[(size_t) hostChannels - 1] + decodedSamples };

        // What this group is due to give: nothing while the decoder fills its delay, then all of it.
        const auto withheld = juce::jmin (group, heldBackRemaining);
        heldBackRemaining -= withheld;
        const auto due = group - withheld;

        // A group that failed becomes silence of its full length, so the stream keeps its timing.
        if (core.codeFrame (inputs, outputs, false) != due)
            for (int ch = 0; ch < hostChannels; ++ch)
                std::fill_n (outputs[ch], due, 0.0f);

        decodedSamples += due;
    }

    for (int ch = 0; ch < hostChannels; ++ch)
        frame.writeDecoded (ch, channelOutput[(size_t) ch], decodedSamples);
}
