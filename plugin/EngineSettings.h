#pragma once

#include "codecs/CodecStage.h"

#include <vector>

/** The packet-loss simulator's inputs. */
struct LossSettings
{
    bool enabled = false;
    /** Share of packets lost, 0 to 1. */
    float density = 0.0f;
    bool syncEnabled = false;
    /** 0 (whole notes) to 6 (sixty-fourths). */
    int syncRateIndex = 0;
};

/** Everything the engine is set from, handed over by the processor before every block. */
struct EngineSettings
{
    /** The codec table's row. */
    int codecIndex = 0;
    float driveDb = 0.0f;
    /** Wet proportion, 0 dry only to 1 wet only; the engine limits it to that range. */
    float mix = 0.0f;
    float outputGainDb = 0.0f;
    /** What the output plays: 0 the processed signal, 1 its difference from the aligned input. */
    int monitor = 0;
    LossSettings loss;
    /** Every codec's settings, indexed like the codec table. */
    std::vector<CodecSettings> codecs;

    /** Every parameter at its default, as the parameter list gives it. */
    static EngineSettings defaults();
};
