#pragma once

#include "CommandLine.h"

namespace Batch
{
/** Renders every input (one file, the built-in signal, or every audio file under a folder)
    through every setting the options name (or every codec at its defaults), on as many workers as
    the options ask, each with its own plug-in instance. Writes each render's output, its report
    row and, if asked, its difference signal, picture and page audio, and per input the overview
    and listening page; prints the report as a table in the batch's order. Anything wrong with the
    settings, a single input or the folder stops it before it writes anything; a render that fails
    later gets an error row and the rest goes on. Returns the process exit status: 0, the number
    of failed rows (at most 125), or 1 when the batch could not start; errors go to stderr as one
    line each. */
int run (const Options& options);

/** Joins the shard reports in options.mergeFolder into its report.jsonl; returns the exit status. */
int merge (const Options& options);
} // namespace Batch
