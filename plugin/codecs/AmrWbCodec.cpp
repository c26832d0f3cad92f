/*
 * Offers the AMR-WB mode as one choice listing its nine bit rates in the core's mode order.
 */
#include "AmrWbCodec.h"

#include "CodecTable.h"

std::vector<ParameterSpec> AmrWbCodec::parameters()
{
    return { ParameterSpec::choice ("amrwbMode", "AMR-WB Mode", { "6.6 kbps", "8.85 kbps", "12.65 kbps", "14.25 kbps", "15.85 kbps", "18.25 kbps", "19.85 kbps", "23.05 kbps", "23.85 kbps" }, 2) };
}
