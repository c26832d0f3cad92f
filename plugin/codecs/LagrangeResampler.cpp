#include "LagrangeResampler.h"

#include <cmath>
#include <numeric>

namespace
{
bool isWholeNumber (double value) noexcept
{
    return value >= 1.0 && value <= 1.0e7 && value == std::floor (value);
}

/** The weight of point k of five (0 the oldest, 2 the one read at offset 0) at this offset past
    point 2, with the factors in juce::LagrangeInterpolator's order. */
float lagrangeWeight (int k, float offset) noexcept
{
    auto weight = 1.0f;

    for (int j = 0; j < 5; ++j)
        if (j != k)
            weight *= ((float) (j - 2) - offset) * (1.0f / (float) (j - k));

    return weight;
}
} // namespace

void LagrangeResampler::setRates (double inputRateHz, double outputRateHz)
{
    speedRatio = inputRateHz / outputRateHz;
    exactRatio = false;
    sweepsRuns = false;

    if (isWholeNumber (inputRateHz) && isWholeNumber (outputRateHz))
    {
        const auto wholeInputRate = (int) inputRateHz;
        const auto wholeOutputRate = (int) outputRateHz;
        const auto divisor = std::gcd (wholeInputRate, wholeOutputRate);

        if (wholeOutputRate / divisor <= maxPhases)
        {
            inputStep = wholeInputRate / divisor;
            numPhases = wholeOutputRate / divisor;
            exactRatio = true;

            weightsByOutput.resize ((size_t) (numPhases * numPoints));
            inputsToNextOutput.resize ((size_t) numPhases);
            outputOfPhase.resize ((size_t) numPhases);

            for (int output = 0; output < numPhases; ++output)
            {
                const auto phase = (int) ((juce::int64) output * inputStep % numPhases);

                for (int k = 0; k < numPoints; ++k)
                    weightsByOutput[(size_t) (output * numPoints + k)] = lagrangeWeight (k, (float) ((double) phase / (double) numPhases));

                inputsToNextOutput[(size_t) output] = (phase + inputStep) / numPhases;
                outputOfPhase[(size_t) phase] = output;
            }

            // A run ends at an output after which new input is read; the period ends with one.
            runLength.assign ((size_t) numPhases, 1);

            for (int output = numPhases - 2; output >= 0; --output)
                if (inputsToNextOutput[(size_t) output] == 0)
                    runLength[(size_t) output] = runLength[(size_t) output + 1] + 1;

            // A sweep works out maxRunLength outputs at once, which only pays when most runs are long.
            sweepsRuns = numPhases >= 4 * inputStep && runLength.front() <= maxRunLength;
            weightsRowLength = sweepsRuns ? numPhases + maxRunLength : 0;
            weightsByPoint.assign ((size_t) (numPoints * weightsRowLength), 0.0f);

            for (int k = 0; k < numPoints; ++k)
                for (int output = 0; output < weightsRowLength; ++output)
                    weightsByPoint[(size_t) (k * weightsRowLength + output)] = weightsByOutput[(size_t) ((output % numPhases) * numPoints + k)];
        }
    }

    reset();
}

void LagrangeResampler::reset() noexcept
{
    std::fill (std::begin (history), std::end (history), 0.0f);
    position = numPhases;
    subSamplePosition = 1.0;
}

int LagrangeResampler::getMaxOutputsFrom (int numInputSamples) const noexcept
{
    return (int) std::ceil ((double) numInputSamples / speedRatio) + 2;
}

void LagrangeResampler::keepLastInputs (const float* input, int numInputSamples) noexcept
{
    if (numInputSamples >= numPoints)
    {
        std::copy_n (input + numInputSamples - numPoints, numPoints, history);
        return;
    }

    std::copy (history + numInputSamples, history + numPoints, history);
    std::copy_n (input, numInputSamples, history + numPoints - numInputSamples);
}

int LagrangeResampler::processAnyRatio (const float* input, int numInputSamples, float* output) noexcept
{
    float start[2 * numPoints];
    std::copy_n (history, numPoints, start);
    std::copy_n (input, juce::jmin (numInputSamples, numPoints), start + numPoints);

    auto pos = subSamplePosition;
    int used = 0, written = 0;

    for (;;)
    {
        while (pos >= 1.0)
        {
            if (used == numInputSamples)
            {
                subSamplePosition = pos;
                keepLastInputs (input, numInputSamples);
                return written;
            }

            ++used;
            pos -= 1.0;
        }

        const auto* window = used >= numPoints ? input + (used - numPoints) : start + used;
        auto sum = 0.0f;

        for (int k = 0; k < numPoints; ++k)
            sum += window[k] * lagrangeWeight (k, (float) pos);

        output[written++] = sum;
        pos += speedRatio;
    }
}

