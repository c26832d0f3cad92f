/*
 * Offers the AMR-NB mode as one choice listing its eight bit rates in mode order.
 */
#include "AmrNbCodec.h"

#include "CodecTable.h"

std::vector<ParameterSpec> AmrNbCodec::parameters()
{
    return { ParameterSpec::choice ("amrnbMode", "AMR-NB Mode", { "4.75 kbps", "5.15 kbps", "5.9 kbps", "6.7 kbps", "7.4 kbps", "7.95 kbps", "10.2 kbps", "12.2 kbps" }, 7) };
}
