#pragma once

#include <cstdint>

/** The float and 16-bit sample conversions of the libraries that code 16-bit PCM. */
namespace Pcm16
{
/**
    A float sample (nominally -1..1) as a 16-bit sample: scaled by 32767 so that full scale fits,
    truncated toward zero and clamped to the 16-bit range. NaN becomes 0 rather than an undefined cast.
*/
inline int16_t fromFloat (float sample) noexcept
{
    const auto scaled = sample * 32767.0f;

    if (scaled >= 32767.0f)
        return 32767;
    if (scaled <= -32768.0f)
        return -32768;

    return scaled == scaled ? (int16_t) scaled : 0;
}

/** A 16-bit sample as a float: divided by 32768, so a full-scale round trip comes back a hair quieter. */
inline float toFloat (int16_t sample) noexcept
{
    return (float) sample / 32768.0f;
}
} // namespace Pcm16
