#include "AacCodec.h"

#include "CodecTable.h"
#include "SettingValues.h"

#include <cmath>

std::vector<ParameterSpec> AacCodec::parameters()
{
    return { ParameterSpec::number ("aacBitrate", "AAC Bitrate", (float) minBitrateKbps, (float) maxBitrateKbps, 1.0f, 0.5f, 128.0f, "kbps"),
             ParameterSpec::choice ("aacLowpass", "AAC Lowpass", { "Auto", "4 kHz", "6 kHz", "8 kHz", "11 kHz", "14 kHz", "17 kHz", "20 kHz" }, 0) };
}

AacCodec::Settings AacCodec::Settings::from (const CodecSettings& raw) noexcept
{
    return { juce::jlimit (minBitrateKbps, maxBitrateKbps, SettingValues::truncateToInt (raw[bitrateSetting])),
             SettingValues::tableEntry (lowpassHzValues, raw[lowpassSetting]) };
}

int AacCodec::codecRateFor (double hostRate) noexcept
{
    for (const auto rate : aacRates)
        if (rate >= hostRate)
            return rate;

    return aacRates[std::size (aacRates) - 1];
}

void AacCodec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    const auto rate = codecRateFor (spec.sampleRate);
    prepareStreams (spec, AacCore::samplesPerFrame);

    for (int ch = 0; ch < getNumChannels(); ++ch)
    {
        channelInput[(size_t) ch].calloc (AacCore::samplesPerFrame);
        channelOutput[(size_t) ch].calloc (AacCore::samplesPerFrame);
    }

    // Bitrate and lowpass leave AAC's geometry alone, so an encoder at the defaults gives the
    // latency of every setting, also of one the library might refuse.
    AacCore probe;
    probe.open ({}, rate, 1);
    const auto delay = (double) probe.getDelaySamples();
    const auto heldBack = AacCore::samplesPerFrame;
    const auto latency = juce::roundToInt (shortestTotalFor (spec.sampleRate, rate, AacCore::samplesPerFrame, delay, heldBack));

    // A library that refused to build the codec leaves the stage passing audio through.
    built = Settings::from (raw);
    core.open ({ built.bitrateKbps, built.lowpassHz }, rate, getNumChannels());
    firstFrame = true;

    startStreams (rate, AacCore::samplesPerFrame, delay, latency, heldBack);
}

void AacCodec::reset()
{
    ResamplingFrameCodec::reset();

    // The encoder keeps the frame it holds back: dropping what it gives for the next frame keeps
    // the decoded stream as far behind the input as it was from the start.
    firstFrame = true;
}

bool AacCodec::takeSettings (const CodecSettings& raw)
{
    return Settings::from (raw) == built;
}

void AacCodec::codeFrame (Frame& frame)
{
    const auto samplesPerFrame = frame.getFrameSize();
    const auto hostChannels = getNumChannels();

    for (int ch = 0; ch < hostChannels; ++ch)
    {
        const auto* downsampled = frame.downsampleChannel (ch);
        auto* input = channelInput[(size_t) ch].get();

        for (int i = 0; i < samplesPerFrame; ++i)
            input[i] = std::isfinite (downsampled[i]) ? juce::jlimit (-maxInputMagnitude, maxInputMagnitude, downsampled[i]) : 0.0f;
    }

    const float* inputs[] = { channelInput[0].get(), channelInput[(size_t) hostChannels - 1].get() };
    float* outputs[] = { channelOutput[0].get(), channelOutput[(size_t) hostChannels - 1].get() };
    const auto decoded = core.codeFrame (inputs, outputs, false);

    // Exactly what the stream's timing expects goes out: nothing for the frame the encoder holds
    // back, a whole frame after it, and silence for whatever failed to decode.
    const auto expected = firstFrame ? 0 : samplesPerFrame;
    firstFrame = false;
    const auto usable = juce::jlimit (0, expected, decoded);

    for (int ch = 0; ch < hostChannels; ++ch)
    {
        auto* output = channelOutput[(size_t) ch].get();
        std::fill (output + usable, output + expected, 0.0f);
        frame.writeDecoded (ch, output, expected);
    }
}
