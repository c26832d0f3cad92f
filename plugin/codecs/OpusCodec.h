#pragma once

#include "OpusCore.h"
#include "ResamplingFrameCodec.h"

struct ParameterSpec;

/**
    Opus round trip at 48 kHz whatever the host rate: one encoder and one decoder carry all
    channels as a single mono or stereo stream. Lost frames, decided once per frame by the
    engine's packet-loss simulator, are concealed by the decoder itself.

    Bitrate, complexity and bandwidth go to the encoder on every block. The frame size is the
    stage's own, and the latency is the user's choice with it: a new frame size needs a new stage.
*/
class OpusCodec : public ResamplingFrameCodec
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        bitrateSetting,
        complexitySetting,
        frameSizeSetting,
        bandwidthSetting
    };

    static constexpr int maxFrameSizeAt48k = 2880;
    /** Frame lengths at 48 kHz for the frame-size choices. */
    static constexpr int frameSizeSamplesAt48k[] = { 120, 240, 480, 960, 1920, 2880 };
    /** OPUS_AUTO, then OPUS_BANDWIDTH_NARROWBAND to OPUS_BANDWIDTH_FULLBAND, for the bandwidth choices. */
    static constexpr int bandwidthValues[] = { -1000, 1101, 1102, 1103, 1104, 1105 };

    /** The settings as the codec uses them. */
    struct Settings
    {
        int bitrate = 0;
        int complexity = 0;
        /** 120, 240, 480, 960, 1920 or 2880. */
        int frameSizeAt48k = 960;
        /** OPUS_AUTO or OPUS_BANDWIDTH_NARROWBAND to OPUS_BANDWIDTH_FULLBAND. */
        int bandwidth = -1000;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    bool concealsLostFrames() const override { return true; }
    bool isReady() const override { return core.isOpen(); }
    void setPacketLossSimulator (PacketLossSimulator* simulator) override { packetLoss = simulator; }

private:
    void codeFrame (Frame& frame) override;
    void sendEncoderSettings (const Settings& settings) noexcept;

    OpusCore core;
    PacketLossSimulator* packetLoss = nullptr;
    int builtFrameSize = 960;
    juce::HeapBlock<float> interleavedInput, interleavedOutput;
};
