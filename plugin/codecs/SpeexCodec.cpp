#include "SpeexCodec.h"

#include "PacketLossSimulator.h"

#include <speex/speex.h>

SpeexCodec::ChannelState::~ChannelState()
{
    destroyCodec();

    if (bitsInitialised)
        speex_bits_destroy (&bits);
}

void SpeexCodec::ChannelState::destroyCodec() noexcept
{
    if (encoder != nullptr)
        speex_encoder_destroy (encoder);
    if (decoder != nullptr)
        speex_decoder_destroy (decoder);

    encoder = nullptr;
    decoder = nullptr;
}

SpeexCodec::~SpeexCodec() = default;

bool SpeexCodec::hasCodec() const noexcept
{
    return ! channels.isEmpty() && channels.getUnchecked (0)->encoder != nullptr && channels.getUnchecked (0)->decoder != nullptr;
}

void SpeexCodec::prepare (double newSampleRate, int newNumChannels)
{
    sampleRate = newSampleRate;
    numChannels = juce::jlimit (1, 2, newNumChannels);

    channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        channels.add (new ChannelState());

    // Sized for the worst mode: the longest frame at the highest host-to-codec ratio.
    const auto longestHostFrame = (int) std::ceil (sampleRate / lowestCodecRate * maxFrameSize);
    hostInput.malloc (longestHostFrame + 64);
    frame.malloc (maxFrameSize);
    decodedScratch.malloc (FrameCodecScheme::queueSize);
    upsampled.malloc (FrameCodecScheme::queueSize);
    silence.free();
    silence.calloc (longestHostFrame + 16);

    needsBitsInit = true;
    forceRebuild = true;
    rebuildCodecIfNeeded();
}

void SpeexCodec::rebuildCodecIfNeeded()
{
    if (needsBitsInit)
    {
        needsBitsInit = false;
        for (auto* state : channels)
        {
            speex_bits_init (&state->bits);
            state->bitsInitialised = true;
        }
    }

    const auto requestedMode = modeIndex.load();

    if (forceRebuild || requestedMode != currentMode)
    {
        forceRebuild = false;
        currentMode = requestedMode;

        const SpeexMode* mode = &speex_nb_mode;
        codecRate = 8000.0;

        if (requestedMode == 2)
        {
            mode = &speex_uwb_mode;
            codecRate = 32000.0;
        }
        else if (requestedMode == 1)
        {
            mode = &speex_wb_mode;
            codecRate = 16000.0;
        }

        for (auto* state : channels)
        {
            state->destroyCodec();
            state->encoder = speex_encoder_init (mode);
            state->decoder = speex_decoder_init (mode);

            int reportedFrameSize = 160;
            if (state->encoder != nullptr)
                speex_encoder_ctl (state->encoder, SPEEX_GET_FRAME_SIZE, &reportedFrameSize);

            // The scratch buffers hold at most the longest frame libspeex has.
            frameSize = juce::jlimit (1, maxFrameSize, reportedFrameSize);
            FrameCodecScheme::resetStream (*state);
        }

        primingSamples = FrameCodecScheme::resamplingPrimingSamples (sampleRate, codecRate, frameSize);
        FrameCodecScheme::primeOutputs (channels, silence.get(), primingSamples);
    }

    // Quality is limited by libspeex itself, but complexity has no upper limit there.
    auto sentQuality = juce::jlimit (0, 10, quality.load());
    auto sentComplexity = juce::jlimit (0, 10, complexity.load());

    for (auto* state : channels)
    {
        if (state->encoder == nullptr)
            continue;

        speex_encoder_ctl (state->encoder, SPEEX_SET_QUALITY, &sentQuality);
        speex_encoder_ctl (state->encoder, SPEEX_SET_COMPLEXITY, &sentComplexity);
    }
}

void SpeexCodec::process (juce::AudioBuffer<float>& buffer)
{
    rebuildCodecIfNeeded();

    if (! hasCodec())
        return;

    const FrameCodecScheme::ResamplingScratch scratch { hostInput.get(), frame.get(), decodedScratch.get(), upsampled.get() };

    FrameCodecScheme::runResamplingPipeline (channels, buffer, scratch, sampleRate, codecRate, frameSize,
                                             [this] (auto& frameToCode) { codeFrame (frameToCode); });
}

void SpeexCodec::codeFrame (FrameCodecScheme::ResamplingFrame<ChannelState>& frameToCode)
{
    const auto samplesPerFrame = frameToCode.getFrameSize();

    // One decision for the whole frame, so the channels of a stereo stream drop together.
    const auto lost = packetLoss != nullptr && packetLoss->shouldDropPacket();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto& state = *channels.getUnchecked (ch);
        auto* samples = frameToCode.downsampleChannel (ch);

        // libspeex's float interface expects the 16-bit range; anything beyond is its own business.
        juce::FloatVectorOperations::multiply (samples, 32768.0f, samplesPerFrame);

        auto decodeResult = -1;

        if (state.encoder != nullptr && state.decoder != nullptr)
        {
            speex_bits_reset (&state.bits);
            speex_encode (state.encoder, samples, &state.bits);

            // A lost frame is still encoded so the encoder runs on; only its bits are thrown away.
            if (lost)
            {
                decodeResult = speex_decode (state.decoder, nullptr, samples);
            }
            else
            {
                speex_bits_rewind (&state.bits);
                decodeResult = speex_decode (state.decoder, &state.bits, samples);
            }
        }

        // A frame that could not be decoded becomes silence of full length, so the stream keeps its timing.
        if (decodeResult != 0)
            std::fill_n (samples, samplesPerFrame, 0.0f);
        else
            juce::FloatVectorOperations::multiply (samples, 1.0f / 32768.0f, samplesPerFrame);

        frameToCode.writeDecoded (ch, samples, samplesPerFrame);
    }
}

void SpeexCodec::reset()
{
    FrameCodecScheme::resetStreams (channels);
    FrameCodecScheme::primeOutputs (channels, silence.get(), primingSamples);
}
