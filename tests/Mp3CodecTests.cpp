#include "codecs/Mp3Codec.h"

#include "TestHelpers.h"

#include <lame/lame.h>
#include <mpg123.h>

#include <dlfcn.h>

#include <atomic>
#include <deque>
#include <cstdarg>
#include <thread>
#include <vector>

// Counts how often the decoder library's global set-up runs, then hands over to the real one.
static std::atomic<int> mpg123InitCalls { 0 };

extern "C" int mpg123_init (void)
{
    mpg123InitCalls.fetch_add (1);
    using Init = int (*)();
    static const auto realInit = reinterpret_cast<Init> (dlsym (RTLD_NEXT, "mpg123_init"));
    return realInit != nullptr ? realInit() : MPG123_ERR;
}

namespace
{
using namespace testhelpers;

struct Mp3Settings
{
    int bitrateKbps;
    float lowpassHz;
    float athOffsetDb;
};

void apply (Mp3Codec& mp3, const Mp3Settings& settings)
{
    mp3.bitrateKbps = settings.bitrateKbps;
    mp3.lowpassHz = settings.lowpassHz;
    mp3.athOffsetDb = settings.athOffsetDb;
}

void silentReport (const char*, va_list) {}

/** LAME at constant bitrate feeding an mpg123 feed decoder forced to the host rate, driven directly. */
class PlainMp3Stream
{
public:
    PlainMp3Stream (int numChannelsToUse, double sampleRateToUse, const Mp3Settings& settings)
        : numChannels (numChannelsToUse), sampleRate (sampleRateToUse), decoded ((size_t) numChannelsToUse)
    {
        startEncoder (settings);

        int error = MPG123_OK;
        decoder = mpg123_new (nullptr, &error);
        EXPECT_NE (decoder, nullptr);
        EXPECT_EQ (mpg123_param2 (decoder, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0), MPG123_OK);
        EXPECT_EQ (mpg123_param2 (decoder, MPG123_FORCE_RATE, (long) sampleRate, 0.0), MPG123_OK);
        EXPECT_EQ (mpg123_format_none (decoder), MPG123_OK);
        EXPECT_EQ (mpg123_format (decoder, (long) sampleRate, numChannels == 1 ? MPG123_MONO : MPG123_STEREO, MPG123_ENC_FLOAT_32), MPG123_OK);
        EXPECT_EQ (mpg123_open_feed (decoder), MPG123_OK);
    }

    ~PlainMp3Stream()
    {
        lame_close (encoder);
        mpg123_close (decoder);
        mpg123_delete (decoder);
    }

    /** A new encoder with new settings; the decoder goes on with its bytes. */
    void startEncoder (const Mp3Settings& settings)
    {
        if (encoder != nullptr)
            lame_close (encoder);

        encoder = lame_init();
        lame_set_errorf (encoder, silentReport);
        lame_set_debugf (encoder, silentReport);
        lame_set_msgf (encoder, silentReport);
        lame_set_in_samplerate (encoder, (int) sampleRate);
        lame_set_num_channels (encoder, numChannels);
        lame_set_mode (encoder, numChannels == 1 ? MONO : JOINT_STEREO);
        lame_set_VBR (encoder, vbr_off);
        lame_set_brate (encoder, settings.bitrateKbps);
        lame_set_lowpassfreq (encoder, (int) settings.lowpassHz);
        lame_set_ATHlower (encoder, settings.athOffsetDb);
        lame_set_write_id3tag_automatic (encoder, 0);
        lame_set_bWriteVbrTag (encoder, 0);
        EXPECT_GE (lame_init_params (encoder), 0);
    }

    /**
        Encodes input samples [start, start + numSamples) and decodes the bytes that come out until
        the decoder stops answering OK: it wants more input, or announces the stream's format.
    */
    void code (const juce::AudioBuffer<float>& input, int start, int numSamples)
    {
        std::vector<unsigned char> bytes ((size_t) (numSamples * 5 / 4 + 7200));
        const auto* left = input.getReadPointer (0, start);
        const auto* right = input.getReadPointer (numChannels - 1, start);
        const auto numBytes = lame_encode_buffer_ieee_float (encoder, left, right, numSamples, bytes.data(), (int) bytes.size());
        ASSERT_GE (numBytes, 0);

        if (numBytes == 0)
            return;

        std::vector<float> interleaved ((size_t) (numChannels * 8192));
        const unsigned char* feed = bytes.data();
        auto feedSize = (size_t) numBytes;

        for (;;)
        {
            size_t doneBytes = 0;
            const auto result = mpg123_decode (decoder, feed, feedSize, interleaved.data(), interleaved.size() * sizeof (float), &doneBytes);
            feed = nullptr;
            feedSize = 0;

            const auto frames = doneBytes / sizeof (float) / (size_t) numChannels;
            for (int ch = 0; ch < numChannels; ++ch)
                for (size_t i = 0; i < frames; ++i)
                    decoded[(size_t) ch].push_back (interleaved[i * (size_t) numChannels + (size_t) ch]);

            if (result != MPG123_OK)
            {
                ASSERT_TRUE (result == MPG123_NEED_MORE || result == MPG123_NEW_FORMAT) << mpg123_plain_strerror (result);
                return;
            }
        }
    }

