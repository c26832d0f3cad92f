#include "Codec2Codec.h"

#include "CodecTable.h"
#include "SettingValues.h"

#include <cmath>

std::vector<ParameterSpec> Codec2Codec::parameters()
{
    return { ParameterSpec::choice ("codec2Mode", "Codec2 Mode", { "3200 bps", "2400 bps", "1600 bps", "1400 bps", "1300 bps", "1200 bps", "700C bps" }, 0) };
}

Codec2Codec::Settings Codec2Codec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::tableEntry (Codec2Core::modes, raw[modeSetting]) };
}

void Codec2Codec::setSettings (const CodecSettings& raw)
{
    settings = Settings::from (raw);

    // While channel 0 has no state this retries every block.
    if (prepared && (settings.mode != builtMode || ! isReady()))
        buildMode();
}

void Codec2Codec::prepare (const StageSpec& spec)
{
    longestFrame = Codec2Core::longestFrameOfModes();
    const auto longestHostFrame = (int) std::ceil (spec.sampleRate / Codec2Core::codecRate * longestFrame);
    prepareStreams (spec, longestHostFrame, longestFrame);
    prepared = true;
    buildMode();
}

void Codec2Codec::buildMode()
{
    builtMode = settings.mode;

    for (int ch = 0; ch < getNumChannels(); ++ch)
    {
        auto& core = cores[(size_t) ch];

        if (! core.open (settings.mode))
            continue;

        // A mode outside the offered ones could need more room than prepare made; it is treated
        // like one the library cannot create.
        if (core.getFrameSize() > longestFrame)
            core.close();
        else
            samplesPerFrame = core.getFrameSize();
    }

    restartStreams (Codec2Core::codecRate, samplesPerFrame);
}

void Codec2Codec::codeFrame (Frame& frame)
{
    const auto samplesInFrame = frame.getFrameSize();

    for (int ch = 0; ch < getNumChannels(); ++ch)
    {
        auto& core = cores[(size_t) ch];
        auto* samples = frame.downsampleChannel (ch);

        if (core.isOpen())
            core.codeFrame (samples, samples);
        else
            std::fill_n (samples, samplesInFrame, 0.0f);

        frame.writeDecoded (ch, samples, samplesInFrame);
    }
}
