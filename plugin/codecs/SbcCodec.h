#pragma once

#include "ResamplingFrameCodec.h"
#include "SbcCore.h"

#include <array>

struct ParameterSpec;

/**
    SBC round trip through libsbc, as an A2DP link codes it: at the host rate if SBC has it (16,
    32, 44.1 or 48 kHz), else at 48 kHz, resampled. A stereo input codes as one stream in the
    chosen channel mode; in mono mode its two channels are mixed into one and the mono result
    goes to both. A mono input always codes as mono.

    The bitpool goes to the encoder on every block, as A2DP sources adapt it on the fly, clamped
    to what the decoder accepts in the stream's mode. Subbands, blocks, allocation and channel
    mode are the stage's own. Every setting reports the latency of the longest frame. Lost
    packets are left to the engine's sample-level loss.
*/
class SbcCodec : public ResamplingFrameCodec
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        bitpoolSetting,
        subbandsSetting,
        blocksSetting,
        allocationSetting,
        channelModeSetting
    };

    static constexpr int subbandValues[] = { 4, 8 };
    static constexpr int blockValues[] = { 4, 8, 12, 16 };
    /** The rates SBC codes at; any other host rate is coded at the last. */
    static constexpr int sbcRates[] = { 16000, 32000, 44100, 48000 };
    /** The longest frame: 8 subbands of 16 blocks. */
    static constexpr int maxFrameSize = 128;

    /** The settings as the codec uses them. */
    struct Settings
    {
        /** The bitpool as set, clamped to the stream's limit when it reaches the encoder, and
            the geometry and modes the stage is built with. */
        SbcCore::Settings stream;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    /** The rate the codec runs at for a host rate. */
    static int codecRateFor (double hostRate) noexcept;

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    bool isReady() const override { return core.isOpen(); }

private:
    void codeFrame (Frame& frame) override;
    int clampedBitpool (int bitpool) const noexcept;

    SbcCore core;
    SbcCore::Settings built;
    /** Channels of the coded stream: 1 for mono input or mono mode. */
    int streamChannels = 2;
    /** The first channel's frame, kept while the pipeline downsamples the second into its scratch. */
    juce::HeapBlock<float> firstChannel;
    std::array<juce::HeapBlock<float>, 2> channelOutput;
};
