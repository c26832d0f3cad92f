#pragma once

#include "AmrCodec.h"
#include "AmrWbCore.h"

struct ParameterSpec;

/** AMR-WB through the vo-amrwbenc encoder and the opencore-amrwb decoder at 16 kHz, from 6.6 up
    to 23.85 kbit/s. */
class AmrWbCodec : public AmrCodec<AmrWbCore>
{
public:
    static std::vector<ParameterSpec> parameters();
};
