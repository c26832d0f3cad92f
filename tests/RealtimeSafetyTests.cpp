#include "ProcessorFixture.h"
#include "TestHelpers.h"

#include <codec2/codec2.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

// The test binary replaces malloc and friends, and pthread_mutex_lock, with counting versions
// that forward to glibc. Counting is switched on per thread, only around the audio callback.
// An allocation made by a codec library itself (a library's code is on the calling stack) is
// counted apart: creating codec states on a mode change, or libcodec2's 700C encoder, allocate
// inside the library, which is outside what the plug-in's own code controls.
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
std::atomic<int> libraryAllocationCount { 0 };
std::atomic<int> lockCount { 0 };

struct CodeRange
{
    uintptr_t begin = 0, end = 0;
};

CodeRange codecLibraryCode[16];
int numCodecLibraryRanges = 0;

/** Finds the executable segments of the codec libraries loaded into this process. */
void findCodecLibraryCode()
{
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void*) {
            const char* codecLibraries[] = { "libopus.so", "libspeex.so", "libcodec2.so", "libvorbis.so",
                                             "libvorbisenc.so", "libogg.so", "libmp3lame.so", "libmpg123.so",
                                             "libavcodec.so", "libavutil.so", "libsbc.so", "libfreeaptx.so", "liblc3.so" };
            const auto* name = info->dlpi_name != nullptr ? std::strrchr (info->dlpi_name, '/') : nullptr;

            for (const auto* library : codecLibraries)
                if (name != nullptr && std::strncmp (name + 1, library, std::strlen (library)) == 0)
                    for (int i = 0; i < info->dlpi_phnum && numCodecLibraryRanges < (int) std::size (codecLibraryCode); ++i)
                        if (const auto& segment = info->dlpi_phdr[i]; segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
                            codecLibraryCode[numCodecLibraryRanges++] = { info->dlpi_addr + segment.p_vaddr,
                                                                          info->dlpi_addr + segment.p_vaddr + segment.p_memsz };
            return 0;
        },
        nullptr);
}

bool isInCodecLibrary (const void* address) noexcept
{
    const auto value = reinterpret_cast<uintptr_t> (address);
    for (int i = 0; i < numCodecLibraryRanges; ++i)
        if (value >= codecLibraryCode[i].begin && value < codecLibraryCode[i].end)
            return true;
    return false;
}

/** True when any frame of the calling stack lies in a codec library: libvorbis, for one, sorts
    with the C library's qsort, which allocates on the library's behalf. */
bool codecLibraryIsOnTheStack() noexcept
{
    void* frames[64];
    const auto depth = backtrace (frames, (int) std::size (frames));

    for (int i = 0; i < depth; ++i)
        if (isInCodecLibrary (frames[i]))
            return true;
    return false;
}

thread_local bool insideAllocationHook = false;

void noteAllocation (const void* caller) noexcept
{
    if (! countingOnThisThread || insideAllocationHook)
        return;

    insideAllocationHook = true;
    const auto byLibrary = isInCodecLibrary (caller) || codecLibraryIsOnTheStack();
    (byLibrary ? libraryAllocationCount : allocationCount).fetch_add (1, std::memory_order_relaxed);
    insideAllocationHook = false;
}

struct ScopedCounting
{
    ScopedCounting()
    {
        // The first backtrace loads the unwinder, which allocates; that happens here, uncounted.
        static const bool librariesFound = [] {
            findCodecLibraryCode();
            void* frame[1];
            return backtrace (frame, 1) >= 0;
        }();
        juce::ignoreUnused (librariesFound);
        allocationCount = 0;
        libraryAllocationCount = 0;
        lockCount = 0;
        countingOnThisThread = true;
    }
    ~ScopedCounting() { countingOnThisThread = false; }
};
} // namespace

extern "C" {
void* malloc (size_t size)
{
    noteAllocation (__builtin_return_address (0));
    return __libc_malloc (size);
}

void* calloc (size_t count, size_t size)
{
    noteAllocation (__builtin_return_address (0));
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, size_t size)
{
    noteAllocation (__builtin_return_address (0));
    return __libc_realloc (pointer, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    noteAllocation (__builtin_return_address (0));
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

void* aligned_alloc (size_t alignment, size_t size)
{
    noteAllocation (__builtin_return_address (0));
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
    EXPECT_EQ (libraryAllocationCount.load(), 0);

    // What a codec library allocates for itself is told apart from the plug-in's own allocations.
    const auto ownAllocations = allocationCount.load();
    codec2_destroy (codec2_create (CODEC2_MODE_3200));
    EXPECT_EQ (allocationCount.load(), ownAllocations);
    EXPECT_GE (libraryAllocationCount.load(), 1);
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
        for (int codec = 0; codec < codecNames().size(); ++codec)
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

            auto signal = TestSignals::makeSine (c.numChannels, c.blockSize * 200, 220.0, c.sampleRate, 0.5f);
            juce::MidiBuffer midi;
            int blockIndex = 0;

            testhelpers::processInBlocks (signal, c.blockSize, [&] (juce::AudioBuffer<float>& block) {
                const auto warmedUp = blockIndex++ >= 20;
                // Settings that change mid-stream: the stream restart of a new Opus frame
                // size, a Speex or Codec2 mode change and the per-block encoder settings must
                // not allocate either, outside the codec libraries.
                if (blockIndex == 100)
                    testhelpers::setParameter (processor, "packetLossSyncEnabled", 1.0f);
                if (blockIndex == 120)
                    testhelpers::setParameter (processor, "opusFrameSize", 2.0f);
                if (blockIndex == 140)
                    testhelpers::setParameter (processor, "opusBitrate", 64000.0f);
                if (blockIndex == 150)
                    testhelpers::setParameter (processor, "vorbisQuality", 0.5f);
                if (blockIndex == 155)
                    testhelpers::setParameter (processor, "vorbisLowpass", 12000.0f);
                if (blockIndex == 160)
                    testhelpers::setParameter (processor, "speexMode", 1.0f);
                if (blockIndex == 165)
                    testhelpers::setParameter (processor, "mp3Bitrate", 10.0f);
                if (blockIndex == 170)
                    testhelpers::setParameter (processor, "speexComplexity", 9.0f);
                if (blockIndex == 175)
                    testhelpers::setParameter (processor, "mp3Lowpass", 16000.0f);
                if (blockIndex == 180)
                    testhelpers::setParameter (processor, "codec2Mode", 6.0f);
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
