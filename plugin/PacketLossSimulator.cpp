/*
 * Decides which packets a simulated network loses and, for codecs without their own concealment,
 * hides each lost packet by replaying the last one kept. prepare sizes a one-packet store and
 * resets the packet clock. process walks each block packet by packet and takes one decision at
 * every packet start through shouldDropPacket, which frame codecs may also call directly. Both
 * paths share the seeded random stream, the drop flag and the sync-slot memory.
 */
#include "PacketLossSimulator.h"

#include <cmath>

void PacketLossSimulator::prepare (double sampleRate, int numChannelsToUse)
{
    numChannels = juce::jlimit (1, 2, numChannelsToUse);
    // Packets are 20 ms, rounded, and never shorter than 32 samples: 48 kHz gives 960 samples,
    // while 1000 Hz would give 20 and is raised to 32.
    packetLengthSamples = juce::jmax ((int) std::round (0.02 * sampleRate), 32);
    lastGoodPacket.setSize (numChannels, packetLengthSamples);
    // A clear store means a loss before any packet got through replays silence.
    lastGoodPacket.clear();
    positionInPacket = 0;
    concealing = false;
    consecutiveLostPackets = 0;
}

void PacketLossSimulator::reset()
{
    // Keeps the stored packet and the sync-slot memory; only the packet clock and the run of
    // losses start over, so the next block opens a new packet.
    positionInPacket = 0;
    concealing = false;
    consecutiveLostPackets = 0;
}

bool PacketLossSimulator::drawLost()
{
    // nextFloat lies in [0, 1), so density 0 never drops and density 1 always drops.
    return rng.nextFloat() < settings.density;
}

bool PacketLossSimulator::shouldDropPacket()
{
    // Disabled, no number is drawn, so the random stream does not advance.
    if (! settings.enabled)
    {
        packetDropped = false;
        return false;
    }

    bool dropped;

    if (settings.syncEnabled)
    {
        const auto rateIndex = juce::jlimit (0, 6, settings.syncRateIndex);
        // At 1/8 (index 3, 0.5 quarter notes), ppq 3.7 gives slot floor(7.4) = 7; every call until
        // ppq reaches 4.0 reuses slot 7's decision, and 4.0 opens slot 8 with a fresh draw.
        const auto slotPosition = std::floor (ppqPosition / noteValuesInBeats[rateIndex]);
        // NaN or infinite positions fall into slot 0, and the clamp keeps the cast to int64_t in
        // range.
        const auto slot = std::isfinite (slotPosition) ? (int64_t) juce::jlimit (-9.0e18, 9.0e18, slotPosition) : 0;

        // Only the most recent slot is remembered, so jumping back to an earlier slot draws anew.
        if (slot == currentSyncSlot)
        {
            dropped = currentSlotDropped;
        }
        else
        {
            currentSyncSlot = slot;
            dropped = drawLost();
            currentSlotDropped = dropped;
        }
    }
    else
    {
        dropped = drawLost();
    }

    packetDropped = dropped;
    return dropped;
}

void PacketLossSimulator::process (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    // Before the first prepare there is no stored packet, so no channel is touched.
    const auto channelsToUse = lastGoodPacket.getNumSamples() >= packetLengthSamples
                                   ? juce::jmin (buffer.getNumChannels(), numChannels, lastGoodPacket.getNumChannels())
                                   : 0;

    int j = 0;
    while (j < numSamples)
    {
        if (positionInPacket == 0)
        {
            if (! settings.enabled)
            {
                packetDropped = false;
                concealing = false;
                consecutiveLostPackets = 0;
            }
            else
            {
                concealing = shouldDropPacket();
                // A kept packet ends the run, so the next loss starts again at full level.
                consecutiveLostPackets = concealing ? consecutiveLostPackets + 1 : 0;
            }
        }

        // Work through the rest of the current packet, or of the block, in one go.
        const auto segment = juce::jmin (numSamples - j, packetLengthSamples - positionInPacket);

        if (concealing)
        {
            // The gain is 0.55 to the power (run − 1): the first lost packet replays at full
            // level, the second at 0.55 and the third at about 0.30.
            const auto gain = (float) std::pow ((double) concealmentDecayPerPacket, consecutiveLostPackets - 1);
            for (int ch = 0; ch < channelsToUse; ++ch)
                juce::FloatVectorOperations::copyWithMultiply (buffer.getWritePointer (ch, j),
                                                               lastGoodPacket.getReadPointer (ch, positionInPacket),
                                                               gain, segment);
        }
        else
        {
            // Lost packets never overwrite the store, so every packet in a run of losses replays
            // the same last kept one.
            for (int ch = 0; ch < channelsToUse; ++ch)
                lastGoodPacket.copyFrom (ch, positionInPacket, buffer, ch, j, segment);
        }

        j += segment;
        // The modulo returns to 0 exactly at a packet end, which triggers the next decision, so
        // packets run across block boundaries: with 960-sample packets and 512-sample blocks, the
        // second block's first segment is 448 samples long and finishes the packet.
        positionInPacket = (positionInPacket + segment) % packetLengthSamples;
    }
}
