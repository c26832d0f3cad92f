#pragma once

#include "Codec2Core.h"
#include "ResamplingFrameCodec.h"

#include <array>

struct ParameterSpec;

/**
    Codec2 round trip at 8 kHz whatever the host rate: every channel is its own mono stream with
    one libcodec2 state that both encodes and decodes it, on 16-bit samples.

    The mode is the stage's own; all modes report the same latency, the longest of them. Lost
    packets are not simulated here: the engine's sample-level loss stage follows.
*/
class Codec2Codec : public ResamplingFrameCodec
{
public:
    /** The order of the codec's settings. */
    enum Setting
    {
        modeSetting
    };

    /** The settings as the codec uses them. */
    struct Settings
    {
        /** A libcodec2 mode number: 0 to 5 (3200 to 1200 bit/s) or 8 (700C). */
        int mode = 0;

        static Settings from (const CodecSettings& raw) noexcept;
    };

    static std::vector<ParameterSpec> parameters();

    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings& settings) override;
    bool isReady() const override { return cores[0].isOpen(); }

private:
    void codeFrame (Frame& frame) override;

    std::array<Codec2Core, 2> cores;
    int builtMode = 0;
};
