#pragma once

#include "TestHelpers.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <gtest/gtest.h>

#include <vector>

namespace testhelpers
{
/**
    What a frame codec adapter outputs at a host rate equal to its codec rate, told from the
    stream its library decodes rather than frame by frame, so that it also holds for a decoder
    that withholds the start of its output: primingSamples zeros and the upsampler's two samples,
    then the decoded stream, cut off where the input ends. The stream must reach that far.

    The library codes the input behind the downsampler's two samples, over as many samples as
    the adapter cuts frames of adapterFrameSize from (one once adapterFrameSize + 8 wait), in
    calls of libraryFrameSize samples: codeFrame (callIndex, inputs, outputs) codes one call, one
    pointer per channel of the input each way, and returns the samples it decoded per channel.
*/
template <typename CodeFrame>
juce::AudioBuffer<float> predictFromLibraryStream (const juce::AudioBuffer<float>& input, int adapterFrameSize, int libraryFrameSize,
                                                   int primingSamples, CodeFrame&& codeFrame)
{
    const auto numChannels = input.getNumChannels();
    const auto numSamples = input.getNumSamples();
    const auto codedSamples = (numSamples - 8) / adapterFrameSize * adapterFrameSize;

    juce::AudioBuffer<float> codecInput (numChannels, codedSamples), stream (numChannels, codedSamples);
    codecInput.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        codecInput.copyFrom (ch, interpolatorDelay, input, ch, 0, codedSamples - interpolatorDelay);

    auto streamLength = 0;
    for (int call = 0; (call + 1) * libraryFrameSize <= codedSamples; ++call)
    {
        const float* inputs[2] {};
        float* outputs[2] {};
        for (int ch = 0; ch < numChannels; ++ch)
        {
            inputs[ch] = codecInput.getReadPointer (ch, call * libraryFrameSize);
            outputs[ch] = stream.getWritePointer (ch, streamLength);
        }

        const auto decoded = codeFrame (call, inputs, outputs);
        EXPECT_GE (decoded, 0) << "call " << call;
        streamLength += juce::jmax (0, decoded);
    }

    // The priming is there so that the adapter's output never runs short of decoded samples.
    const auto outputStart = primingSamples + interpolatorDelay;
    EXPECT_GE (streamLength, numSamples - outputStart) << "the decoded stream ends before the output does";

    juce::AudioBuffer<float> expected (numChannels, numSamples);
    expected.clear();
    const auto length = juce::jmin (streamLength, numSamples - outputStart);
    for (int ch = 0; ch < numChannels && length > 0; ++ch)
        expected.copyFrom (ch, outputStart, stream, ch, 0, length);

    return expected;
}
} // namespace testhelpers
