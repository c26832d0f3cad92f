#include "ProcessorFixture.h"
#include "TestHelpers.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>

// The test binary replaces malloc and friends, and pthread_mutex_lock, with counting versions
// that forward to glibc. Counting is switched on per thread, only around the audio callback.
extern "C" {
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
}

namespace
{
thread_local bool countingOnThisThread = false;
std::atomic<int> allocationCount { 0 };
std::atomic<int> lockCount { 0 };

void noteAllocation() noexcept
{
    if (countingOnThisThread)
        allocationCount.fetch_add (1, std::memory_order_relaxed);
}

struct ScopedCounting
{
    ScopedCounting()
    {
        allocationCount = 0;
        lockCount = 0;
        countingOnThisThread = true;
    }
    ~ScopedCounting() { countingOnThisThread = false; }
};
} // namespace

extern "C" {
void* malloc (size_t size)
{
    noteAllocation();
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation();
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteAllocation();
    return __libc_realloc (pointer, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation();
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation();
    return __libc_memalign (alignment, size);
}

int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    using LockFunction = int (*) (pthread_mutex_t*);
    static std::atomic<LockFunction> realLock { nullptr };

    auto lock = realLock.load (std::memory_order_acquire);
    if (lock == nullptr)
    {
        lock = reinterpret_cast<LockFunction> (dlsym (RTLD_NEXT, "pthread_mutex_lock"));
        realLock.store (lock, std::memory_order_release);
    }

    if (countingOnThisThread)
        lockCount.fetch_add (1, std::memory_order_relaxed);
    return lock (mutex);
}
}

TEST (RealtimeSafety, CountingHooksSeeAllocationsAndLocks)
{
    // Proves the hooks are live in this binary, so a zero below means something.
    std::mutex mutex;
    ScopedCounting counting;
    auto* block = static_cast<volatile char*> (std::malloc (64));
    std::free ((void*) block);
    auto owned = std::make_unique<std::vector<int>> (100);
    {
        std::lock_guard<std::mutex> lock (mutex);
    }
    EXPECT_GE (allocationCount.load(), 2);
    EXPECT_GE (lockCount.load(), 1);
}

TEST (RealtimeSafety, ProcessBlockAllocatesNothingAndLocksNothingAfterWarmUp)
{
    struct Case
    {
        double sampleRate;
        int blockSize, numChannels;
    };

    for (auto c : { Case { 48000.0, 512, 2 }, Case { 44100.0, 128, 1 } })
    {
        for (int codec = 0; codec < 8; ++codec)
        {
            SCOPED_TRACE ("codec " + juce::String (codec) + " at " + juce::String (c.sampleRate) + " Hz, " + juce::String (c.numChannels) + " channels");

            RaspletAudioProcessor processor;
            const auto set = c.numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (set);
            layout.outputBuses.add (set);
            ASSERT_TRUE (processor.setBusesLayout (layout));
            testhelpers::setParameter (processor, "codec", (float) codec);
            testhelpers::setParameter (processor, "packetLossEnabled", 1.0f);
            testhelpers::setParameter (processor, "packetLossDensity", 30.0f);
            processor.prepareToPlay (c.sampleRate, c.blockSize);

            ScriptedPlayHead playHead;
            processor.setPlayHead (&playHead);

            auto signal = testhelpers::makeSine (c.numChannels, c.blockSize * 200, 220.0, c.sampleRate, 0.5f);
            juce::MidiBuffer midi;
            int blockIndex = 0;

            testhelpers::processInBlocks (signal, c.blockSize, [&] (juce::AudioBuffer<float>& block) {
                const auto warmedUp = blockIndex++ >= 20;
                // Settings that change mid-stream: the stream restart of a new Opus frame
                // size and the per-block encoder settings must not allocate either.
                if (blockIndex == 100)
                    testhelpers::setParameter (processor, "packetLossSyncEnabled", 1.0f);
                if (blockIndex == 120)
                    testhelpers::setParameter (processor, "opusFrameSize", 2.0f);
                if (blockIndex == 140)
                    testhelpers::setParameter (processor, "opusBitrate", 64000.0f);
                playHead.position = {};
                if (blockIndex % 2 == 0)
                {
                    juce::AudioPlayHead::PositionInfo info;
                    info.setPpqPosition (blockIndex * 0.1);
                    info.setBpm (140.0);
                    playHead.position = info;
                }

                if (! warmedUp)
                {
                    processor.processBlock (block, midi);
                    return;
                }

                ScopedCounting counting;
                processor.processBlock (block, midi);
                countingOnThisThread = false;
                ASSERT_EQ (allocationCount.load(), 0) << "block " << blockIndex;
                ASSERT_EQ (lockCount.load(), 0) << "block " << blockIndex;
            });
        }
    }
}
