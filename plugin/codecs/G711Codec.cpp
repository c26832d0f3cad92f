#include "G711Codec.h"

#include <array>
#include <cmath>

namespace
{
// Both laws quantise the compressed magnitude to a code n on a grid of 1/127.5; with inputs
// clamped at 4.0 the code never exceeds 160. Expanding a code is the costly half of the round
// trip, so each law's expansion is computed once per code, with exactly the per-sample formula.
constexpr int maximumG711Code = 160;
constexpr float aLawA = 87.6f;
constexpr float aLawOnePlusLogA = 5.472781f;

using G711ExpansionTable = std::array<float, maximumG711Code + 1>;

template <typename Expand>
G711ExpansionTable makeExpansionTable (Expand&& expand)
{
    G711ExpansionTable table {};
    for (int n = 0; n <= maximumG711Code; ++n)
        table[(size_t) n] = expand ((float) n / 127.5f);
    return table;
}

const G711ExpansionTable muLawExpansion = makeExpansionTable ([] (float q) {
    return (std::exp2 (8.0f * q) - 1.0f) / 255.0f;
});

const G711ExpansionTable aLawExpansion = makeExpansionTable ([] (float q) {
    return q < 0.18272245f ? q * aLawOnePlusLogA / aLawA
                           : std::exp (q * aLawOnePlusLogA - 1.0f) / aLawA;
});

float expandCode (const G711ExpansionTable& table, float y, float x) noexcept
{
    const auto code = juce::jlimit (0, maximumG711Code, (int) std::round (y * 127.5f));
    const auto v = table[(size_t) code];
    return x < 0.0f ? -v : v;
}
} // namespace

float G711Codec::muLawRoundTrip (float x) noexcept
{
    const auto a = std::fmin (std::fabs (x), 4.0f);
    return expandCode (muLawExpansion, std::log (1.0f + 255.0f * a) / 5.5451775f, x);
}

float G711Codec::aLawRoundTrip (float x) noexcept
{
    const auto a = std::fmin (std::fabs (x), 4.0f);
    const auto y = a < 0.011415525f ? aLawA * a / aLawOnePlusLogA
                                    : (1.0f + std::log (aLawA * a)) / aLawOnePlusLogA;
    return expandCode (aLawExpansion, y, x);
}

void G711Codec::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        if (law == G711Law::ALaw)
            for (int i = 0; i < numSamples; ++i)
                data[i] = aLawRoundTrip (data[i]);
        else
            for (int i = 0; i < numSamples; ++i)
                data[i] = muLawRoundTrip (data[i]);
    }
}
