/*
 * Times the codec engine and each coder stage on blocks of one shared 48 kHz programme, using
 * Google Benchmark and the project's benchsupport helpers. Each benchmark builds its object, then
 * hands runBlocks a lambda that processes one block in place. The engine runs pick a codec by
 * table index and can switch packet loss on. Scalar plain loops give a naive reference for each
 * coder. A static initialiser pairs benchmarks by name with the runs they are judged against, so
 * those names must match the BENCHMARK registrations at the end.
 */
#include "BenchmarkSupport.h"
#include "CodecEngine.h"
#include "codecs/AdpcmCodec.h"
#include "codecs/G711Codec.h"

namespace
{
constexpr double sampleRate = 48000.0;
/** An index past the codec table: no codec stage at all. */
constexpr int noCodecStage = 1000;

// Built once on first call and then shared by every benchmark here, so making the programme is not
// repeated for each run.
const juce::AudioBuffer<float>& programme()
{
    static const auto buffer = benchsupport::makeProgramme (sampleRate);
    return buffer;
}

void runEngine (benchmark::State& state, int codecIndex, bool packetLossOn)
{
    auto settings = EngineSettings::defaults();
    settings.codecIndex = codecIndex;
    settings.loss.enabled = packetLossOn;
    settings.loss.density = 0.2f;

    CodecEngine engine;
    engine.prepare (sampleRate, benchsupport::blockSize, benchsupport::numChannels, settings);

    std::vector<float> scopeDry (4096), scopeWet (4096);
    benchsupport::runBlocks (state, programme(), sampleRate, [&] (juce::AudioBuffer<float>& block) {
        // Settings are pushed and the scope is read on every block, so their cost is part of each
        // timed block and not only the process call.
        engine.setSettings (settings);
        engine.process (block);
        engine.getMeters().readScope (scopeDry.data(), scopeWet.data(), 4096);
    });
}

// The copy run gives the engine's cost with no codec stage; the first list of comparisons below
// judges the other engine runs and the stages against it.
void BM_EngineCopy (benchmark::State& state) { runEngine (state, noCodecStage, false); }
void BM_EngineMuLaw (benchmark::State& state) { runEngine (state, 5, false); }
void BM_EngineALaw (benchmark::State& state) { runEngine (state, 6, false); }
void BM_EngineAdpcm (benchmark::State& state) { runEngine (state, 7, false); }
void BM_EngineCopyWithPacketLoss (benchmark::State& state) { runEngine (state, noCodecStage, true); }

void BM_MuLawCoder (benchmark::State& state)
{
    G711Codec codec (G711Law::MuLaw);
    benchsupport::runBlocks (state, programme(), sampleRate, [&] (juce::AudioBuffer<float>& b) { codec.process (b); });
}

void BM_ALawCoder (benchmark::State& state)
{
    G711Codec codec (G711Law::ALaw);
    benchsupport::runBlocks (state, programme(), sampleRate, [&] (juce::AudioBuffer<float>& b) { codec.process (b); });
}

void BM_AdpcmCoder (benchmark::State& state)
{
    AdpcmCodec codec;
    benchsupport::runBlocks (state, programme(), sampleRate, [&] (juce::AudioBuffer<float>& b) { codec.process (b); });
}

void BM_PacketLossStage (benchmark::State& state)
{
    PacketLossSimulator loss;
    loss.prepare (sampleRate, benchsupport::numChannels);
    LossSettings lossSettings;
    lossSettings.enabled = true;
    lossSettings.density = 0.2f;
    loss.setSettings (lossSettings);
    benchsupport::runBlocks (state, programme(), sampleRate, [&] (juce::AudioBuffer<float>& b) { loss.process (b); });
}

// Plain scalar loops over the textbook formulas, written without any care for speed:
// the yardstick the coders are measured against.
template <typename Formula>
void runPlainLoop (benchmark::State& state, Formula&& formula)
{
    // Every channel of every block goes through the formula sample by sample, in place; the
    // channel index lets a stateful formula keep one state per channel.
    benchsupport::runBlocks (state, programme(), sampleRate, [&] (juce::AudioBuffer<float>& block) {
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
        {
            auto* data = block.getWritePointer (ch);
            for (int i = 0; i < block.getNumSamples(); ++i)
                data[i] = formula (data[i], ch);
        }
    });
}

void BM_MuLawPlainLoop (benchmark::State& state)
{
    runPlainLoop (state, [] (float x, int) {
        // Magnitude is capped at 4 before companding; for x = 0.5, y = log(128.5) / log(256) is
        // about 0.876, which rounds on a grid of 1/127.5 to 112/127.5, and v expands that back to
        // about 0.508.
        const float a = std::min (std::abs (x), 4.0f);
        const float y = std::log (1.0f + 255.0f * a) / std::log (256.0f);
        const float q = std::round (y * 127.5f) / 127.5f;
        const float v = (std::pow (2.0f, 8.0f * q) - 1.0f) / 255.0f;
        return x < 0.0f ? -v : v;
    });
}

void BM_ALawPlainLoop (benchmark::State& state)
{
    runPlainLoop (state, [] (float x, int) {
        // c = 1 + ln A is the compressed value at full scale, so a = 1 gives y = 1; below 1/A the
        // curve is linear, and the expansion mirrors that split at q = 1/c.
        const float A = 87.6f, c = 1.0f + std::log (A);
        const float a = std::min (std::abs (x), 4.0f);
        const float y = a < 1.0f / A ? A * a / c : (1.0f + std::log (A * a)) / c;
        const float q = std::round (y * 127.5f) / 127.5f;
        const float v = q < 1.0f / c ? q * c / A : std::exp (q * c - 1.0f) / A;
        return x < 0.0f ? -v : v;
    });
}

void BM_AdpcmPlainLoop (benchmark::State& state)
{
    // Separate encode and decode steps, as a straightforward codec would run them.
    struct Channel
    {
        int encoderPredictor = 0, encoderIndex = 0, decoderPredictor = 0, decoderIndex = 0;
    };
    // One encoder and one decoder state per channel, indexed by the channel number that
    // runPlainLoop passes in.
    Channel channels[2];

    runPlainLoop (state, [&] (float x, int ch) {
        auto& c = channels[ch];
        // Scales to the 16-bit range and clamps; for example 1.2 gives 39320.4, which is clamped
        // to 32767.
        const int s = (int) std::max (-32768.0f, std::min (32767.0f, x * 32767.0f));

        // The encoder sets a sign bit (8) and three magnitude bits (4, 2, 1) by testing step,
        // step/2 and step/4 in turn, building delta as it goes. For step = 16 and diff = 20, delta
        // starts at 2, bit 4 leaves diff 4 and delta 18, bit 2 fails, and bit 1 passes, so code =
        // 5 and delta = 22.
        int step = AdpcmCodec::stepTable[c.encoderIndex];
        int diff = s - c.encoderPredictor;
        int code = 0;
        if (diff < 0)
        {
            code = 8;
            diff = -diff;
        }
        int delta = step >> 3;
        if (diff >= step)
        {
            code |= 4;
            diff -= step;
            delta += step;
        }
        if (diff >= step >> 1)
        {
            code |= 2;
            diff -= step >> 1;
            delta += step >> 1;
        }
        if (diff >= step >> 2)
        {
            code |= 1;
            delta += step >> 2;
        }
        // The predictor is clamped to 16 bits and the step index to 0..88, so stepTable is only
        // ever read inside that range.
        c.encoderPredictor = std::max (-32768, std::min (32767, (code & 8) ? c.encoderPredictor - delta : c.encoderPredictor + delta));
        c.encoderIndex = std::max (0, std::min (88, c.encoderIndex + AdpcmCodec::indexTable[code]));

        // The decoder rebuilds delta from the code bits alone, using its own predictor and index.
        // For code 5 and step 16 it gets 2 + 16 + 4 = 22, the same as the encoder, so the two
        // states stay in step.
        step = AdpcmCodec::stepTable[c.decoderIndex];
        int decoded = step >> 3;
        if (code & 4)
            decoded += step;
        if (code & 2)
            decoded += step >> 1;
        if (code & 1)
            decoded += step >> 2;
        c.decoderPredictor = std::max (-32768, std::min (32767, (code & 8) ? c.decoderPredictor - decoded : c.decoderPredictor + decoded));
        c.decoderIndex = std::max (0, std::min (88, c.decoderIndex + AdpcmCodec::indexTable[code]));
        return (float) c.decoderPredictor / 32768.0f;
    });
}

// Runs during static initialisation when the program loads; the bool exists only to force this
// lambda to be called.
const bool comparisonsRegistered = [] {
    for (auto name : { "BM_EngineMuLaw", "BM_EngineALaw", "BM_EngineAdpcm", "BM_EngineCopyWithPacketLoss",
                       "BM_PacketLossStage", "BM_MuLawCoder", "BM_ALawCoder", "BM_AdpcmCoder" })
        benchsupport::compareWithBaseline (name, "BM_EngineCopy");

    // Each coder is also set against its plain scalar loop, so the names on both sides must stay
    // registered below.
    benchsupport::compareWithBaseline ("BM_MuLawCoder", "BM_MuLawPlainLoop");
    benchsupport::compareWithBaseline ("BM_ALawCoder", "BM_ALawPlainLoop");
    benchsupport::compareWithBaseline ("BM_AdpcmCoder", "BM_AdpcmPlainLoop");
    return true;
}();
} // namespace

BENCHMARK (BM_EngineCopy);
BENCHMARK (BM_EngineMuLaw);
BENCHMARK (BM_EngineALaw);
BENCHMARK (BM_EngineAdpcm);
BENCHMARK (BM_EngineCopyWithPacketLoss);
BENCHMARK (BM_PacketLossStage);
BENCHMARK (BM_MuLawCoder);
BENCHMARK (BM_MuLawPlainLoop);
BENCHMARK (BM_ALawCoder);
BENCHMARK (BM_ALawPlainLoop);
BENCHMARK (BM_AdpcmCoder);
BENCHMARK (BM_AdpcmPlainLoop);
