#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <vector>

/**
    Five-point Lagrange resampling of one channel's stream, the interpolation of
    juce::LagrangeInterpolator (a delay of two samples at the output rate, the same first output),
    fed whatever input arrives: every call takes all of it and writes every output sample it
    completes, so the output does not depend on how the input was cut into calls.

    When both rates are whole numbers whose ratio repeats within maxPhases output samples, the
    position is counted exactly and the weights of every phase are worked out once, so an output
    sample costs five multiply-adds; any other ratio works out its weights per sample.
*/
class LagrangeResampler
{
public:
    static constexpr int maxPhases = 8192;

    /** Sets the rates and rewinds the stream; allocates, so call it before the stream runs. */
    void setRates (double inputRateHz, double outputRateHz);

    /** Rewinds to the start of a stream: silent history, the first input read first. */
    void reset() noexcept;

    /** Takes all numInputSamples samples and returns how many output samples it wrote, at most
        getMaxOutputsFrom (numInputSamples). */
    int process (const float* input, int numInputSamples, float* outputSamples) noexcept;

    /** Room the output of process needs for this much input. */
    int getMaxOutputsFrom (int numInputSamples) const noexcept;

    /** Input samples per output sample. */
    double getSpeedRatio() const noexcept { return speedRatio; }

private:
    static constexpr int numPoints = 5;

    int processAnyRatio (const float* input, int numInputSamples, float* output) noexcept;

    /** Keeps the newest five samples of the history followed by this input. */
    void keepLastInputs (const float* input, int numInputSamples) noexcept;

    double speedRatio = 1.0;
    bool exactRatio = true;

    // Exact ratios: the read position is position / numPhases input samples past the point two
    // before the newest input; each output moves it on by inputStep / numPhases. The phases
    // repeat every numPhases outputs, so the tables follow the outputs of one period from phase 0:
    // each output's five weights and how many new inputs the next output reads.
    std::vector<float> weightsByOutput;
    std::vector<int> inputsToNextOutput, outputOfPhase;
    int inputStep = 1, numPhases = 1, position = 1;

    // Raising the rate, each input starts a run of outputs that all read the same five samples;
    // with runs of at most maxRunLength, a run is worked out in one sweep of that many outputs
    // from the weights stored point by point, each point's row running on past the period.
    static constexpr int maxRunLength = 8;
    std::vector<float> weightsByPoint;
    std::vector<int> runLength;
    int weightsRowLength = 0;
    bool sweepsRuns = false;

    // Any other ratio: the same position in input samples.
    double subSamplePosition = 1.0;

    // The last five inputs, oldest first.
    float history[numPoints] {};
};