    const int numChannels;
    const double sampleRate;
    /** Everything decoded so far, per channel. */
    std::vector<std::vector<float>> decoded;

private:
    lame_global_flags* encoder = nullptr;
    mpg123_handle* decoder = nullptr;
};

/**
    The output side of a host-rate adapter: a queue primed with the latency's worth of zeros, fed
    whatever the decoder delivered during a block, read one block at a time and padded with zeros
    whenever it runs short.
*/
class OutputQueueModel
{
public:
    OutputQueueModel (int numChannels, int latency)
        : queues ((size_t) numChannels, std::deque<float> ((size_t) latency, 0.0f))
    {
    }

    void add (int channel, const std::vector<float>& samples, size_t from)
    {
        auto& queue = queues[(size_t) channel];
        queue.insert (queue.end(), samples.begin() + (std::ptrdiff_t) from, samples.end());
    }

    void readBlock (juce::AudioBuffer<float>& destination, int start, int numSamples)
    {
        for (int ch = 0; ch < (int) queues.size(); ++ch)
        {
            auto& queue = queues[(size_t) ch];
            for (int i = 0; i < numSamples; ++i)
            {
                destination.setSample (ch, start + i, queue.empty() ? 0.0f : queue.front());
                if (! queue.empty())
                    queue.pop_front();
            }
        }
    }

private:
    std::vector<std::deque<float>> queues;
};

struct RoundTripCase
{
    const char* name;
    double sampleRate;
    int numChannels;
    int blockSize;
    int largestBlock;
    int expectedLatency;
    /** Index of the first block processed with the second settings; -1 for none. */
    int changeAtBlock;
};

void PrintTo (const RoundTripCase& c, std::ostream* os)
{
    *os << c.name;
}

class Mp3RoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P (Mp3RoundTrip, MatchesPlainLameIntoMpg123BehindTheLatency)
{
    const auto& c = GetParam();
    // Values the adapter's steps leave exactly as they are.
    const Mp3Settings first { 96, 11000.0f, 0.0f };
    const Mp3Settings second { 192, 16000.0f, -6.0f };

    auto signal = makeMusicLike (c.numChannels, (int) (2.5 * c.sampleRate), c.sampleRate);
    const auto input = signal;

    Mp3Codec mp3;
    apply (mp3, first);
    mp3.prepare (c.sampleRate, c.numChannels, c.largestBlock);
    ASSERT_EQ (mp3.getLatencySamples(), c.expectedLatency);

    // LAME and mpg123 together hold back more than the latency's worth (about 2700 samples at
    // 48 kHz with these settings), and a new encoder starts from nothing: the queue runs short
    // after the start and after the change, and the model pads exactly where the adapter must.
    PlainMp3Stream plain { c.numChannels, c.sampleRate, first };
    OutputQueueModel queue { c.numChannels, c.expectedLatency };
    juce::AudioBuffer<float> expected (c.numChannels, input.getNumSamples());
    int blockIndex = 0;

    processInBlocks (signal, c.blockSize, [&] (auto& block) {
        const auto start = blockIndex * c.blockSize;
        if (blockIndex++ == c.changeAtBlock)
        {
            apply (mp3, second);
            plain.startEncoder (second);
        }

        const auto decodedBefore = plain.decoded[0].size();
        plain.code (input, start, block.getNumSamples());
        for (int ch = 0; ch < c.numChannels; ++ch)
            queue.add (ch, plain.decoded[(size_t) ch], decodedBefore);
        queue.readBlock (expected, start, block.getNumSamples());

        mp3.process (block);
    });

