#pragma once

#include "EngineSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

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

    /** Whether, how often and in step with what packets are lost from the next decision on. */
    void setSettings (const LossSettings& newSettings) noexcept { settings = newSettings; }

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

private:
    bool drawLost();

    // Every instance starts from the same seed and never reseeds, so a loss pattern
    // replays exactly for the same input and settings.
    juce::Random rng { 0xC0DEC0DE };
    LossSettings settings;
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
