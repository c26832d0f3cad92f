#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>

/** What the listening report measures on a dry input and the processed output. */
namespace Measurements
{
/** Highest inter-sample level over all channels in dBFS, found by 4x oversampling with a
    windowed-sinc interpolator as loudness meters do; never below the sample peak. Silence and
    empty audio are minus infinity. */
float truePeakDb (const juce::AudioBuffer<float>& audio);

/** Samples, counted over all channels, whose magnitude is above full scale (0 dBFS). */
juce::int64 countOvers (const juce::AudioBuffer<float>& audio);

/** The delay from dry to wet in samples, 0 to maxDelaySamples, at which the two correlate best
    (summed over the channels both have). Empty when there is nothing to correlate, e.g. silence. */
std::optional<int> findDelaySamples (const juce::AudioBuffer<float>& dry,
                                     const juce::AudioBuffer<float>& wet,
                                     int maxDelaySamples);

/** The same from minDelaySamples (0 or less: wet may run ahead of dry) to maxDelaySamples. */
std::optional<int> findDelaySamples (const juce::AudioBuffer<float>& dry,
                                     const juce::AudioBuffer<float>& wet,
                                     int minDelaySamples,
                                     int maxDelaySamples);

/** wet read delaySamples later, minus dry: what the processing removed or added. It covers the
    samples both signals have from the start of dry on, so it is delaySamples shorter than dry;
    with a negative delay, wet counts as silent before its start. */
juce::AudioBuffer<float> makeDifference (const juce::AudioBuffer<float>& dry,
                                         const juce::AudioBuffer<float>& wet,
                                         int delaySamples);
} // namespace Measurements
