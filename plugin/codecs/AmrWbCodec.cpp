#include "AmrWbCodec.h"

#include "CodecTable.h"
#include "SettingValues.h"

std::vector<ParameterSpec> AmrWbCodec::parameters()
{
    return { ParameterSpec::choice ("amrwbMode", "AMR-WB Mode", { "6.6 kbps", "8.85 kbps", "12.65 kbps", "14.25 kbps", "15.85 kbps", "18.25 kbps", "19.85 kbps", "23.05 kbps", "23.85 kbps" }, 2) };
}

AmrWbCodec::Settings AmrWbCodec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::tableEntry (modes, raw[modeSetting]) };
}

void AmrWbCodec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    codingMode = Settings::from (raw).mode;
    prepareMonoStreams (spec, { codingMode });
}

bool AmrWbCodec::takeSettings (const CodecSettings& raw)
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
