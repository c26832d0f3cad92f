/*
 * Builds codec stages on a worker thread so the audio thread can switch stages without creating or
 * warming one itself. The audio thread hands over a codec row and settings with request, then
 * polls take until a stage is offered that has been fed close enough to the live input, and passes
 * stages it drops to retire. The worker wakes on a POSIX semaphore, builds and warms stages from
 * AudioHistory, keeps an offered stage fed, and deletes retired ones. The mutex working guards
 * spec, history, scratch and builtId against prepare and cancel. prepare must run before any
 * request can be served.
 */
#include "StageBuilder.h"

#include "CodecTable.h"

#include <cerrno>
#include <cmath>
#include <ctime>

StageBuilder::StageBuilder()
{
    // The count starts at 0, so the worker's first wait blocks until something posts.
    sem_init (&wakeUp, 0, 0);
}

StageBuilder::~StageBuilder()
{
    stop();
    sem_destroy (&wakeUp);
}

void StageBuilder::stop()
{
    // The exchange lets only the first stop post and join; the post wakes a worker blocked in
    // sem_wait so it sees running is false.
    if (running.exchange (false))
    {
        sem_post (&wakeUp);
        worker.join();
    }

    cancel();
}

void StageBuilder::prepare (const StageSpec& newSpec, const AudioHistory& input)
{
    // Drops any stage offered or requested under the old spec before the new one takes effect.
    cancel();

    {
        const std::lock_guard<std::mutex> lock (working);
        spec = newSpec;
        history = &input;
        // At least 1×1, so each pass of feed copies at least one sample and always advances.
        scratch.setSize (juce::jmax (1, spec.numChannels), juce::jmax (1, spec.maximumBlockSize));
    }

    // The worker is started once; later prepares reuse it.
    if (! running.exchange (true))
        worker = std::thread ([this] { run(); });
}

void StageBuilder::cancel()
{
    const std::lock_guard<std::mutex> lock (working);

    delete offer.exchange (nullptr);
    busy.store (false, std::memory_order_release);
    // Setting builtId equal to requestedId makes the worker treat any outstanding request as
    // handled, so it is never built. Clearing busy lets the next request in.
    builtId = requestedId.load();
    emptyTrash();
}

std::unique_ptr<CodecStage> StageBuilder::buildNow (const Request& request, int64_t warmUpTo) const
{
    const auto& codecs = codecTable();

    if (request.codecIndex < 0 || request.codecIndex >= (int) codecs.size())
        return {};

    auto stage = codecs[(size_t) request.codecIndex].createStage();
    stage->prepare (spec, request.settings);

    if (warmUpTo > 0 && history != nullptr)
    {
        juce::AudioBuffer<float> buffer (juce::jmax (1, spec.numChannels), juce::jmax (1, spec.maximumBlockSize));
        // Replays history ending at warmUpTo, starting no earlier than 0. For example, latency
        // 1024 plus a settling time of 4800 samples means replaying 5824 samples.
        feed (*stage, *history, juce::jmax ((int64_t) 0, warmUpTo - warmUpSamples (*stage)), warmUpTo, buffer);
    }

    return stage;
}

bool StageBuilder::request (const Request& newRequest) noexcept
{
    // One request at a time: while one is in progress, a new one is refused and the caller must
    // ask again later.
    if (busy.load (std::memory_order_acquire))
        return false;

    // pending is written before the release stores of busy and requestedId, so a worker that
    // acquires either sees the new request.
    pending = newRequest;
    hurry.store (false, std::memory_order_relaxed);
    busy.store (true, std::memory_order_release);
    requestedId.fetch_add (1, std::memory_order_release);
    sem_post (&wakeUp);
    return true;
}

std::unique_ptr<CodecStage> StageBuilder::take (int64_t position, int maxResidualSamples, int64_t& fedUpTo) noexcept
{
    if (offer.load (std::memory_order_acquire) != nullptr)
    {
        std::unique_ptr<CodecStage> stage (offer.exchange (nullptr, std::memory_order_acq_rel));

        if (stage != nullptr)
        {
            fedUpTo = offerFedUpTo.load (std::memory_order_acquire);

            // At position 10000 with the stage fed up to 9500, a limit of 512 takes it (500
            // behind), while a limit of 256 puts it back.
            if (position - fedUpTo <= maxResidualSamples)
            {
                busy.store (false, std::memory_order_release);
                return stage;
            }

            // Too far behind: put it back for the worker to catch up.
            offer.store (stage.release(), std::memory_order_release);
        }
    }

    if (busy.load (std::memory_order_relaxed))
    {
        // Accepting any residual sets hurry: buildRequest then offers without catching up, and
        // catchUpOffer leaves the offer alone.
        if (maxResidualSamples == anyResidual)
            hurry.store (true, std::memory_order_release);

        // Wakes the worker now instead of at its next 2 ms poll.
        sem_post (&wakeUp);
    }

    return {};
}

bool StageBuilder::retire (std::unique_ptr<CodecStage>& stage) noexcept
{
    if (stage == nullptr)
        return true;

    const auto slot = trashFifo.write (1);
    // When the trash FIFO is full, the caller keeps ownership of the stage.
    if (slot.blockSize1 < 1)
        return false;

    trash[slot.startIndex1] = stage.release();
    sem_post (&wakeUp);
    return true;
}