    ASSERT_GT (rms (expected.getReadPointer (0, input.getNumSamples() / 2), (int) c.sampleRate), 0.05);
    // Across a new encoder the queued output plays on: no emptying, no new priming.
    if (c.changeAtBlock >= 0)
    {
        ASSERT_GT (rms (expected.getReadPointer (0, c.changeAtBlock * c.blockSize), c.blockSize), 0.05);
    }
    expectSameSamples (signal, expected, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, Mp3RoundTrip,
                          ::testing::Values (RoundTripCase { "stereoAt48kIn512", 48000.0, 2, 512, 512, 2416, -1 },
                                             RoundTripCase { "stereoAt44k1In441WithNewSettings", 44100.0, 2, 441, 441, 2221, 120 },
                                             RoundTripCase { "monoAt48kIn441WithNewSettings", 48000.0, 1, 441, 441, 2416, 150 },
                                             RoundTripCase { "blocksOf32", 44100.0, 2, 32, 32, 2221, -1 },
                                             RoundTripCase { "blocksLongerThanPrepared", 48000.0, 2, 3000, 512, 2416, -1 }),
                          [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (Mp3Codec, SettingsAreUsedInTheirStepsAndRanges)
{
    struct Case
    {
        const char* description;
        Mp3Settings given, actsAs, differsFrom;
    };

    const Case cases[] = {
        { "lowpass 1000 Hz", { 96, 1000.0f, 0.0f }, { 96, 2000.0f, 0.0f }, { 96, 2250.0f, 0.0f } },
        { "lowpass 11130 Hz", { 96, 11130.0f, 0.0f }, { 96, 11250.0f, 0.0f }, { 96, 11000.0f, 0.0f } },
        { "ATH offset -2.5 dB", { 96, 11000.0f, -2.5f }, { 96, 11000.0f, -3.0f }, { 96, 11000.0f, -2.0f } },
        { "ATH offset 40 dB", { 96, 11000.0f, 40.0f }, { 96, 11000.0f, 20.0f }, { 96, 11000.0f, 19.0f } },
        { "bitrate 8 kbit/s", { 8, 11000.0f, 0.0f }, { 32, 11000.0f, 0.0f }, { 40, 11000.0f, 0.0f } },
    };

    // Quiet enough that the threshold of hearing decides what is coded.
    auto input = makeMusicLike (2, 48000, 48000.0);
    input.applyGain (0.003f);

    auto render = [&] (const Mp3Settings& settings) {
        Mp3Codec mp3;
        apply (mp3, settings);
        mp3.prepare (48000.0, 2, 512);
        auto output = input;
        processInBlocks (output, 512, [&] (auto& block) { mp3.process (block); });
        return output;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);
        const auto given = render (c.given);
        const auto neighbour = render (c.differsFrom);
        ASSERT_GT (rms (given.getReadPointer (0, 24000), 24000), 0.0002);
        expectSameSamples (given, render (c.actsAs), 0.0f);

        auto differences = 0;
        for (int i = 0; i < given.getNumSamples(); ++i)
            differences += given.getSample (0, i) != neighbour.getSample (0, i) ? 1 : 0;
        EXPECT_GT (differences, 1000);
    }
}

TEST (Mp3Codec, InstancesPreparedTogetherOnManyThreadsInitialiseTheDecoderLibraryOnce)
{
    constexpr int numThreads = 8;
    std::atomic<int> notYetStarted { numThreads };
    std::vector<double> outputLevels (numThreads, 0.0);
    std::vector<std::thread> threads;

    for (int t = 0; t < numThreads; ++t)
    {
        threads.emplace_back ([&, t] {
            const auto sampleRate = t % 2 == 0 ? 48000.0 : 44100.0;
            Mp3Codec mp3;
            notYetStarted.fetch_sub (1);
            while (notYetStarted.load() > 0)
                std::this_thread::yield();

            mp3.prepare (sampleRate, 2, 512);
            auto signal = makeSine (2, (int) sampleRate / 2, 440.0, sampleRate, 0.5f);
            processInBlocks (signal, 512, [&] (auto& block) { mp3.process (block); });
            outputLevels[(size_t) t] = rms (signal.getReadPointer (0, signal.getNumSamples() / 2), signal.getNumSamples() / 2);
        });
    }

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (mpg123InitCalls.load(), 1);
    for (int t = 0; t < numThreads; ++t)
        EXPECT_GT (outputLevels[(size_t) t], 0.2) << "instance " << t;
}
} // namespace
