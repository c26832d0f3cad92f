#pragma once

#include "CommandLine.h"

namespace Batch
{
/** Renders the input through every setting the options name (or every codec at its defaults),
    writes each output, the report and, if asked, the difference signals and pictures into the
    output folder, and prints the report as a table. Anything wrong with the input, a setting or
    the folder stops it before it writes anything; a failure later removes what it wrote.
    Returns the process exit status; errors go to stderr as one line. */
int run (const Options& options);
} // namespace Batch
