#include "CodecEngine.h"

#include <array>
#include <cmath>

namespace
{
float decibelsToGain (float decibels) noexcept
{
    return decibels > -100.0f ? std::pow (10.0f, decibels * 0.05f) : 0.0f;
}

/** Non-finite samples would poison codec and filter state for good, so they enter as silence. */
void replaceNonFiniteWithSilence (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);
        for (int i = 0; i < numSamples; ++i)
            if (! std::isfinite (data[i]))
                data[i] = 0.0f;
    }
}
} // namespace

//==============================================================================
void PacketLossSimulator::prepare (double sampleRate, int numChannelsToUse)
{
    numChannels = juce::jlimit (1, 2, numChannelsToUse);
    packetLengthSamples = juce::jmax ((int) std::round (0.02 * sampleRate), 32);
    lastGoodPacket.setSize (numChannels, packetLengthSamples);
    lastGoodPacket.clear();
    positionInPacket = 0;
    concealing = false;
    consecutiveLostPackets = 0;
}

void PacketLossSimulator::reset()
{
    positionInPacket = 0;
    concealing = false;
    consecutiveLostPackets = 0;
}

bool PacketLossSimulator::drawLost()
{
    return rng.nextFloat() < density.load (std::memory_order_relaxed);
}

bool PacketLossSimulator::shouldDropPacket()
{
    if (! enabled.load (std::memory_order_relaxed))
    {
        packetDropped = false;
        return false;
    }

    bool dropped;

    if (syncEnabled.load (std::memory_order_relaxed))
    {
        const auto rateIndex = juce::jlimit (0, 6, syncRateIndex.load (std::memory_order_relaxed));
        const auto slotPosition = std::floor (ppqPosition / noteValuesInBeats[rateIndex]);
        const auto slot = std::isfinite (slotPosition) ? (int64_t) juce::jlimit (-9.0e18, 9.0e18, slotPosition) : 0;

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
            if (! enabled.load (std::memory_order_relaxed))
            {
                packetDropped = false;
                concealing = false;
                consecutiveLostPackets = 0;
            }
            else
            {
                concealing = shouldDropPacket();
                consecutiveLostPackets = concealing ? consecutiveLostPackets + 1 : 0;
            }
        }

        // Work through the rest of the current packet, or of the block, in one go.
        const auto segment = juce::jmin (numSamples - j, packetLengthSamples - positionInPacket);

        if (concealing)
        {
            const auto gain = (float) std::pow ((double) concealmentDecayPerPacket, consecutiveLostPackets - 1);
            for (int ch = 0; ch < channelsToUse; ++ch)
                juce::FloatVectorOperations::copyWithMultiply (buffer.getWritePointer (ch, j),
                                                               lastGoodPacket.getReadPointer (ch, positionInPacket),
                                                               gain, segment);
        }
        else
        {
            for (int ch = 0; ch < channelsToUse; ++ch)
                lastGoodPacket.copyFrom (ch, positionInPacket, buffer, ch, j, segment);
        }

        j += segment;
        positionInPacket = (positionInPacket + segment) % packetLengthSamples;
    }
}

//==============================================================================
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

//==============================================================================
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

//==============================================================================
CodecEngine::CodecEngine()
{
    visualiserDry.clear();
    visualiserWet.clear();
}

void CodecEngine::prepare (double newSampleRate, int maximumBlockSize, int numChannels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, numChannels);
    maximumBlockSize = juce::jmax (1, maximumBlockSize);

    opus.prepare (sampleRate, numChannels);

    packetLoss.prepare (sampleRate, numChannels);
    opus.setPacketLossSimulator (&packetLoss);
    adpcm.reset();

    dryBuffer.setSize (numChannels, maximumBlockSize);

    // Room for the longest codec latency at this rate, with a margin.
    const auto maximumLatency = juce::jmax ((int) std::ceil (0.08 * sampleRate) + 64,
                                            (int) std::ceil (sampleRate / 48000.0 * 2880.0) + 16);
    for (auto& delay : dryDelay)
    {
        delay.prepare ({ sampleRate, (juce::uint32) maximumBlockSize, 1 });
        delay.setMaximumDelayInSamples (maximumLatency + 8);
        delay.reset();
    }

    visualiserDecimation = juce::jmax (juce::roundToInt (sampleRate / 12000.0), 1);
    visualiserFifo.reset();
    differenceLevel.store (0.0f);
}

void CodecEngine::reset()
{
    opus.reset();
    adpcm.reset();
    for (auto& delay : dryDelay)
        delay.reset();
    packetLoss.reset();
    visualiserFifo.reset();
}

int CodecEngine::getLatencySamples() const
{
    return latencyOfCodec (codecIndex.load());
}

int CodecEngine::latencyOfCodec (int index) const
{
    switch (index)
    {
        case 0:
            return opus.getLatencySamples();
        default:
            return 0;
    }
}

