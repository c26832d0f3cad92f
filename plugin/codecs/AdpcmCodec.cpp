/*
 * Each sample goes through an adaptive differential coder and straight back: scaled to a 16-bit
 * integer, its difference from the channel's predictor is quantised to a 4-bit code against a step
 * from stepTable, and the predictor, moved by the reconstructed difference, is the output. The
 * code's value then moves the channel's stepIndex through indexTable, and process keeps one state
 * per channel.
 */
#include "AdpcmCodec.h"

#include <cmath>

const int32_t AdpcmCodec::stepTable[89] = {
    7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 21, 23, 25, 28, 31, 34, 37, 41, 45,
    50, 55, 60, 66, 73, 80, 88, 97, 107, 118, 130, 143, 157, 173, 190, 209, 230, 253, 279, 307,
    337, 371, 408, 449, 494, 544, 598, 658, 724, 796, 876, 963, 1060, 1166, 1282, 1411, 1552, 1707, 1878, 2066,
    2272, 2499, 2749, 3024, 3327, 3660, 4026, 4428, 4871, 5358, 5894, 6484, 7132, 7845, 8630, 9493, 10442, 11487, 12635, 13899,
    15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767
};

const int32_t AdpcmCodec::indexTable[16] = { -1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8 };

float AdpcmCodec::codeSample (float x, AdpcmChannelState& state) noexcept
{
    int code = 0;
    return codeSample (x, state, code);
}

float AdpcmCodec::codeSample (float x, AdpcmChannelState& state, int& codeOut) noexcept
{
    // NaN would make the integer conversion undefined; it codes as silence.
    const auto scaled = std::isnan (x) ? 0.0f : juce::jlimit (-32768.0f, 32767.0f, x * 32767.0f);
    const auto s = (int32_t) scaled;

    auto d = s - state.predictor;
    const int32_t sign = d < 0 ? 8 : 0;
    auto m = d < 0 ? -d : d;

    const auto step = stepTable[state.stepIndex];
    int32_t code = 0;
    // The reconstructed difference starts at an eighth of the step and grows with each magnitude
    // bit set. With step 7 and a difference of 10: 10 >= 7 sets 4 and leaves 3, 3 >= 3 sets 2, 0
    // >= 1 fails; code 6, delta 10.
    auto delta = step >> 3;

    if (m >= step)
    {
        code |= 4;
        m -= step;
        delta += step;
    }
    if (m >= (step >> 1))
    {
        code |= 2;
        m -= step >> 1;
        delta += step >> 1;
    }
    if (m >= (step >> 2))
    {
        code |= 1;
        delta += step >> 2;
    }

    state.predictor = juce::jlimit (-32768, 32767, sign != 0 ? state.predictor - delta : state.predictor + delta);
    state.stepIndex = juce::jlimit (0, 88, state.stepIndex + indexTable[code | sign]);
    codeOut = code | sign;
    return (float) state.predictor / 32768.0f;
}

void AdpcmCodec::process (juce::AudioBuffer<float>& buffer) noexcept
{
    const auto numSamples = buffer.getNumSamples();

    // Channels past the second are left as they came in.
    for (int ch = 0; ch < juce::jmin (2, buffer.getNumChannels()); ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        auto& state = states[ch];

        for (int i = 0; i < numSamples; ++i)
            data[i] = codeSample (data[i], state);
    }
}

void AdpcmCodec::reset() noexcept
{
    states[0] = {};
    states[1] = {};
}
