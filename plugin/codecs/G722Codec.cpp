/*
 * Maps the single bit-rate choice onto one G.722 core per channel. The rate is fixed when the
 * stage is prepared.
 */
#include "G722Codec.h"

#include "CodecTable.h"
#include "SettingValues.h"

std::vector<ParameterSpec> G722Codec::parameters()
{
    return { ParameterSpec::choice ("g722Bitrate", "G.722 Bitrate", { "64 kbps", "56 kbps", "48 kbps" }, 0) };
}

G722Codec::Settings G722Codec::Settings::from (const CodecSettings& raw) noexcept
{
    return { SettingValues::tableEntry (bitRates, raw[bitRateSetting]) };
}

void G722Codec::prepare (const StageSpec& spec, const CodecSettings& raw)
{
    builtBitsPerSecond = Settings::from (raw).bitsPerSecond;
    prepareMonoStreams (spec, { builtBitsPerSecond });
}

bool G722Codec::takeSettings (const CodecSettings& raw)
{
    // Any other rate returns false, so the engine builds a new stage.
    return Settings::from (raw).bitsPerSecond == builtBitsPerSecond;
}