void CodecEngine::runCodecStage (juce::AudioBuffer<float>& buffer, int index)
{
    switch (index)
    {
        case 0:
            opus.process (buffer);
            break;
        case 5:
        case 6:
            g711.law = index == 5 ? G711Law::MuLaw : G711Law::ALaw;
            g711.process (buffer);
            break;
        case 7:
            adpcm.process (buffer);
            break;
        default:
            break;
    }
}

void CodecEngine::process (juce::AudioBuffer<float>& buffer)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);

    if (numSamples < 1 || numChannels < 1)
        return;

    const auto index = codecIndex.load();
    const auto driveGain = decibelsToGain (driveDb.load());
    const auto wetProportion = juce::jlimit (0.0f, 1.0f, mix.load());
    const auto outputGain = decibelsToGain (outputGainDb.load());
    const auto inputIsClear = buffer.hasBeenCleared();

    if (! inputIsClear)
        replaceNonFiniteWithSilence (buffer, numChannels, numSamples);

    dryBuffer.setSize (numChannels, numSamples, false, false, true);
    for (int ch = 0; ch < numChannels; ++ch)
    {
        if (inputIsClear)
            dryBuffer.clear (ch, 0, numSamples);
        else
            dryBuffer.copyFrom (ch, 0, buffer, ch, 0, numSamples);
    }

    if (! inputIsClear)
        for (int ch = 0; ch < numChannels; ++ch)
            buffer.applyGain (ch, 0, numSamples, driveGain);

    runCodecStage (buffer, index);

    // Opus and Speex conceal lost frames inside their own decoders.
    if (index != 0 && index != 3)
        packetLoss.process (buffer);

    packetDropActive.store (packetLoss.isPacketDropped());

    const auto differenceSum = mixWithAlignedDry (buffer, latencyOfCodec (index), wetProportion, outputGain);
    feedVisualiser (buffer);

    const auto rms = (float) std::sqrt (differenceSum / (double) juce::jmax (numSamples * numChannels, 1));
    const auto previous = differenceLevel.load();
    differenceLevel.store (juce::jmin (1.0f, juce::jmax (0.0f, 0.2f * (4.0f * rms) + 0.8f * previous)));
}

double CodecEngine::mixWithAlignedDry (juce::AudioBuffer<float>& buffer, int latencySamples, float wetProportion, float outputGain)
{
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = juce::jmin (buffer.getNumChannels(), 2);
    const auto latency = (float) latencySamples;
    const auto dryProportion = 1.0f - wetProportion;
    double differenceSum = 0.0;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& delay = dryDelay[juce::jmin (ch, 1)];
        delay.setDelay (latency);

        const auto* dry = dryBuffer.getReadPointer (ch);
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < numSamples; ++i)
        {
            delay.pushSample (0, dry[i]);
            const auto delayedDry = delay.popSample (0);
            const auto wet = data[i];
            data[i] = outputGain * (wetProportion * wet + dryProportion * delayedDry);
            const auto difference = (double) (wet - delayedDry);
            differenceSum += difference * difference;
        }
    }

    return differenceSum;
}

void CodecEngine::feedVisualiser (const juce::AudioBuffer<float>& buffer)
{
    const auto numPoints = juce::jmax (buffer.getNumSamples() / visualiserDecimation, 1);
    const auto* dry = dryBuffer.getReadPointer (0);
    const auto* wet = buffer.getReadPointer (0);

    const auto scope = visualiserFifo.write (numPoints);
    int point = 0;

    auto writeRange = [&] (int start, int size) {
        auto* dryRing = visualiserDry.getWritePointer (0);
        auto* wetRing = visualiserWet.getWritePointer (0);
        for (int k = 0; k < size; ++k, ++point)
        {
            dryRing[start + k] = dry[point * visualiserDecimation];
            wetRing[start + k] = wet[point * visualiserDecimation];
        }
    };

    writeRange (scope.startIndex1, scope.blockSize1);
    writeRange (scope.startIndex2, scope.blockSize2);
}

int CodecEngine::readVisualiserSamples (float* dryOut, float* wetOut, int maxSamples)
{
    const auto scope = visualiserFifo.read (juce::jmax (0, maxSamples));
    const auto* dryRing = visualiserDry.getReadPointer (0);
    const auto* wetRing = visualiserWet.getReadPointer (0);

    if (scope.blockSize1 > 0)
    {
        std::copy_n (dryRing + scope.startIndex1, scope.blockSize1, dryOut);
        std::copy_n (wetRing + scope.startIndex1, scope.blockSize1, wetOut);
    }
    if (scope.blockSize2 > 0)
    {
        std::copy_n (dryRing + scope.startIndex2, scope.blockSize2, dryOut + scope.blockSize1);
        std::copy_n (wetRing + scope.startIndex2, scope.blockSize2, wetOut + scope.blockSize1);
    }

    return scope.blockSize1 + scope.blockSize2;
}
