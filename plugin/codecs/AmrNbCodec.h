#pragma once

#include "AmrCodec.h"
#include "AmrNbCore.h"

struct ParameterSpec;

/** AMR-NB through opencore-amrnb at 8 kHz, from 4.75 up to 12.2 kbit/s. */
class AmrNbCodec : public AmrCodec<AmrNbCore>
{
public:
    static std::vector<ParameterSpec> parameters();
};
