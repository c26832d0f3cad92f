#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include "OpusCodec.h"

#include <atomic>
#include <cstdint>
#include <limits>

/**
    Simulates a network that loses packets.

    Frame codecs whose decoder can conceal a loss ask `shouldDropPacket()` once per frame.
    For every other codec, `process()` cuts the decoded signal into 20 ms packets and replaces
    each lost packet by the last one that got through, quieter with every further packet lost
    in a row. Decisions are either free-running random draws or one draw per note-length slot
    of the host's musical position.
*/
class PacketLossSimulator
{
public:
    /** Note lengths in quarter notes for the sync-rate choices 1/1 to 1/64. */
    static constexpr double noteValuesInBeats[] = { 4.0, 2.0, 1.0, 0.5, 0.25, 0.125, 0.0625 };

    /** Gain applied to the stored packet for each further packet lost in a row. */
    static constexpr float concealmentDecayPerPacket = 0.55f;

    void prepare (double sampleRate, int numChannels);
    void reset();

    /** One keep-or-drop decision for one codec frame; true means the frame is lost. */
    bool shouldDropPacket();

    /** Sample-level loss over a block, in place. */
    void process (juce::AudioBuffer<float>& buffer);

    /** Musical position of the current block, in quarter notes. */
    void setPpqPosition (double positionInQuarterNotes) noexcept { ppqPosition = positionInQuarterNotes; }

    double getPpqPosition() const noexcept { return ppqPosition; }

    /** The latest decision taken, by either path. */
    bool isPacketDropped() const noexcept { return packetDropped; }

    int getPacketLengthSamples() const noexcept { return packetLengthSamples; }

    std::atomic<bool> enabled { false };
    std::atomic<float> density { 0.0f };
    std::atomic<bool> syncEnabled { false };
    std::atomic<int> syncRateIndex { 2 };

private:
    bool drawLost();

    // Every instance starts from the same seed and never reseeds, so a loss pattern
    // replays exactly for the same input and settings.
    juce::Random rng { 0xC0DEC0DE };
    bool packetDropped = false;
    double ppqPosition = 0.0;
    int64_t currentSyncSlot = std::numeric_limits<int64_t>::min();
    bool currentSlotDropped = false;
    int numChannels = 2;
    int packetLengthSamples = 1;
    int positionInPacket = 0;
    bool concealing = false;
    int consecutiveLostPackets = 0;
    juce::AudioBuffer<float> lastGoodPacket;
};

enum class G711Law : int32_t
{
    MuLaw = 0,
    ALaw = 1
};

/**
    G.711 round trip: each sample is companded, quantised to the 8-bit grid and expanded again.
    Input magnitudes are clamped at 4.0 rather than 1.0, so driven signals keep some overshoot.
*/
class G711Codec
{
public:
    static float muLawRoundTrip (float x) noexcept;
    static float aLawRoundTrip (float x) noexcept;

    void process (juce::AudioBuffer<float>& buffer) noexcept;

    G711Law law = G711Law::MuLaw;
};

/** IMA ADPCM round trip with one predictor and step index per channel, kept across blocks. */
class AdpcmCodec
{
public:
    struct AdpcmChannelState
    {
        int32_t predictor = 0;
        int32_t stepIndex = 0;
    };

    static const int32_t stepTable[89];
    static const int32_t indexTable[16];

    /** Codes one sample, updates the state and returns what a decoder reconstructs from the code. */
    static float codeSample (float x, AdpcmChannelState& state) noexcept;

    /** As `codeSample`, also handing out the 4-bit code that an encoder would emit. */
    static float codeSample (float x, AdpcmChannelState& state, int& codeOut) noexcept;

    void process (juce::AudioBuffer<float>& buffer) noexcept;
    void reset() noexcept;

    const AdpcmChannelState& getState (int channel) const noexcept { return states[channel]; }

private:
    AdpcmChannelState states[2];
};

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
