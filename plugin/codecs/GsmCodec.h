#pragma once

#include "GsmCore.h"
#include "MonoStreamCodec.h"

/**
    GSM 06.10 full-rate round trip at 8 kHz whatever the host rate: every channel is its own mono
    stream with its own libgsm encoder and decoder. GSM has nothing to set, and no concealment of
    its own: lost packets are left to the engine's sample-level loss stage.
*/
class GsmCodec : public MonoStreamCodec<GsmCore>
{
public:
    void prepare (const StageSpec& spec, const CodecSettings& settings) override;
    bool takeSettings (const CodecSettings&) override { return true; }
};
