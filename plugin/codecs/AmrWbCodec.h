#pragma once

#include "AmrWbCore.h"
#include "MonoStreamCodec.h"

struct ParameterSpec;

/**
    AMR-WB round trip at 16 kHz whatever the host rate: every channel is its own mono stream with
    its own vo-amrwbenc encoder and opencore-amrwb decoder, discontinuous transmission off. Lost frames,
    decided once per frame for all channels by the engine's packet-loss simulator, are still
    encoded but decoded as bad frames, so the decoder conceals them.

    The mode is taken on the fly: a new one reaches the coders before the next block and codes
    from the next frame on. Every mode codes the same frame with the same delay, so the latency
    never changes with it.
*/
class AmrWbCodec : public MonoStreamCodec<AmrWbCore>
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        modeSetting
    };

    /** The modes in the order of the mode choices, 6.6 up to 23.85 kbit/s. */
    static constexpr AmrWbCore::Mode modes[] = { AmrWbCore::Mode::kbps6_60, AmrWbCore::Mode::kbps8_85, AmrWbCore::Mode::kbps12_65,
                                                 AmrWbCore::Mode::kbps14_25, AmrWbCore::Mode::kbps15_85, AmrWbCore::Mode::kbps18_25,
                                                 AmrWbCore::Mode::kbps19_85, AmrWbCore::Mode::kbps23_05, AmrWbCore::Mode::kbps23_85 };

    /** The settings as the codec uses them. */
    struct Settings
    {
        AmrWbCore::Mode mode = AmrWbCore::Mode::kbps12_65;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    bool concealsLostFrames() const override { return true; }
    void setPacketLossSimulator (PacketLossSimulator* simulator) override { lossSimulator = simulator; }

private:
    AmrWbCore::Mode codingMode = AmrWbCore::Mode::kbps12_65;
};
