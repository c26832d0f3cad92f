// The listening page of a batch: the report, A/B switching between the input, every setting's
// output and its difference signal on one transport, and blind ABX tests. It runs from disk with
// no server: the batch's description is in index.html and every signal arrives as a script that
// calls listeningPage.receiveAudio.
(function () {
    'use strict';

    const batch = JSON.parse(document.getElementById('batch').textContent);
    const sampleRateHz = batch.sampleRateHz;
    const durationSeconds = batch.numSamples / sampleRateHz;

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
    const maxAbxTrials = 100;

    const element = id => document.getElementById(id);

    function makeTrack(signal, kind, setting, label) {
        return { script: signal.script, offsetSamples: signal.offsetSamples, kind, setting, label, buffer: null, failed: false, buttons: [] };
    }

    const dry = makeTrack(batch.dry, 'dry', null, 'input');
    const settings = batch.settings.map((setting, index) => {
        const entry = { ...setting, key: index < 9 ? String(index + 1) : index === 9 ? '0' : '' };
        entry.output = makeTrack(setting.output, 'output', entry, setting.setting);
        entry.difference = makeTrack(setting.difference, 'difference', entry, setting.setting + ', difference');
        return entry;
    });

    // The input and the first output first, so that the page plays while the rest loads.
    const loadOrder = [dry, ...settings.map(s => s.output), ...settings.map(s => s.difference)];
    const tracksByScript = new Map(loadOrder.map(track => [track.script, track]));
    const timings = { playableMs: null, loadedMs: null };
    let numLoaded = 0;

    const transport = {
        selected: settings.length > 0 ? settings[0].output : dry,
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

    const abx = { running: false, a: null, b: null, trials: 0, results: [] };
    // Which of A and B the current trial's X is lives here only, never in the page's markup.
    let abxXIsA = false;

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

    /** A position on the input's time line, on a sample of the input. */
    function onSample(seconds) {
        return Math.round(seconds * sampleRateHz) / sampleRateHz;
    }

    /** The context time of the first of its sample frames at or after time: starting every
        signal on a frame and at a sample plays its samples exactly, with no interpolation. */
    function scheduleTime() {
        return Math.ceil((context.currentTime + scheduleAheadSeconds) * context.sampleRate) / context.sampleRate;
    }

    function positionAt(time) {
        if (!transport.playing)
            return transport.position;

        let position = transport.anchorPosition + Math.max(0, time - transport.anchorTime);
        const loop = transport.loop;

        if (loop && position >= loop.end)
            position = loop.start + ((position - loop.start) % (loop.end - loop.start));

        return Math.min(position, durationSeconds);
    }

    function currentPosition() {
        return transport.playing ? positionAt(context.currentTime) : transport.position;
    }

    function levelFor(track) {
        if (!transport.levelMatch || track.kind !== 'output')
            return 1;

        const { rmsInDb, rmsOutDb } = track.setting.report;

        if (rmsInDb === null || rmsOutDb === null)
            return 1;

        return Math.pow(10, Math.min(rmsInDb - rmsOutDb, maxMatchGainDb) / 20);
    }

    /** Plays track from position (seconds on the input's time line) at the context time when,
        fading in over fadeSeconds. */
    function startVoice(track, when, position) {
        const source = new AudioBufferSourceNode(context, { buffer: track.buffer });

        if (transport.loop) {
            source.loop = true;
            source.loopStart = transport.loop.start;
            source.loopEnd = transport.loop.end;
        }

        const fader = new GainNode(context, { gain: 0 });
        const level = new GainNode(context, { gain: levelFor(track) });
        source.connect(fader).connect(level).connect(master);
        fader.gain.setValueAtTime(0, when);
        fader.gain.linearRampToValueAtTime(1, when + fadeSeconds);
        source.start(when, position);

        const voice = { track, source, fader, level, stopped: false };
        source.onended = () => {
            source.disconnect();
            fader.disconnect();
            level.disconnect();

            if (!voice.stopped && transport.voice === voice)
                reachedEnd();
        };
        return voice;
    }

    function stopVoice(voice, when) {
        if (!voice || voice.stopped)
            return;

        voice.stopped = true;
        voice.fader.gain.cancelScheduledValues(when);
        voice.fader.gain.setValueAtTime(1, when);
        voice.fader.gain.linearRampToValueAtTime(0, when + fadeSeconds);
        voice.source.stop(when + fadeSeconds);
    }

    /** Starts the selected signal at position, at the context time when, in place of whatever played. */
    function startPlayingAt(when, position) {
        stopVoice(transport.voice, when);
        transport.anchorTime = when;
        transport.anchorPosition = position;
        transport.playing = true;
        transport.voice = startVoice(transport.selected, when, position);
        showTransport();
        requestAnimationFrame(animate);
    }

    async function play() {
        if (transport.playing || transport.starting || !transport.selected.buffer)
            return;

        transport.starting = true;
        ensureContext();

        try {
            if (context.state !== 'running')
                await context.resume();
        } finally {
            transport.starting = false;
        }

        let position = transport.position >= durationSeconds ? 0 : transport.position;
        const loop = transport.loop;

        if (loop && (position < loop.start || position >= loop.end))
            position = loop.start;

        startPlayingAt(scheduleTime(), position);
    }

    function pause() {
        if (!transport.playing)
            return;

        transport.position = onSample(positionAt(context.currentTime));
        transport.playing = false;
        stopVoice(transport.voice, context.currentTime);
        transport.voice = null;
        showTransport();
    }

    function togglePlay() {
        if (transport.playing)
            pause();
        else
            play();
    }

    function reachedEnd() {
        transport.playing = false;
        transport.voice = null;
        transport.position = 0;
        showTransport();
    }

    /** Switches what plays; the time line runs on, so the music continues where it was. */
    function switchTo(track) {
        if (!track.buffer)
            return;

        transport.selected = track;

        if (transport.playing) {
            const when = scheduleTime();
            const outgoing = transport.voice;
            transport.voice = startVoice(track, when, onSample(positionAt(when)));
            stopVoice(outgoing, when);
        }

        showSelection();
    }

    function select(track) {
        if (!abx.running)
            switchTo(track);
    }

    function moveTo(position) {
        position = onSample(Math.min(Math.max(position, 0), durationSeconds));
        const loop = transport.loop;

        if (loop && (position < loop.start || position >= loop.end))
            transport.loop = null;

        if (transport.playing)
            startPlayingAt(scheduleTime(), position);
        else
            transport.position = position;

        showTransport();
    }

    function setLoop(start, end) {
        start = onSample(start);
        transport.loop = { start, end: onSample(end) };

        if (transport.playing)
            startPlayingAt(scheduleTime(), start);
        else
            transport.position = start;

        showTransport();
    }

    function clearLoop() {
        if (!transport.loop)
            return;

        if (transport.playing) {
            const when = scheduleTime();
            const position = onSample(positionAt(when));
            transport.loop = null;
            startPlayingAt(when, position);
        } else {
            transport.loop = null;
        }

        showTransport();
    }

    function setLevelMatch(enabled) {
        transport.levelMatch = enabled;

        if (transport.voice)
            transport.voice.level.gain.setTargetAtTime(levelFor(transport.voice.track), context.currentTime, 0.01);
    }

    // Loading

    const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

    function decodeSamples(base64) {
        const text = atob(base64);
        const bytes = new Uint8Array(text.length);

        for (let i = 0; i < text.length; ++i)
            bytes[i] = text.charCodeAt(i);

        if (littleEndian)
            return new Float32Array(bytes.buffer, 0, bytes.length >> 2);

        const view = new DataView(bytes.buffer);
        const samples = new Float32Array(bytes.length >> 2);

        for (let i = 0; i < samples.length; ++i)
            samples[i] = view.getFloat32(4 * i, true);

        return samples;
    }

    /** The signal on the input's time line: offsetSamples skipped at its start and silence after
        its end, so that every signal has the input's length and one position means one moment. */
    function makeAlignedBuffer(samples, numChannels, offsetSamples) {
        const fileLength = Math.floor(samples.length / numChannels);
        const buffer = new AudioBuffer({ numberOfChannels: numChannels, length: Math.max(1, batch.numSamples), sampleRate: sampleRateHz });

        for (let channel = 0; channel < numChannels; ++channel) {
            const start = channel * fileLength + Math.min(offsetSamples, fileLength);
            const end = Math.min(start + buffer.length, (channel + 1) * fileLength);
            buffer.copyToChannel(samples.subarray(start, end), channel);
        }

        return buffer;
    }

    function receiveAudio(script, numChannels, base64) {
        const track = tracksByScript.get(script);

        if (track && !track.buffer)
            track.buffer = makeAlignedBuffer(decodeSamples(base64), numChannels, track.offsetSamples);
    }

    function loadTrack(index) {
        if (index >= loadOrder.length) {
            timings.loadedMs = performance.now();
            showLoadStatus();
            return;
        }

        const track = loadOrder[index];
        const script = document.createElement('script');
        const next = () => {
            script.remove();
            track.failed = !track.buffer;
            numLoaded += track.buffer ? 1 : 0;
            trackLoaded(track);

            // Let the page draw and answer between two signals; and once it can play, let it
            // finish loading before the rest, which then loads in the background.
            if (timings.playableMs === null || document.readyState === 'complete')
                setTimeout(() => loadTrack(index + 1), 0);
            else
                window.addEventListener('load', () => loadTrack(index + 1), { once: true });
        };
        script.onload = next;
        script.onerror = next;
        script.src = track.script;
        document.body.appendChild(script);
    }

    function trackLoaded(track) {
        for (const button of track.buttons)
            button.disabled = !track.buffer;

        if (track === dry)
            drawPositionBar();

        if (timings.playableMs === null && transport.selected.buffer && dry.buffer) {
            timings.playableMs = performance.now();
            element('play').disabled = false;
        }

        showAbxChoices();
        showLoadStatus();
    }

    // Showing it

    function formatTime(seconds) {
        const minutes = Math.floor(seconds / 60);
        return `${minutes}:${(seconds - 60 * minutes).toFixed(3).padStart(6, '0')}`;
    }

    function formatDb(db) {
        return db === null ? '-inf' : db.toFixed(2);
    }

    function formatDelay(report) {
        if (report.trueDelay === null)
            return '-';

        return `${report.trueDelay} (${report.excessDelay >= 0 ? '+' : ''}${report.excessDelay})`;
    }

    function showLoadStatus() {
        const failed = loadOrder.filter(track => track.failed);
        const status = element('load-status');

        if (failed.length > 0)
            status.textContent = `Could not load ${failed.map(track => track.script).join(', ')}: open this page in the folder the batch wrote it to, beside its page folder.`;
        else if (numLoaded < loadOrder.length)
            status.textContent = `Loading signals: ${numLoaded} of ${loadOrder.length}${timings.playableMs !== null ? '; the first output plays already.' : '.'}`;
        else
            status.textContent = '';

        status.hidden = status.textContent === '';
    }

    function nowPlayingLabel() {
        if (abx.running)
            return abx.playingLabel || '';

        const track = transport.selected;
        return track.kind === 'dry' ? 'input' : track.kind === 'difference' ? `${track.setting.setting}: difference` : track.setting.setting;
    }

    function showSelection() {
        for (const track of loadOrder)
            for (const button of track.buttons)
                button.setAttribute('aria-pressed', String(!abx.running && track === transport.selected));

        element('now-playing').textContent = nowPlayingLabel();
    }

    function showTransport() {
        element('play').textContent = transport.playing ? 'Pause' : 'Play';
        element('clear-loop').disabled = !transport.loop;
        showPosition();
    }

    function showPosition() {
        const position = context ? currentPosition() : transport.position;
        element('position').textContent = `${formatTime(position)} / ${formatTime(durationSeconds)}`;
        drawPositionBar();
    }

    function animate() {
        showPosition();

        if (transport.playing)
            requestAnimationFrame(animate);
    }

    // The position bar: the input's waveform, the loop range and where playback is.

    const bar = element('position-bar');
    let barPeaks = null;
    let drag = null;

    function colour(name) {
        return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    }

    function computePeaks(columns) {
        const peaks = new Float32Array(2 * columns);
        const channels = Array.from({ length: dry.buffer.numberOfChannels }, (_, channel) => dry.buffer.getChannelData(channel));
        const perColumn = batch.numSamples / columns;

        for (let column = 0; column < columns; ++column) {
            let low = 0;
            let high = 0;
            const end = Math.min(batch.numSamples, Math.ceil((column + 1) * perColumn));

            for (const data of channels) {
                for (let i = Math.floor(column * perColumn); i < end; ++i) {
                    low = Math.min(low, data[i]);
                    high = Math.max(high, data[i]);
                }
            }

            peaks[2 * column] = low;
            peaks[2 * column + 1] = high;
        }

        return peaks;
    }

    function drawPositionBar() {
        const scale = window.devicePixelRatio || 1;
        const width = Math.max(1, Math.round(bar.clientWidth * scale));
        const height = Math.max(1, Math.round(bar.clientHeight * scale));

        if (bar.width !== width || bar.height !== height) {
            bar.width = width;
            bar.height = height;
            barPeaks = null;
        }

        const g = bar.getContext('2d');
        g.fillStyle = colour('--bar-background');
        g.fillRect(0, 0, width, height);

        if (durationSeconds <= 0)
            return;

        const xOf = seconds => (seconds / durationSeconds) * width;
        const range = drag && drag.moved ? { start: secondsAt(Math.min(drag.startX, drag.x)), end: secondsAt(Math.max(drag.startX, drag.x)) } : transport.loop;

        if (range) {
            g.fillStyle = colour('--loop');
            g.fillRect(xOf(range.start), 0, xOf(range.end) - xOf(range.start), height);
        }

        if (dry.buffer) {
            barPeaks = barPeaks || computePeaks(width);
            g.fillStyle = colour('--wave');

            for (let column = 0; column < width; ++column) {
                const top = (0.5 - 0.5 * Math.min(1, barPeaks[2 * column + 1])) * height;
                const bottom = (0.5 - 0.5 * Math.max(-1, barPeaks[2 * column])) * height;
                g.fillRect(column, top, 1, Math.max(1, bottom - top));
            }
        }

        const position = context ? currentPosition() : transport.position;
        g.fillStyle = colour('--playhead');
        g.fillRect(Math.round(xOf(position)) - scale, 0, 2 * scale, height);
    }

    function secondsAt(x) {
        return Math.min(Math.max(x / bar.clientWidth, 0), 1) * durationSeconds;
    }

    bar.addEventListener('pointerdown', event => {
        if (durationSeconds <= 0 || event.button !== 0)
            return;

        bar.setPointerCapture(event.pointerId);
        drag = { startX: event.offsetX, x: event.offsetX, moved: false };
    });

    bar.addEventListener('pointermove', event => {
        if (!drag)
            return;

        drag.x = event.offsetX;
        drag.moved = drag.moved || Math.abs(drag.x - drag.startX) >= dragThresholdPixels;
        drawPositionBar();
    });

    bar.addEventListener('pointerup', event => {
        if (!drag)
            return;

        drag.x = event.offsetX;
        const start = secondsAt(Math.min(drag.startX, drag.x));
        const end = secondsAt(Math.max(drag.startX, drag.x));
        const moved = drag.moved;
        drag = null;

        if (!moved)
            moveTo(secondsAt(event.offsetX));
        else if (end - start >= minLoopSeconds)
            setLoop(start, end);
        else
            drawPositionBar();
    });

    bar.addEventListener('pointercancel', () => {
        drag = null;
        drawPositionBar();
    });

    window.addEventListener('resize', drawPositionBar);

    // The report table, which is also where a signal is picked

    function cell(row, content, className) {
        const td = document.createElement('td');

        if (content instanceof Node)
            td.appendChild(content);
        else
            td.textContent = content;

        if (className)
            td.className = className;

        row.appendChild(td);
        return td;
    }

    function listenButton(track, text, title) {
        const button = document.createElement('button');
        button.type = 'button';
        button.textContent = text;
        button.title = title;
        button.disabled = true;
        button.setAttribute('aria-pressed', 'false');
        button.addEventListener('click', () => select(track));
        track.buttons.push(button);
        return button;
    }

    function link(href, text) {
        const a = document.createElement('a');
        a.href = href;
        a.textContent = text;
        return a;
    }

    function buildTable() {
        const body = element('report').tBodies[0];
        const dryRow = body.insertRow();
        dryRow.className = 'dry';
        cell(dryRow, 'd', 'key');
        cell(dryRow, 'input', 'setting');
        cell(dryRow, listenButton(dry, 'Input', 'Play the input (d)'));
        cell(dryRow, '', 'number');
        cell(dryRow, '', 'number');
        cell(dryRow, '', 'number');
        cell(dryRow, '', 'number');
        cell(dryRow, '', 'number');
        cell(dryRow, settings.length > 0 ? formatDb(settings[0].report.rmsInDb) : '', 'number');
        cell(dryRow, '', 'number');

        for (const setting of settings) {
            const report = setting.report;
            const row = body.insertRow();
            cell(row, setting.key, 'key');

            const name = document.createElement('span');
            name.textContent = setting.setting + ' ';
            const files = document.createElement('span');
            files.className = 'files';
            files.append(link(setting.file, 'wav'), ' ', link(setting.differenceFile, 'difference wav'));
            const settingCell = cell(row, name, 'setting');
            settingCell.appendChild(files);

            const listen = document.createElement('span');
            listen.className = 'listen';
            const keyHint = setting.key ? ` (${setting.key}, shift+${setting.key})` : '';
            listen.append(listenButton(setting.output, 'Output', `Play this setting's output${setting.key ? ` (${setting.key})` : ''}`),
                          listenButton(setting.difference, 'Difference', `Play the output minus the input${keyHint}`));
            cell(row, listen);

            cell(row, String(report.latency), 'number');
            cell(row, formatDelay(report), 'number');
            cell(row, formatDb(report.samplePeakDb), 'number');
            cell(row, formatDb(report.truePeakDb), report.overshoot ? 'number over' : 'number');
            cell(row, String(report.overs), report.overs > 0 ? 'number over' : 'number');
            cell(row, formatDb(report.rmsOutDb), 'number');
            cell(row, formatDb(report.differenceDb), 'number');
        }
    }

    function buildPictures() {
        const section = element('pictures');
        const figure = (src, caption) => {
            const f = document.createElement('figure');
            const img = document.createElement('img');
            img.src = src;
            img.alt = caption;
            img.loading = 'lazy';
            const c = document.createElement('figcaption');
            c.textContent = caption;
            f.append(img, c);
            section.appendChild(f);
        };

        if (batch.overview)
            figure(batch.overview, 'Every setting beside the input');

        for (const setting of settings)
            if (setting.picture)
                figure(setting.picture, `${setting.setting}: input and output waveforms and spectrograms`);

        if (section.children.length > 0) {
            const heading = document.createElement('h2');
            heading.textContent = 'Pictures';
            section.prepend(heading);
        }
    }

    // Blind ABX

    function abxCandidates() {
        return [dry, ...settings.map(setting => setting.output)];
    }

    function showAbxChoices() {
        const candidates = abxCandidates();

        // At first A is the first output, and B the second or, with only one, the input.
        for (const [id, first] of [['abx-a', 1], ['abx-b', candidates.length > 2 ? 2 : 0]]) {
            const chooser = element(id);

            if (chooser.options.length === 0) {
                candidates.forEach((track, index) => chooser.add(new Option(track.kind === 'dry' ? 'input' : track.setting.setting, String(index))));
                chooser.value = String(first);
            }
        }

        const a = candidates[Number(element('abx-a').value)];
        const b = candidates[Number(element('abx-b').value)];
        element('abx-start').disabled = abx.running || a === b || !a.buffer || !b.buffer;
    }

    function randomBit() {
        const value = new Uint8Array(1);
        crypto.getRandomValues(value);
        return (value[0] & 1) === 1;
    }

    function startAbx() {
        const candidates = abxCandidates();
        const a = candidates[Number(element('abx-a').value)];
        const b = candidates[Number(element('abx-b').value)];
        const trials = Math.min(Math.max(Math.round(Number(element('abx-trials').value)) || 1, 1), maxAbxTrials);

        if (a === b || !a.buffer || !b.buffer)
            return;

        element('abx-trials').value = String(trials);
        Object.assign(abx, { running: true, a, b, trials, results: [], playingLabel: '' });
        element('abx-setup').querySelectorAll('select, input, button').forEach(control => (control.disabled = true));
        element('abx-trial').hidden = false;
        element('abx-result').hidden = true;
        startTrial();
        playAbx('a');
    }

    function startTrial() {
        abxXIsA = randomBit();
        element('abx-progress').textContent = `Trial ${abx.results.length + 1} of ${abx.trials}`;
    }

    function playAbx(which) {
        if (!abx.running)
            return;

        const track = which === 'a' ? abx.a : which === 'b' ? abx.b : abxXIsA ? abx.a : abx.b;
        abx.playingLabel = which.toUpperCase();
        switchTo(track);

        if (!transport.playing)
            play();
    }

    function answerAbx(answeredA) {
        if (!abx.running)
            return;

        abx.results.push({ xWasA: abxXIsA, answeredA });
        // Nothing plays into the next trial, so that hearing a change tells nothing about its X.
        pause();
        abx.playingLabel = '';

        if (abx.results.length < abx.trials) {
            startTrial();
            showSelection();
        } else {
            finishAbx(true);
        }
    }

    function finishAbx(completed) {
        abx.running = false;
        element('abx-trial').hidden = true;
        element('abx-setup').querySelectorAll('select, input, button').forEach(control => (control.disabled = false));
        transport.selected = abx.a;
        showAbxChoices();
        showSelection();

        if (!completed)
            return;

        const correct = abx.results.filter(result => result.xWasA === result.answeredA).length;
        const pValue = listeningStatistics.abxPValue(correct, abx.trials);
        const shownP = pValue < 1e-4 ? pValue.toExponential(2) : pValue.toFixed(4);
        element('abx-score').textContent = `Score: ${correct} of ${abx.trials} correct. p = ${shownP}: the chance of scoring at least this well by guessing.`;

        const name = track => (track.kind === 'dry' ? 'input' : track.setting.setting);
        const body = element('abx-answers').tBodies[0];
        body.replaceChildren();

        abx.results.forEach((result, index) => {
            const row = body.insertRow();
            cell(row, String(index + 1), 'number');
            cell(row, `${result.xWasA ? 'A' : 'B'} (${name(result.xWasA ? abx.a : abx.b)})`);
            cell(row, result.answeredA ? 'A' : 'B');
            cell(row, result.xWasA === result.answeredA ? 'right' : 'wrong', result.xWasA === result.answeredA ? 'right' : 'wrong');
        });

        element('abx-result').hidden = false;
    }

    // Keys and buttons

    function isTextEntry(target) {
        return target instanceof Element && target.matches('input[type=number], input[type=text], select, textarea');
    }

    document.addEventListener('keydown', event => {
        if (event.ctrlKey || event.metaKey || event.altKey || isTextEntry(event.target))
            return;

        if (event.code === 'Space') {
            // Space also clicks a focused button; the page's meaning of it wins.
            event.preventDefault();
            if (!event.repeat)
                togglePlay();
            return;
        }

        const key = event.key.toLowerCase();

        if (abx.running) {
            if (key === 'a' || key === 'b' || key === 'x') {
                event.preventDefault();
                playAbx(key);
            }
            return;
        }

        const digit = /^Digit([0-9])$/.exec(event.code);

        if (digit) {
            const setting = settings[digit[1] === '0' ? 9 : Number(digit[1]) - 1];

            if (setting) {
                event.preventDefault();
                select(event.shiftKey ? setting.difference : setting.output);
            }
        } else if (key === 'd') {
            event.preventDefault();
            select(dry);
        }
    });

    document.addEventListener('keyup', event => {
        if (event.code === 'Space' && !isTextEntry(event.target))
            event.preventDefault();
    });

    element('play').addEventListener('click', togglePlay);
    element('clear-loop').addEventListener('click', clearLoop);
    element('level-match').addEventListener('change', event => setLevelMatch(event.target.checked));
    element('abx-a').addEventListener('change', showAbxChoices);
    element('abx-b').addEventListener('change', showAbxChoices);
    element('abx-start').addEventListener('click', startAbx);
    element('abx-play-a').addEventListener('click', () => playAbx('a'));
    element('abx-play-b').addEventListener('click', () => playAbx('b'));
    element('abx-play-x').addEventListener('click', () => playAbx('x'));
    element('abx-answer-a').addEventListener('click', () => answerAbx(true));
    element('abx-answer-b').addEventListener('click', () => answerAbx(false));
    element('abx-stop').addEventListener('click', () => {
        pause();
        finishAbx(false);
    });

    window.listeningPage = {
        receiveAudio,
        /** Where playback is on the input's time line, in seconds. */
        get positionSeconds() {
            return context ? currentPosition() : transport.position;
        },
        get playing() {
            return transport.playing;
        },
        /** performance.now() when the first output could play and when every signal was in. */
        timings,
    };

    element('input-description').textContent = batch.input;
    buildTable();
    buildPictures();
    showAbxChoices();
    showSelection();
    showTransport();

    if (durationSeconds > 0) {
        loadTrack(0);
    } else {
        element('load-status').textContent = 'The input is empty: there is nothing to play.';
    }
})();