void StageBuilder::run()
{
    while (running.load())
    {
        // Idle, the worker sleeps until asked; with a stage in the making or on offer it also
        // looks every few milliseconds whether new input arrived to catch up with.
        if (busy.load (std::memory_order_acquire))
        {
            timespec deadline {};
            clock_gettime (CLOCK_REALTIME, &deadline);
            // sem_timedwait takes an absolute CLOCK_REALTIME deadline; adding 2 ms can push the
            // nanoseconds past one second, so the overflow is carried into tv_sec.
            deadline.tv_nsec += 2'000'000;
            if (deadline.tv_nsec >= 1'000'000'000)
            {
                deadline.tv_sec += 1;
                deadline.tv_nsec -= 1'000'000'000;
            }

            // Interruptions retry the wait; a timeout or a post ends it.
            while (sem_timedwait (&wakeUp, &deadline) != 0 && errno == EINTR)
            {
            }
        }
        else
        {
            while (sem_wait (&wakeUp) != 0 && errno == EINTR)
            {
            }
        }

        const std::lock_guard<std::mutex> lock (working);
        // Retired stages are deleted here, on the worker, on every pass.
        emptyTrash();

        const auto wanted = requestedId.load (std::memory_order_acquire);
        // A new, still-busy request gets built; otherwise the existing offer is caught up.
        if (wanted != builtId && busy.load (std::memory_order_acquire))
            buildRequest (wanted);
        else
            catchUpOffer();
    }
}

void StageBuilder::buildRequest (uint64_t requestId)
{
    // Marked as handled before building, so a request that yields no stage is not retried.
    builtId = requestId;

    if (history == nullptr)
        return;

    const auto position = history->getWritePosition();
    auto stage = buildNow (pending, position);

    if (stage == nullptr)
        return;

    // Catch up with whatever arrived meanwhile before offering it, unless it is wanted right away.
    auto fedUpTo = position;
    // Up to four rounds; stops when the history stops moving, when input was lost, or when hurry
    // is set.
    for (int attempt = 0; attempt < 4 && ! hurry.load (std::memory_order_acquire); ++attempt)
    {
        const auto newest = history->getWritePosition();
        if (newest == fedUpTo)
            break;

        fedUpTo = catchUp (*stage, fedUpTo, newest);
        if (fedUpTo < newest)
            break;
    }

    // Stored before the offer, so take, acquiring the offer, reads the position that belongs to
    // it.
    offerFedUpTo.store (fedUpTo, std::memory_order_release);
    offer.store (stage.release(), std::memory_order_release);
}

void StageBuilder::catchUpOffer()
{
    if (history == nullptr || offer.load (std::memory_order_acquire) == nullptr || hurry.load (std::memory_order_acquire))
        return;

    const auto newest = history->getWritePosition();
    const auto fedUpTo = offerFedUpTo.load (std::memory_order_acquire);

    if (newest == fedUpTo)
        return;

    // Take the stage back unless the audio thread took it first.
    auto* stage = offer.load (std::memory_order_acquire);
    // Takes ownership only if the audio thread has not; while the worker holds the stage, take
    // finds nothing on offer.
    if (stage == nullptr || ! offer.compare_exchange_strong (stage, nullptr, std::memory_order_acq_rel))
        return;

    offerFedUpTo.store (catchUp (*stage, fedUpTo, newest), std::memory_order_release);

    offer.store (stage, std::memory_order_release);
}

int64_t StageBuilder::warmUpSamples (const CodecStage& stage) const
{
    // Latency plus the settling time, rounded up to whole samples.
    return (int64_t) stage.getLatencySamples() + (int64_t) std::ceil (settlingSeconds * spec.sampleRate);
}

int64_t StageBuilder::catchUp (CodecStage& stage, int64_t from, int64_t to)
{
    // feed stops early when copyRange fails, because that input is no longer held.
    const auto reached = feed (stage, *history, from, to, scratch);
    if (reached == to)
        return to;

    // The input it missed is gone (a host running faster than real time outpaced the worker): it
    // starts over on recent input, enough to be sounding again, in time, once it is taken.
    return feed (stage, *history, juce::jmax (reached, to - warmUpSamples (stage)), to, scratch);
}

int64_t StageBuilder::feed (CodecStage& stage, const AudioHistory& input, int64_t from, int64_t to,
                            juce::AudioBuffer<float>& buffer)
{
    auto position = from;

    while (position < to)
    {
        const auto length = (int) juce::jmin ((int64_t) buffer.getNumSamples(), to - position);
        // Wraps the scratch buffer's channel pointers at a shorter length, without allocating.
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), buffer.getNumChannels(), length);

        if (! input.copyRange (position, length, block))
            break;

        stage.process (block);
        position += length;
    }

    // Where feeding stopped; this equals to only when every block was copied and processed.
    return position;
}

void StageBuilder::emptyTrash()
{
    // Takes everything ready at once; the ready range may wrap, which is why there are two loops.
    const auto ready = trashFifo.read (trashFifo.getNumReady());

    for (int i = 0; i < ready.blockSize1; ++i)
        delete trash[ready.startIndex1 + i];
    for (int i = 0; i < ready.blockSize2; ++i)
        delete trash[ready.startIndex2 + i];
}