int LagrangeResampler::process (const float* input, int numInputSamples, float* outputSamples) noexcept
{
    if (numInputSamples <= 0)
        return 0;

    if (! exactRatio)
        return processAnyRatio (input, numInputSamples, outputSamples);

    if (inputStep == 1 && numPhases == 1 && numInputSamples >= numPoints)
    {
        // A two-sample delay: the two samples held, then a copy.
        outputSamples[0] = history[3];
        outputSamples[1] = history[4];
        std::copy_n (input, numInputSamples - 2, outputSamples + 2);
        keepLastInputs (input, numInputSamples);
        return numInputSamples;
    }

    // Output i takes floor ((position + i * inputStep) / numPhases) inputs in all, so this call
    // completes every output up to the one that would need input number numInputSamples + 1.
    const auto reach = (juce::int64) (numInputSamples + 1) * numPhases - position - 1;

    if (reach < 0)
    {
        position -= numInputSamples * numPhases;
        keepLastInputs (input, numInputSamples);
        return 0;
    }

    const auto numOutputs = (int) (reach / inputStep + 1);

    float start[2 * numPoints];
    std::copy_n (history, numPoints, start);
    std::copy_n (input, juce::jmin (numInputSamples, numPoints), start + numPoints);

    const auto* weights = weightsByOutput.data();
    const auto* inputsTaken = inputsToNextOutput.data();
    auto used = position / numPhases;
    auto output = outputOfPhase[(size_t) (position % numPhases)];
    int i = 0;

    // The stream is the history followed by the input; an output reads the five samples that end
    // with the newest one taken, the first few still reaching into the history.
    const auto windowAt = [&] (int numTaken) { return numTaken >= numPoints ? input + (numTaken - numPoints) : start + numTaken; };

    // Paired sums keep the dependency chain short; the rounding differs from a running sum only
    // in the last bit.
    const auto produceOne = [&] {
        const auto* window = windowAt (used);
        const auto* w = weights + output * numPoints;
        outputSamples[i++] = (window[0] * w[0] + window[1] * w[1]) + (window[2] * w[2] + window[3] * w[3]) + window[4] * w[4];
        used += inputsTaken[output];
        output = output + 1 < numPhases ? output + 1 : 0;
    };

    if (sweepsRuns)
    {
        while (i < numOutputs)
        {
            const auto* window = windowAt (used);
            const auto x0 = window[0], x1 = window[1], x2 = window[2], x3 = window[3], x4 = window[4];
            const auto* w0 = weightsByPoint.data() + output;
            const auto* w1 = w0 + weightsRowLength;
            const auto* w2 = w1 + weightsRowLength;
            const auto* w3 = w2 + weightsRowLength;
            const auto* w4 = w3 + weightsRowLength;
            const auto length = juce::jmin (runLength[(size_t) output], numOutputs - i);

            // The sweep covers maxRunLength outputs, worked out apart from the output so that the
            // compiler can keep it in vector registers; the outputs past the run are overwritten
            // by the next run, and near the end only the run is copied.
            float run[maxRunLength];

            for (int j = 0; j < maxRunLength; ++j)
                run[j] = (x0 * w0[j] + x1 * w1[j]) + (x2 * w2[j] + x3 * w3[j]) + x4 * w4[j];

            if (numOutputs - i >= maxRunLength)
                std::copy_n (run, maxRunLength, outputSamples + i);
            else
                for (int j = 0; j < length; ++j)
                    outputSamples[i + j] = run[j];

            const auto last = output + length - 1;
            used += inputsTaken[last];
            i += length;
            output = last + 1 < numPhases ? last + 1 : 0;
        }
    }

    while (i < numOutputs)
        produceOne();

    position = (int) ((juce::int64) position + (juce::int64) numOutputs * inputStep - (juce::int64) numInputSamples * numPhases);
    keepLastInputs (input, numInputSamples);
    return numOutputs;
}
