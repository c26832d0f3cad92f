#pragma once

#include "AudioHistory.h"
#include "codecs/CodecStage.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <semaphore.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

/**
    Builds codec stages on a thread of its own, so that the audio thread never creates or frees
    library state. The audio thread asks for a stage (a codec and its settings); the worker builds
    and prepares it, warms it up on the recent input so that its output already sounds, keeps it
    fed up to the newest input written, and offers it. The audio thread takes it whenever it likes
    and hands back the stages it no longer needs, which the worker destroys.

    Between the audio thread and the worker everything passes through atomics, a semaphore the
    audio thread only posts, and a lock-free queue: the audio thread never waits. The mutex is only
    ever taken by the worker and by the thread that prepares or releases the plug-in.
*/
class StageBuilder
{
public:
    StageBuilder();
    ~StageBuilder();

    /** What a stage is built from. */
    struct Request
    {
        int codecIndex = 0;
        CodecSettings settings {};
    };

    /** Sets the rate, channels and block size stages are built for, and the input they are warmed
        up on; drops any stage in the making. Starts the worker the first time. Not on the audio thread. */
    void prepare (const StageSpec& spec, const AudioHistory& input);

    /** Drops any stage in the making or on offer and destroys retired ones. Not on the audio thread. */
    void cancel();

    /** Stops the worker for good, after what it is doing; for its owner's destruction, before the
        input it reads goes away. */
    void stop();

    /**
        Builds a stage right here: created, prepared and, with warmUpTo above zero, fed the input
        that leads up to that position, as much as its latency and some settling time need. Null for
        a codec index outside the table.
    */
    std::unique_ptr<CodecStage> buildNow (const Request& request, int64_t warmUpTo) const;

    /** Audio side: asks for a stage unless one is in the making; true when this request was taken. */
    bool request (const Request& newRequest) noexcept;

    /** Audio side: whether a request is in the making or on offer. */
    bool isBusy() const noexcept { return busy.load (std::memory_order_acquire); }

    /**
        Audio side: the stage on offer, if it has been fed all input before `position` or all but at
        most maxResidualSamples of it; the position it was fed up to goes to fedUpTo. Taking it ends
        the request. Otherwise null, and the worker is woken to catch up; asked with no limit on the
        residual, it then offers the stage as soon as it is built, without catching up any further.
    */
    std::unique_ptr<CodecStage> take (int64_t position, int maxResidualSamples, int64_t& fedUpTo) noexcept;

    /** take()'s maxResidualSamples for a stage wanted however far behind it is. */
    static constexpr int anyResidual = std::numeric_limits<int>::max();

    /** Audio side: hands a stage over for destruction on the worker; false (keeping it) when the
        queue is full. */
    bool retire (std::unique_ptr<CodecStage>& stage) noexcept;

    /** Feeds the stage the input [from, to) in pieces of the scratch buffer's size and returns where
        it got to: `to`, or less where the input was overwritten before it could be read. Allocates
        nothing; the audio thread uses it too, to catch up a stage it takes. */
    static int64_t feed (CodecStage& stage, const AudioHistory& input, int64_t from, int64_t to,
                         juce::AudioBuffer<float>& scratch);

    /** How much input ahead of its latency a new stage is warmed up on, in seconds. */
    static constexpr double settlingSeconds = 0.1;

private:
    void run();
    void buildRequest (uint64_t requestId);
    void catchUpOffer();
    void emptyTrash();
    /** Feeds the stage the input [from, to), or where part of it is gone, enough of the end of it
        to warm up again; returns where it got to. */
    int64_t catchUp (CodecStage& stage, int64_t from, int64_t to);
    /** The input a new stage is warmed up on: its latency and some settling time. */
    int64_t warmUpSamples (const CodecStage& stage) const;

    StageSpec spec;
    const AudioHistory* history = nullptr;

    Request pending;
    std::atomic<uint64_t> requestedId { 0 };
    uint64_t builtId = 0;
    std::atomic<bool> busy { false };
    /** Set by the audio thread once it takes the stage however far behind: the worker stops catching up. */
    std::atomic<bool> hurry { false };

    std::atomic<CodecStage*> offer { nullptr };
    std::atomic<int64_t> offerFedUpTo { 0 };

    static constexpr int trashSize = 32;
    juce::AbstractFifo trashFifo { trashSize };
    CodecStage* trash[trashSize] {};

    sem_t wakeUp {};
    std::mutex working;
    std::atomic<bool> running { false };
    std::thread worker;
    juce::AudioBuffer<float> scratch;

    JUCE_DECLARE_NON_COPYABLE (StageBuilder)
};
