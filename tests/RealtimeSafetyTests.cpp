#include "ProcessorFixture.h"
#include "StageHelpers.h"
#include "TestHelpers.h"

#include <codec2/codec2.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <thread>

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

CodeRange codecLibraryCode[64];
int numCodecLibraryRanges = 0;

/** Finds the executable segments of the codec libraries loaded into this process. */
void findCodecLibraryCode()
{
    dl_iterate_phdr (
        [] (dl_phdr_info* info, size_t, void*) {
            const char* codecLibraries[] = { "libopus.so", "libspeex.so", "libcodec2.so", "libvorbis.so", "libvorbisenc.so",
                                             "libogg.so", "libmp3lame.so", "libmpg123.so", "libavcodec.so", "libavutil.so",
                                             "libswresample.so", "libsbc.so", "libfreeaptx.so", "liblc3.so",
                                             "libopencore-amrnb.so", "libopencore-amrwb.so", "libvo-amrwbenc.so",
                                             "libgsm.so", "libspandsp.so" };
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

namespace
{
/** A prepared processor with the codec selected, fed blocks of a sine; the block index and whether
    a change is under way are at hand for each block. */
struct RunningProcessor
{
    RunningProcessor (int codec, double sampleRate, int blockSize, int numChannels)
        : block (numChannels, blockSize), signal (TestSignals::makeSine (numChannels, blockSize * 400, 220.0, sampleRate, 0.5f))
    {
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (processor.setBusesLayout (layout));
        testhelpers::setParameter (processor, "codec", (float) codec);
        testhelpers::setParameter (processor, "packetLossEnabled", 1.0f);
        testhelpers::setParameter (processor, "packetLossDensity", 30.0f);
        processor.prepareToPlay (sampleRate, blockSize);
        processor.setPlayHead (&playHead);
    }

    /** One block, counted; the position comes and goes every other block. */
    void processCounted()
    {
        playHead.position = {};
        if (blockIndex % 2 == 0)
        {
            juce::AudioPlayHead::PositionInfo info;
            info.setPpqPosition (blockIndex * 0.1);
            info.setBpm (140.0);
            playHead.position = info;
        }

        const auto start = (blockIndex * block.getNumSamples()) % (signal.getNumSamples() - block.getNumSamples());
        for (int ch = 0; ch < block.getNumChannels(); ++ch)
            block.copyFrom (ch, 0, signal, ch, start, block.getNumSamples());
        ++blockIndex;

        ScopedCounting counting;
        processor.processBlock (block, midi);
        countingOnThisThread = false;
    }

    RaspletAudioProcessor processor;
    ScriptedPlayHead playHead;
    juce::AudioBuffer<float> block;
    const juce::AudioBuffer<float> signal;
    juce::MidiBuffer midi;
    int blockIndex = 0;
};

/** Every setting of the codec that needs a new stage, each moved to the far end of its range. */
std::vector<std::pair<juce::String, float>> rebuildingSettingsOf (int codec)
{
    const auto& descriptor = codecTable()[(size_t) codec];
    auto stage = descriptor.createStage();
    stage->prepare ({ 48000.0, 512, 2 }, descriptor.defaultSettings());

    std::vector<std::pair<juce::String, float>> settings;
    for (const auto& spec : descriptor.parameters)
    {
        const auto farEnd = std::abs (spec.defaultValue - spec.minimum) > std::abs (spec.defaultValue - spec.maximum) ? spec.minimum : spec.maximum;
        if (! stage->takeSettings (descriptor.settingsWith ({ { spec.id, farEnd } })))
            settings.emplace_back (spec.id, farEnd);
        stage->takeSettings (descriptor.defaultSettings());
    }
    return settings;
}
} // namespace

TEST (RealtimeSafety, ProcessBlockAllocatesNothingAndLocksNothingAfterWarmUp)
{
    // In steady state the plug-in's own code allocates and locks nothing; some codec libraries
    // allocate inside their own calls (libvorbis sorts with qsort, libavcodec allocates packets):
    // measured here, per codec, as allocations per second of audio.
    struct Case
    {
        double sampleRate;
        int blockSize, numChannels;
    };

    std::map<int, double> libraryAllocationsPerSecond;

    for (auto c : { Case { 48000.0, 512, 2 }, Case { 44100.0, 128, 1 } })
    {
        for (int codec = 0; codec < codecNames().size(); ++codec)
        {
            SCOPED_TRACE (codecNames()[codec] + " at " + juce::String (c.sampleRate) + " Hz, " + juce::String (c.numChannels) + " channels");
            RunningProcessor running (codec, c.sampleRate, c.blockSize, c.numChannels);

            for (int i = 0; i < 20; ++i)
                running.processCounted();

            auto libraryAllocations = 0;
            const auto measuredBlocks = 200;
            for (int i = 0; i < measuredBlocks; ++i)
            {
                if (i == 100)
                    testhelpers::setParameter (running.processor, "packetLossSyncEnabled", 1.0f);

                running.processCounted();
                ASSERT_EQ (allocationCount.load(), 0) << "block " << i;
                ASSERT_EQ (lockCount.load(), 0) << "block " << i;
                libraryAllocations += libraryAllocationCount.load();
            }

            if (c.numChannels == 2)
                libraryAllocationsPerSecond[codec] = libraryAllocations / (measuredBlocks * c.blockSize / c.sampleRate);
        }
    }

    std::printf ("library allocations per second in steady state, stereo at 48 kHz:\n");
    for (const auto& [codec, rate] : libraryAllocationsPerSecond)
        std::printf ("  %-14s %8.0f\n", codecNames()[codec].toRawUTF8(), rate);
}

TEST (RealtimeSafety, ChangesAndCodecSwitchesAllocateNothingAndLockNothingOnTheAudioThread)
{
    // Every setting that needs a new stage, and a switch to every other codec and back: all of it
    // is built and destroyed on the worker. On the audio thread nothing allocates or locks,
    // libraries included, in any block from the change until its fade is over. Only a codec whose
    // library allocates inside its ordinary coding calls at some point of a stream (libvorbis
    // grows its block arena over a new stream's first seconds) may allocate there, in those calls.
    using Values = std::vector<std::pair<juce::String, float>>;

    auto select = [] (RaspletAudioProcessor& processor, int codec, const Values& values) {
        testhelpers::setParameter (processor, "codec", (float) codec);
        for (const auto& spec : codecTable()[(size_t) codec].parameters)
            testhelpers::setParameter (processor, spec.id, spec.defaultValue);
        for (const auto& [id, value] : values)
            testhelpers::setParameter (processor, id, value);
    };

    auto allocatesWhileCoding = [&] (int codec, const Values& values) {
        RunningProcessor running (codec, 48000.0, 64, 2);
        select (running.processor, codec, values);
        running.processor.prepareToPlay (48000.0, 64);
        auto libraryAllocations = 0;
        for (int i = 0; i < 1500; ++i)
        {
            running.processCounted();
            libraryAllocations += libraryAllocationCount.load();
        }
        return libraryAllocations > 0;
    };

    const auto numCodecs = codecNames().size();

    for (int codec = 0; codec < numCodecs; ++codec)
    {
        SCOPED_TRACE (codecNames()[codec]);
        const auto other = (codec + 1) % numCodecs;

        // The codec's own rebuilding settings one after another, then a switch to the next codec
        // and back, each waited for as an audio thread waits for its next block.
        std::vector<std::pair<int, Values>> states { { codec, {} } };
        for (const auto& setting : rebuildingSettingsOf (codec))
        {
            states.push_back ({ codec, { setting } });
            states.push_back ({ codec, {} });
        }
        states.push_back ({ other, {} });
        states.push_back ({ codec, {} });

        RunningProcessor running (codec, 48000.0, 64, 2);
        for (int i = 0; i < 20; ++i)
            running.processCounted();

        for (size_t k = 1; k < states.size(); ++k)
        {
            const auto librariesMayAllocate = allocatesWhileCoding (states[k - 1].first, states[k - 1].second) || allocatesWhileCoding (states[k].first, states[k].second);
            select (running.processor, states[k].first, states[k].second);

            for (int i = 0; i < 2000; ++i)
            {
                running.processCounted();
                ASSERT_EQ (allocationCount.load(), 0) << "change " << k << ", block " << i;
                ASSERT_EQ (lockCount.load(), 0) << "change " << k << ", block " << i;
                if (! librariesMayAllocate)
                {
                    ASSERT_EQ (libraryAllocationCount.load(), 0) << "change " << k << ", block " << i;
                }

                if (! running.processor.engine.isChangingStage())
                    break;
                std::this_thread::sleep_for (std::chrono::microseconds (200));
            }

            ASSERT_FALSE (running.processor.engine.isChangingStage()) << "change " << k << " never finished";
        }
    }
}
