#pragma once

#include "G722Core.h"
#include "MonoStreamCodec.h"

struct ParameterSpec;

/**
    G.722 round trip at 16 kHz whatever the host rate: every channel is its own mono stream with
    its own spandsp encoder and decoder. G.722 has no concealment of its own: lost packets are left
    to the engine's sample-level loss stage.

    The bit rate is the stage's own, since spandsp takes it only when it starts a stream; every bit
    rate has the same delay, so a new stage at another one sounds at the same latency.
*/
class G722Codec : public MonoStreamCodec<G722Core>
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        bitRateSetting
    };

    /** The bit rates of the bit-rate choices, in bit/s. */
    static constexpr int bitRates[] = { 64000, 56000, 48000 };

    /** The settings as the codec uses them. */
    struct Settings
    {
        /** 64000, 56000 or 48000. */
        int bitsPerSecond = 64000;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;

private:
    int builtBitsPerSecond = 64000;
};
