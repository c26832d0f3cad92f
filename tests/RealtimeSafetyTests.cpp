#include "ProcessorFixture.h"
#include "TestHelpers.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <vorbis/vorbisenc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

// The test binary replaces malloc and friends, and pthread_mutex_lock, with counting versions
// that forward to glibc. Counting is switched on per thread, only around the audio callback.
// What a codec library does inside its own calls is counted apart: those calls may allocate
// (an encoder rebuilt on a settings change, the libraries' own buffers); the plug-in's code may not.
extern "C" {
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
}

namespace
{
thread_local bool countingOnThisThread = false;
thread_local bool insideHook = false;
std::atomic<int> allocationCount { 0 };
std::atomic<int> lockCount { 0 };
std::atomic<int> libraryAllocationCount { 0 };

/** Shared objects whose calls the audio thread may make, allocations and all. */
constexpr const char* codecLibraries[] = { "libvorbis", "libogg", "libmp3lame", "libmpg123" };

bool codecLibraryIsOnTheStack() noexcept
{
    void* frames[48];
    const auto depth = backtrace (frames, 48);

    for (int i = 0; i < depth; ++i)
    {
        Dl_info info {};
        if (dladdr (frames[i], &info) == 0 || info.dli_fname == nullptr)
            continue;

        for (const auto* library : codecLibraries)
            if (std::strstr (info.dli_fname, library) != nullptr)
                return true;
    }
    return false;
}

/** Counts the event as the plug-in's own unless a codec library's code is on the stack. */
void noteEvent (std::atomic<int>& ownCount) noexcept
{
    if (! countingOnThisThread || insideHook)
        return;

    insideHook = true;
    (codecLibraryIsOnTheStack() ? libraryAllocationCount : ownCount).fetch_add (1, std::memory_order_relaxed);
    insideHook = false;
}

void noteAllocation() noexcept
{
    noteEvent (allocationCount);
}

struct ScopedCounting
{
    ScopedCounting()
    {
        // The first backtrace loads the unwinder, which allocates; that must happen uncounted.
        static const auto unwinderLoaded = [] {
            void* frame[1];
            return backtrace (frame, 1);
        }();
        juce::ignoreUnused (unwinderLoaded);

        allocationCount = 0;
        lockCount = 0;
        libraryAllocationCount = 0;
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

    noteEvent (lockCount);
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
    EXPECT_EQ (libraryAllocationCount.load(), 0);
}

TEST (RealtimeSafety, AllocationsInsideACodecLibraryAreCountedApart)
{
    vorbis_info info;
    {
        ScopedCounting counting;
        vorbis_info_init (&info);
        vorbis_encode_init_vbr (&info, 2, 48000, 0.5f);
        countingOnThisThread = false;
    }
    vorbis_info_clear (&info);

    EXPECT_GE (libraryAllocationCount.load(), 1);
    EXPECT_EQ (allocationCount.load(), 0);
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
                // Rebuilds: the whole Vorbis pipeline, then the MP3 encoder alone, twice each.
                if (blockIndex == 150)
                    testhelpers::setParameter (processor, "vorbisQuality", 0.5f);
                if (blockIndex == 155)
                    testhelpers::setParameter (processor, "vorbisLowpass", 12000.0f);
                if (blockIndex == 160)
                    testhelpers::setParameter (processor, "mp3Bitrate", 10.0f);
                if (blockIndex == 165)
                    testhelpers::setParameter (processor, "mp3Lowpass", 16000.0f);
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
