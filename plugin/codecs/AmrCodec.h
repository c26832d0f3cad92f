#pragma once

#include "MonoStreamCodec.h"
#include "SettingValues.h"

/**
    AMR round trip at the core's own rate whatever the host rate (AMR-NB at 8 kHz, AMR-WB at
    16 kHz): every channel is its own mono stream with its own encoder and decoder, discontinuous
    transmission off. Lost frames, decided once per frame for all channels by the engine's
    packet-loss simulator, are still encoded but decoded as bad frames, so the decoder conceals
    them.

    The mode is taken on the fly: a new one reaches the coders before the next block and codes
    from the next frame on. Every mode codes the same frame with the same delay, so the latency
    never changes with it.

    Core is AmrNbCore or AmrWbCore: besides what MonoStreamCodec asks of it, a Mode enumeration
    numbered from 0 in rising bit rate, as the mode choices are, numModes of them, and setSettings
    to switch an open core's mode.
*/
template <typename Core>
class AmrCodec : public MonoStreamCodec<Core>
{
public:
    using Mode = typename Core::Mode;

    /** The order of the codec's settings. */
    enum Setting
    {
        modeSetting
    };

    /** The mode a raw mode choice selects. */
    static Mode modeOfChoice (float choice) noexcept { return (Mode) SettingValues::choiceIndex (choice, Core::numModes); }

    void prepare (const StageSpec& spec, const CodecSettings& raw) override
    {
        codingMode = modeOfChoice (raw[modeSetting]);
        this->prepareMonoStreams (spec, { codingMode });
    }

    bool takeSettings (const CodecSettings& raw) override
    {
        const auto mode = modeOfChoice (raw[modeSetting]);

        if (mode != codingMode)
        {
            for (auto& core : this->cores)
                core.setSettings ({ mode });

            codingMode = mode;
        }

        return true;
    }

    bool concealsLostFrames() const override { return true; }
    void setPacketLossSimulator (PacketLossSimulator* simulator) override { this->lossSimulator = simulator; }

private:
    Mode codingMode {};
};
