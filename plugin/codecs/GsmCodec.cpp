/*
 * Prepares one GSM stream per channel and reads no settings.
 */
#include "GsmCodec.h"

void GsmCodec::prepare (const StageSpec& spec, const CodecSettings&)
{
    prepareMonoStreams (spec, {});
}
