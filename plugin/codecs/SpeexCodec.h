#pragma once

#include "ResamplingFrameCodec.h"
#include "SpeexCore.h"

#include <array>

struct ParameterSpec;

/**
    Speex round trip at the mode's own rate (8, 16 or 32 kHz) whatever the host rate: every
    channel is its own mono stream with its own encoder, decoder and bit buffer. Lost frames,
    decided once per frame for all channels by the engine's packet-loss simulator, are still
    encoded but decoded without bits, so the decoder conceals them.

    Quality and complexity go to the encoders on every block; the mode is the stage's own. All
    three modes report the same latency, the longest of them, so a change of mode never moves the
    signal against the host's compensation.
*/
class SpeexCodec : public ResamplingFrameCodec
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        modeSetting,
        qualitySetting,
        complexitySetting
    };

    /** Longest frame of any mode (ultra-wideband), in codec-rate samples. */
    static constexpr int maxFrameSize = 640;
    /** Lowest codec rate (narrowband); with maxFrameSize it bounds the host samples per frame. */
    static constexpr double lowestCodecRate = 8000.0;

    /** The settings as the codec uses them. */
    struct Settings
    {
        /** 0 narrowband (8 kHz), 1 wideband (16 kHz), 2 ultra-wideband (32 kHz). */
        int modeIndex = 0;
        /** 0 to 10; values outside are sent as the nearer limit. */
        int quality = 0;
        /** 0 to 10; values outside are sent as the nearer limit. */
        int complexity = 0;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    bool concealsLostFrames() const override { return true; }
    bool isReady() const override { return cores[0].isOpen(); }
    void setPacketLossSimulator (PacketLossSimulator* simulator) override { packetLoss = simulator; }

private:
    void codeFrame (Frame& frame) override;
    void sendEncoderSettings (const Settings& settings) noexcept;

    std::array<SpeexCore, 2> cores;
    PacketLossSimulator* packetLoss = nullptr;
    int builtModeIndex = 0;
};
