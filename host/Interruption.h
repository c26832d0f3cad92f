#pragma once

#include <juce_core/juce_core.h>

/** What an interrupted run must not leave behind. Files being written go under a temporary name
    and are renamed when complete; on Ctrl-C or a termination signal the temporary files still
    being written are removed before the process ends, so no half-written file stays. */
namespace Interruption
{
/** Installs the handlers for SIGINT, SIGTERM and SIGHUP; the process then ends as the signal would. */
void removeTemporaryFilesOnSignal();

/** Marks a temporary file as being written, so a signal removes it, until the guard goes. */
class TemporaryFileGuard
{
public:
    explicit TemporaryFileGuard (const juce::File& temporaryFile);
    ~TemporaryFileGuard();

    TemporaryFileGuard (const TemporaryFileGuard&) = delete;
    TemporaryFileGuard& operator= (const TemporaryFileGuard&) = delete;

private:
    int slot = -1;
};
} // namespace Interruption
