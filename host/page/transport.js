// The listening page's transport: one time line, the input's, on which every signal plays, and
// the Web Audio voices that play the selected signal on it. The time line's arithmetic is in pure
// functions, which node tests; createTransport is the part that sounds, and needs a browser.
// Loaded by the listening page as a plain script, and by node for its tests.
(function (root) {
    'use strict';

    /** How far ahead a start or a switch is scheduled, so that the outgoing and the incoming
        signal change over at the same sample even when the page is busy loading. */
    const scheduleAheadSeconds = 0.04;
    /** Crossfade of a switch: heard as instant, long enough not to click. */
    const fadeSeconds = 0.006;
    /** The level match raises a quiet output by no more than this. */
    const maxMatchGainDb = 20;
    /** A pointer that moves less than this across the position bar clicks rather than drags. */
    const dragThresholdPixels = 4;
    const minLoopSeconds = 0.05;

    /** A position on the input's time line, on a sample of the input. */
    function onSample(seconds, sampleRateHz) {
        return Math.round(seconds * sampleRateHz) / sampleRateHz;
    }

    /** The earliest time a start or a switch can be scheduled for, on the first frame of a
        context running at frameRateHz at or after currentTime + scheduleAheadSeconds: starting
        every signal on a frame and at a sample plays its samples exactly, with no interpolation. */
    function scheduleTime(currentTime, frameRateHz) {
        return Math.ceil((currentTime + scheduleAheadSeconds) * frameRateHz) / frameRateHz;
    }

    /**
     * Where the time line is at the context time `time`. state says whether it plays; paused, it
     * rests at state.position; playing, it was at anchorPosition at anchorTime, which may still
     * be ahead (a start is scheduled ahead), and wraps at the end of state.loop, if any.
     */
    function positionAt(state, time, durationSeconds) {
        if (!state.playing)
            return state.position;

        let position = state.anchorPosition + Math.max(0, time - state.anchorTime);
        const loop = state.loop;

        if (loop && position >= loop.end)
            position = loop.start + ((position - loop.start) % (loop.end - loop.start));

        return Math.min(position, durationSeconds);
    }

    /** Where play starts when paused at position: from the top once it reached the end, and at
        the loop's start when outside the loop. */
    function startPosition(position, loop, durationSeconds) {
        if (position >= durationSeconds)
            position = 0;

        if (loop && (position < loop.start || position >= loop.end))
            position = loop.start;

        return position;
    }

    /** Moving to position: onto a sample of the input within it; a loop the position is outside
        of is cleared, since playing on from there would jump back into it. */
    function seek(position, loop, durationSeconds, sampleRateHz) {
        position = onSample(Math.min(Math.max(position, 0), durationSeconds), sampleRateHz);
        return { position, loop: loop && (position < loop.start || position >= loop.end) ? null : loop };
    }

    function makeLoop(start, end, sampleRateHz) {
        return { start: onSample(start, sampleRateHz), end: onSample(end, sampleRateHz) };
    }

    /** When and where another signal takes over from the one playing, or the loop changes, with
        no jump: at the first time that can be scheduled, at the sample the time line is at then. */
    function switchPoint(state, currentTime, frameRateHz, sampleRateHz, durationSeconds) {
        const when = scheduleTime(currentTime, frameRateHz);
        return { when, position: onSample(positionAt(state, when, durationSeconds), sampleRateHz) };
    }

    /** The ramp of a change at `when`: the incoming signal fades in over it while the outgoing
        one fades out over the same span, and the outgoing stops at its end. */
    function crossfade(when) {
        return { start: when, end: when + fadeSeconds };
    }

    /** The gain of track: 1 but for an output while the level match is on, which plays at the
        input's RMS, raised by maxMatchGainDb at most. Difference signals keep their own level. */
    function matchGain(track, levelMatch) {
        if (!levelMatch || track.kind !== 'output')
            return 1;

        const { rmsInDb, rmsOutDb } = track.setting.report;

        if (rmsInDb === null || rmsOutDb === null)
            return 1;

        return Math.pow(10, Math.min(rmsInDb - rmsOutDb, maxMatchGainDb) / 20);
    }

    /**
     * A signal's channels on the input's time line, as views into its planar samples (each
     * channel's in one run): offsetSamples skipped at its start, so that every signal lines up
     * with the input by its true delay, and at most `length` samples of each. A shorter signal
     * leaves silence after its end; no channel reads into the next.
     */
    function alignedChannels(samples, numChannels, offsetSamples, length) {
        const fileLength = Math.floor(samples.length / numChannels);

        return Array.from({ length: numChannels }, (_, channel) => {
            const start = channel * fileLength + Math.min(offsetSamples, fileLength);
            const end = Math.min(start + length, (channel + 1) * fileLength);
            return samples.subarray(start, end);
        });
    }

    /** The position under x on a position bar `width` wide that shows the whole input. */
    function secondsAt(x, width, durationSeconds) {
        return Math.min(Math.max(x / width, 0), 1) * durationSeconds;
    }

    /** Whether a pointer pressed at startX and now at x drags rather than clicks. */
    function dragMoves(startX, x) {
        return Math.abs(x - startX) >= dragThresholdPixels;
    }

    /** The range a drag between startX and x covers, whichever way it went. */
    function dragRange(startX, x, width, durationSeconds) {
        return { start: secondsAt(Math.min(startX, x), width, durationSeconds), end: secondsAt(Math.max(startX, x), width, durationSeconds) };
    }

    /** What releasing the pointer at x does, once pressed at startX: a click moves to x, a drag
        loops the range it covers, and a drag shorter than minLoopSeconds does nothing. */
    function barRelease(startX, x, moved, width, durationSeconds) {
        if (!moved)
            return { kind: 'move', position: secondsAt(x, width, durationSeconds) };

        const { start, end } = dragRange(startX, x, width, durationSeconds);
        return end - start >= minLoopSeconds ? { kind: 'loop', start, end } : { kind: 'none' };
    }

    /**
     * The transport of a page: which signal is selected, play and pause, switching, moving, the
     * loop and the level match. page gives sampleRateHz and durationSeconds of the input, and
     * page.view is told when what it shows changes. Starts with `selected` selected, paused at 0.
     */
    function createTransport(page, selected) {
        const { sampleRateHz, durationSeconds } = page;

        const state = {
            selected,
            playing: false,
            starting: false,
            /** While playing: the context time at which the signals are at anchorPosition. */
            anchorTime: 0,
            anchorPosition: 0,
            /** While paused: where play resumes. */
            position: 0,
            loop: null,
            voice: null,
            levelMatch: false,
        };

        let context = null;
        let master = null;

        function ensureContext() {
            if (context)
                return context;

            try {
                context = new AudioContext({ sampleRate: sampleRateHz, latencyHint: 'interactive' });
            } catch (error) {
                // A browser that cannot run at the input's rate resamples every signal instead.
                context = new AudioContext({ latencyHint: 'interactive' });
            }

            master = new GainNode(context);
            master.connect(context.destination);
            return context;
        }

        function nextStartTime() {
            return scheduleTime(context.currentTime, context.sampleRate);
        }

        function nextSwitch() {
            return switchPoint(state, context.currentTime, context.sampleRate, sampleRateHz, durationSeconds);
        }

        function currentPosition() {
            return state.playing ? positionAt(state, context.currentTime, durationSeconds) : state.position;
        }

        /** Plays track from position (seconds on the input's time line) at the context time when,
            fading in. */
        function startVoice(track, when, position) {
            const source = new AudioBufferSourceNode(context, { buffer: track.buffer });

            if (state.loop) {
                source.loop = true;
                source.loopStart = state.loop.start;
                source.loopEnd = state.loop.end;
            }

            const fade = crossfade(when);
            const fader = new GainNode(context, { gain: 0 });
            const level = new GainNode(context, { gain: matchGain(track, state.levelMatch) });
            source.connect(fader).connect(level).connect(master);
            fader.gain.setValueAtTime(0, fade.start);
            fader.gain.linearRampToValueAtTime(1, fade.end);
            source.start(when, position);

            const voice = { track, source, fader, level, stopped: false };
            source.onended = () => {
                source.disconnect();
                fader.disconnect();
                level.disconnect();

                if (!voice.stopped && state.voice === voice)
                    reachedEnd();
            };
            return voice;
        }

        function stopVoice(voice, when) {
            if (!voice || voice.stopped)
                return;

            const fade = crossfade(when);
            voice.stopped = true;
            voice.fader.gain.cancelScheduledValues(fade.start);
            voice.fader.gain.setValueAtTime(1, fade.start);
            voice.fader.gain.linearRampToValueAtTime(0, fade.end);
            voice.source.stop(fade.end);
        }

        /** Starts the selected signal at position, at the context time when, in place of whatever played. */
        function startPlayingAt(when, position) {
            stopVoice(state.voice, when);
            state.anchorTime = when;
            state.anchorPosition = position;
            state.playing = true;
            state.voice = startVoice(state.selected, when, position);
            page.view.showTransport();
            page.view.animate();
        }

        async function play() {
            if (state.playing || state.starting || !state.selected.buffer)
                return;

            state.starting = true;
            ensureContext();

            try {
                if (context.state !== 'running')
                    await context.resume();
            } finally {
                state.starting = false;
            }

            startPlayingAt(nextStartTime(), startPosition(state.position, state.loop, durationSeconds));
        }

        function pause() {
            if (!state.playing)
                return;

            state.position = onSample(positionAt(state, context.currentTime, durationSeconds), sampleRateHz);
            state.playing = false;
            stopVoice(state.voice, context.currentTime);
            state.voice = null;
            page.view.showTransport();
        }

        function togglePlay() {
            if (state.playing)
                pause();
            else
                play();
        }

        function reachedEnd() {
            state.playing = false;
            state.voice = null;
            state.position = 0;
            page.view.showTransport();
        }

        /** Switches what plays; the time line runs on, so the music continues where it was. */
        function switchTo(track) {
            if (!track.buffer)
                return;

            state.selected = track;

            if (state.playing) {
                const { when, position } = nextSwitch();
                const outgoing = state.voice;
                state.voice = startVoice(track, when, position);
                stopVoice(outgoing, when);
            }

            page.view.showSelection();
        }

        function moveTo(position) {
            const target = seek(position, state.loop, durationSeconds, sampleRateHz);
            state.loop = target.loop;

            if (state.playing)
                startPlayingAt(nextStartTime(), target.position);
            else
                state.position = target.position;

            page.view.showTransport();
        }

        function setLoop(start, end) {
            state.loop = makeLoop(start, end, sampleRateHz);

            if (state.playing)
                startPlayingAt(nextStartTime(), state.loop.start);
            else
                state.position = state.loop.start;

            page.view.showTransport();
        }

        function clearLoop() {
            if (!state.loop)
                return;

            if (state.playing) {
                // Where the loop would have had it, so the music runs on from there.
                const { when, position } = nextSwitch();
                state.loop = null;
                startPlayingAt(when, position);
            } else {
                state.loop = null;
            }

            page.view.showTransport();
        }

        function setLevelMatch(enabled) {
            state.levelMatch = enabled;

            if (state.voice)
                state.voice.level.gain.setTargetAtTime(matchGain(state.voice.track, enabled), context.currentTime, 0.01);
        }

        /** Selects track without touching what plays; for when nothing does. */
        function setSelected(track) {
            state.selected = track;
        }

        return {
            play,
            pause,
            togglePlay,
            switchTo,
            moveTo,
            setLoop,
            clearLoop,
            setLevelMatch,
            setSelected,
            /** Where playback is on the input's time line, in seconds. */
            currentPosition,
            get selected() {
                return state.selected;
            },
            get playing() {
                return state.playing;
            },
            get loop() {
                return state.loop;
            },
        };
    }

    const transport = {
        scheduleAheadSeconds,
        fadeSeconds,
        maxMatchGainDb,
        dragThresholdPixels,
        minLoopSeconds,
        onSample,
        scheduleTime,
        positionAt,
        startPosition,
        seek,
        makeLoop,
        switchPoint,
        crossfade,
        matchGain,
        alignedChannels,
        secondsAt,
        dragMoves,
        dragRange,
        barRelease,
        createTransport,
    };

    if (typeof module === 'object' && module.exports)
        module.exports = transport;
    else
        root.listeningTransport = transport;
})(this);
