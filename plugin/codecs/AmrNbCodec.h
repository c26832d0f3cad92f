#pragma once

#include "AmrNbCore.h"
#include "MonoStreamCodec.h"

struct ParameterSpec;

/**
    AMR-NB round trip at 8 kHz whatever the host rate: every channel is its own mono stream with
    its own opencore-amrnb encoder and decoder, discontinuous transmission off. Lost frames,
    decided once per frame for all channels by the engine's packet-loss simulator, are still
    encoded but decoded as bad frames, so the decoder conceals them.

    The mode is taken on the fly: a new one reaches the coders before the next block and codes
    from the next frame on. Every mode codes the same frame with the same delay, so the latency
    never changes with it.
*/
class AmrNbCodec : public MonoStreamCodec<AmrNbCore>
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        modeSetting
    };

    /** The modes in the order of the mode choices, 4.75 up to 12.2 kbit/s. */
    static constexpr AmrNbCore::Mode modes[] = { AmrNbCore::Mode::kbps4_75, AmrNbCore::Mode::kbps5_15, AmrNbCore::Mode::kbps5_90,
                                                 AmrNbCore::Mode::kbps6_70, AmrNbCore::Mode::kbps7_40, AmrNbCore::Mode::kbps7_95,
                                                 AmrNbCore::Mode::kbps10_2, AmrNbCore::Mode::kbps12_2 };

    /** The settings as the codec uses them. */
    struct Settings
    {
        AmrNbCore::Mode mode = AmrNbCore::Mode::kbps12_2;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    bool concealsLostFrames() const override { return true; }
    void setPacketLossSimulator (PacketLossSimulator* simulator) override { lossSimulator = simulator; }

private:
    AmrNbCore::Mode codingMode = AmrNbCore::Mode::kbps12_2;
};
