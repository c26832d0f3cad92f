#include "AmrNbCodec.h"

#include "CodecTable.h"
#include "SettingValues.h"

std::vector<ParameterSpec> AmrNbCodec::parameters()
{
    return { ParameterSpec::choice ("amrnbMode", "AMR-NB Mode", { "4.75 kbps", "5.15 kbps", "5.9 kbps", "6.7 kbps", "7.4 kbps", "7.95 kbps", "10.2 kbps", "12.2 kbps" }, 7) };
}

AmrNbCodec::Settings AmrNbCodec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::tableEntry (modes, raw[modeSetting]) };
}

void AmrNbCodec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    codingMode = Settings::from (raw).mode;
    prepareMonoStreams (spec, { codingMode });
}

bool AmrNbCodec::takeSettings (const CodecSettings& raw)
{
    const auto mode = Settings::from (raw).mode;

    if (mode != codingMode)
    {
        for (auto& core : cores)
            core.setSettings ({ mode });

        codingMode = mode;
    }

    return true;
}
