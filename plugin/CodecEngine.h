#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "PacketLossSimulator.h"
#include "codecs/AdpcmCodec.h"
#include "codecs/Codec2Codec.h"
#include "codecs/G711Codec.h"
#include "codecs/Mp3Codec.h"
#include "codecs/OpusCodec.h"
#include "codecs/SpeexCodec.h"
#include "codecs/VorbisCodec.h"

#include <atomic>

/**
    The real-time signal path: dry copy, drive, the selected codec's round trip, packet loss,
    dry path aligned to the codec latency, mix, output gain, difference level and scope feed.
*/
class CodecEngine
{
public:
    static constexpr int visualiserFifoSize = 32768;

    CodecEngine();

    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset();
    void process (juce::AudioBuffer<float>& buffer);

    /** Latency of the selected codec in samples at the host rate. */
    int getLatencySamples() const;

    /** Copies up to maxSamples scope points of each trace, oldest first; returns how many. */
    int readVisualiserSamples (float* dryOut, float* wetOut, int maxSamples);

    OpusCodec opus;
    VorbisCodec vorbis;
    SpeexCodec speex;
    Codec2Codec codec2;
    Mp3Codec mp3;
    G711Codec g711;
    AdpcmCodec adpcm;
    PacketLossSimulator packetLoss;

    std::atomic<bool> packetDropActive { false };
    std::atomic<int> codecIndex { 0 };
    std::atomic<float> driveDb { 0.0f };
    std::atomic<float> mix { 1.0f };
    std::atomic<float> outputGainDb { 0.0f };
    std::atomic<float> differenceLevel { 0.0f };

    int getVisualiserDecimation() const noexcept { return visualiserDecimation; }

private:
    int latencyOfCodec (int index) const;
    void runCodecStage (juce::AudioBuffer<float>& buffer, int index);
    double mixWithAlignedDry (juce::AudioBuffer<float>& buffer, int latencySamples, float wetProportion, float outputGain);
    void feedVisualiser (const juce::AudioBuffer<float>& buffer);

    using DryDelay = juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::None>;

    juce::AudioBuffer<float> dryBuffer;
    DryDelay dryDelay[2] { DryDelay { 0 }, DryDelay { 0 } };
    double sampleRate = 44100.0;
    int visualiserDecimation = 4;
    juce::AbstractFifo visualiserFifo { visualiserFifoSize };
    juce::AudioBuffer<float> visualiserDry { 1, visualiserFifoSize };
    juce::AudioBuffer<float> visualiserWet { 1, visualiserFifoSize };
};
