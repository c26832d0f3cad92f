#pragma once

#include "Lc3Core.h"
#include "ResamplingFrameCodec.h"

#include <array>

class PacketLossSimulator;
struct ParameterSpec;

/**
    LC3 round trip through liblc3, every channel its own encoder and decoder: at the host rate
    if LC3 has it (8, 16, 24, 32 or 48 kHz), else at 48 kHz, resampled. Lost frames, decided
    once per frame for all channels by the engine's packet-loss simulator, are still encoded but
    concealed by the decoders.

    The bitrate goes to the encoders on every block, since every LC3 frame may have a size of
    its own. The frame duration is the stage's own; both durations report the longer latency.
*/
class Lc3Codec : public ResamplingFrameCodec
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        frameDurationSetting,
        bitrateSetting
    };

    static constexpr int frameDurationUsValues[] = { 7500, 10000 };
    /** The rates LC3 codes at; any other host rate is coded at the last. */
    static constexpr int lc3Rates[] = { 8000, 16000, 24000, 32000, 48000 };
    static constexpr int minBitrateKbps = 16;
    static constexpr int maxBitrateKbps = 320;
    /** The longest frame: 10 ms at 48 kHz. */
    static constexpr int maxFrameSize = 480;

    /** The settings as the codec uses them. */
    struct Settings
    {
        int frameDurationUs = 10000;
        /** 16 to 320, for each channel. */
        int bitrateKbps = 96;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    /** The rate the codec runs at for a host rate. */
    static int codecRateFor (double hostRate) noexcept;

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    bool concealsLostFrames() const override { return true; }
    bool isReady() const override { return core.isOpen(); }
    void setPacketLossSimulator (PacketLossSimulator* simulator) override { packetLoss = simulator; }

private:
    void codeFrame (Frame& frame) override;

    Lc3Core core;
    PacketLossSimulator* packetLoss = nullptr;
    int builtFrameDurationUs = 10000;
    std::array<juce::HeapBlock<float>, 2> channelInput, channelOutput;
};
