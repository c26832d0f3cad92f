#include "Interruption.h"

#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace Interruption
{
namespace
{
/** One temporary file per slot. A signal handler may only read plain memory and call unlink, so
    the paths live in fixed arrays, published by a flag once copied. */
struct Slot
{
    std::atomic<bool> taken { false };
    std::atomic<bool> published { false };
    char path[4096] {};
};

std::array<Slot, 256> slots;

extern "C" void handleSignal (int signalNumber)
{
    for (auto& slot : slots)
        if (slot.published.load())
            ::unlink (slot.path);

    // End as the signal would have ended us, so the caller sees the usual exit status.
    std::signal (signalNumber, SIG_DFL);
    std::raise (signalNumber);
}
} // namespace

void removeTemporaryFilesOnSignal()
{
    for (const auto signalNumber : { SIGINT, SIGTERM, SIGHUP })
        std::signal (signalNumber, handleSignal);
}

TemporaryFileGuard::TemporaryFileGuard (const juce::File& temporaryFile)
{
    const auto path = temporaryFile.getFullPathName().toStdString();

    if (path.size() >= sizeof (Slot::path))
        return;

    for (size_t index = 0; index < slots.size(); ++index)
    {
        auto& candidate = slots[index];
        auto expected = false;

        if (candidate.taken.compare_exchange_strong (expected, true))
        {
            std::memcpy (candidate.path, path.c_str(), path.size() + 1);
            candidate.published.store (true);
            slot = (int) index;
            return;
        }
    }
}

TemporaryFileGuard::~TemporaryFileGuard()
{
    if (slot < 0)
        return;

    auto& own = slots[(size_t) slot];
    own.published.store (false);
    own.taken.store (false);
}
} // namespace Interruption
