#pragma once

#include <juce_core/juce_core.h>

#include <cmath>
#include <limits>

/** How the raw value a parameter holds turns into the value a stage uses. */
namespace SettingValues
{
/** Truncates toward zero; NaN becomes 0 and values beyond the int range saturate. */
inline int truncateToInt (float value) noexcept
{
    if (std::isnan (value))
        return 0;
    if (value >= (float) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (value <= (float) std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return (int) value;
}

/** Truncates a choice's raw value and clamps it to the list's index range. */
inline int choiceIndex (float value, int numChoices) noexcept
{
    return juce::jlimit (0, numChoices - 1, truncateToInt (value));
}

/** The entry of a value table that a choice's raw value selects. */
template <typename T, size_t N>
T tableEntry (const T (&table)[N], float value) noexcept
{
    return table[choiceIndex (value, (int) N)];
}

/** A switch is on above one half. */
inline bool isOn (float value) noexcept { return value > 0.5f; }
} // namespace SettingValues
