// The listening page's time line under node: where playback is, how a loop wraps, where play
// starts and a seek lands, when and where a switch takes over, the level match, how each signal
// is lined up with the input by its delay, and what a click or a drag on the position bar does.
'use strict';

const assert = require('node:assert');
const test = require('node:test');
const transport = require('../../host/page/transport.js');

const rate = 48000;
const duration = 6;
const loop = { start: 2, end: 2.6 };

const near = (actual, expected, what, tolerance = 1e-9) =>
    assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual}, expected ${expected}`);

test('the position runs on from its anchor, waits for a start scheduled ahead, wraps in a loop and stops at the end', () => {
    const playing = { playing: true, anchorTime: 10, anchorPosition: 1, position: 4, loop: null };
    const cases = [
        { what: 'paused', state: { ...playing, playing: false }, time: 12, position: 4 },
        { what: 'before a scheduled start', state: playing, time: 9.97, position: 1 },
        { what: 'playing', state: playing, time: 11.25, position: 2.25 },
        { what: 'past the end', state: playing, time: 30, position: duration },
        { what: 'in a loop', state: { ...playing, anchorPosition: 2.1, loop }, time: 10.3, position: 2.4 },
        { what: 'at the loop end', state: { ...playing, anchorPosition: 2.1, loop }, time: 10.5, position: 2 },
        { what: 'round a loop three times', state: { ...playing, anchorPosition: 2.1, loop }, time: 12.2, position: 2.5 },
        { what: 'into a loop from before it', state: { ...playing, anchorPosition: 1.5, loop }, time: 11.2, position: 2.1 },
        { what: 'round a loop that ends at the end', state: { ...playing, anchorPosition: 5.5, loop: { start: 5, end: duration } }, time: 11.25, position: 5.75 },
    ];

    for (const { what, state, time, position } of cases)
        near(transport.positionAt(state, time, duration), position, what);
});

test('play starts where it paused, from the top after the end, and at the loop start outside the loop', () => {
    const cases = [
        { position: 1.5, loop: null, start: 1.5 },
        { position: duration, loop: null, start: 0 },
        { position: 2.3, loop, start: 2.3 },
        { position: 1.5, loop, start: 2 },
        { position: 2.6, loop, start: 2 },
        { position: duration, loop, start: 2 },
    ];

    for (const { position, loop, start } of cases)
        assert.strictEqual(transport.startPosition(position, loop, duration), start, `paused at ${position}, loop ${JSON.stringify(loop)}`);
});

test('a seek lands on a sample within the input and clears a loop it leaves', () => {
    const cases = [
        { to: -1, position: 0, keepsLoop: false },
        { to: 9, position: duration, keepsLoop: false },
        { to: 1.00001, position: 1, keepsLoop: false },
        { to: 1.00002, position: 48001 / rate, keepsLoop: false },
        { to: 2, position: 2, keepsLoop: true },
        { to: 2.5, position: 2.5, keepsLoop: true },
        { to: 2.6, position: 2.6, keepsLoop: false },
    ];

    for (const { to, position, keepsLoop } of cases) {
        const target = transport.seek(to, loop, duration, rate);
        assert.strictEqual(target.position, position, `seek to ${to}`);
        assert.strictEqual(target.loop, keepsLoop ? loop : null, `the loop after a seek to ${to}`);
    }

    assert.strictEqual(transport.seek(3, null, duration, rate).loop, null);
    assert.deepStrictEqual(transport.makeLoop(2.0000049, 2.6000151, rate), { start: 2, end: 2.6 + 1 / rate });
});

test('a switch takes over on a context frame after the lead time, at the sample the outgoing signal is at then', () => {
    const cases = [
        { what: 'playing on', state: { playing: true, anchorTime: 10, anchorPosition: 1, loop: null }, currentTime: 12.3, frameRate: rate, position: 3.34 },
        { what: 'across the loop end', state: { playing: true, anchorTime: 10, anchorPosition: 2, loop }, currentTime: 10.58, frameRate: rate, position: 2.02 },
        { what: 'in a context at another rate', state: { playing: true, anchorTime: 0.5, anchorPosition: 0, loop: null }, currentTime: 1.00001, frameRate: 44100, position: 0.54001 },
    ];

    for (const { what, state, currentTime, frameRate, position } of cases) {
        const { when, position: at } = transport.switchPoint(state, currentTime, frameRate, rate, duration);
        const frames = when * frameRate;
        near(frames, Math.round(frames), `${what}: the switch on a frame`, 1e-6);
        assert.ok(when >= currentTime + transport.scheduleAheadSeconds - 1e-9 && when < currentTime + transport.scheduleAheadSeconds + 1 / frameRate, `${what}: switch at ${when}`);
        near(at * rate, Math.round(at * rate), `${what}: the position on a sample`, 1e-6);
        // Within the frame's rounding and half a sample of where the time line is then.
        near(at, position, `${what}: takes over at`, 1 / frameRate + 0.5 / rate);
        near(at, transport.positionAt(state, when, duration), `${what}: where the outgoing is at ${when}`, 0.5 / rate);

        // Both signals ramp over the same span from that frame.
        const fade = transport.crossfade(when);
        assert.strictEqual(fade.start, when);
        near(fade.end - fade.start, transport.fadeSeconds, what);
    }
});

test('the level match plays outputs at the input\'s RMS, raising by 20 dB at most, and leaves other signals alone', () => {
    const output = (rmsInDb, rmsOutDb) => ({ kind: 'output', setting: { report: { rmsInDb, rmsOutDb } } });
    const cases = [
        { what: 'off', track: output(-20, -29), levelMatch: false, gain: 1 },
        { what: 'a quiet output', track: output(-20, -29), levelMatch: true, gain: 10 ** (9 / 20) },
        { what: 'a loud output', track: output(-20, -17), levelMatch: true, gain: 10 ** (-3 / 20) },
        { what: 'a very quiet output', track: output(-20, -50), levelMatch: true, gain: 10 },
        { what: 'a silent output', track: output(-20, null), levelMatch: true, gain: 1 },
        { what: 'a difference signal', track: { ...output(-20, -29), kind: 'difference' }, levelMatch: true, gain: 1 },
        { what: 'the input', track: { kind: 'dry', setting: null }, levelMatch: true, gain: 1 },
    ];

    for (const { what, track, levelMatch, gain } of cases)
        near(transport.matchGain(track, levelMatch), gain, what, 1e-12);
});

test('each channel is lined up with the input by skipping its delay, and never reads another channel', () => {
    // Two planar channels of ten samples, each sample telling its channel and index.
    const stereo = Float32Array.from({ length: 20 }, (_, i) => 100 * Math.floor(i / 10) + (i % 10));
    const range = (from, to, channel = 0) => Array.from({ length: to - from }, (_, i) => 100 * channel + from + i);
    const cases = [
        { what: 'no delay', samples: stereo, numChannels: 2, offset: 0, length: 10, channels: [range(0, 10), range(0, 10, 1)] },
        { what: 'a delay: silence after the end', samples: stereo, numChannels: 2, offset: 3, length: 10, channels: [range(3, 10), range(3, 10, 1)] },
        { what: 'a signal longer than the input', samples: stereo, numChannels: 2, offset: 3, length: 4, channels: [range(3, 7), range(3, 7, 1)] },
        { what: 'a delay longer than the signal', samples: stereo, numChannels: 2, offset: 12, length: 10, channels: [[], []] },
        { what: 'a stray sample after the last channel', samples: Float32Array.of(...stereo, 999), numChannels: 2, offset: 8, length: 10, channels: [range(8, 10), range(8, 10, 1)] },
        { what: 'mono', samples: stereo, numChannels: 1, offset: 15, length: 10, channels: [[105, 106, 107, 108, 109]] },
    ];

    for (const { what, samples, numChannels, offset, length, channels } of cases)
        assert.deepStrictEqual(transport.alignedChannels(samples, numChannels, offset, length).map(channel => Array.from(channel)), channels, what);
});

test('on the position bar a click moves, a drag loops its range either way, and a short drag does nothing', () => {
    const width = 600;
    const cases = [
        { what: 'a click', startX: 100, x: 102, moved: false, release: { kind: 'move', position: 1.02 } },
        { what: 'a click left of the bar', startX: -5, x: -5, moved: false, release: { kind: 'move', position: 0 } },
        { what: 'a drag', startX: 200, x: 260, moved: true, release: { kind: 'loop', start: 2, end: 2.6 } },
        { what: 'a drag to the left', startX: 260, x: 200, moved: true, release: { kind: 'loop', start: 2, end: 2.6 } },
        { what: 'a drag past the end', startX: 550, x: 900, moved: true, release: { kind: 'loop', start: 5.5, end: duration } },
        // A drag that went far enough to count and came back.
        { what: 'a drag shorter than a loop', startX: 300, x: 304, moved: true, release: { kind: 'none' } },
    ];

    for (const { what, startX, x, moved, release } of cases) {
        const actual = transport.barRelease(startX, x, moved, width, duration);
        assert.deepStrictEqual(Object.keys(actual), Object.keys(release), what);
        for (const key of Object.keys(release))
            typeof release[key] === 'number' ? near(actual[key], release[key], `${what}: ${key}`) : assert.strictEqual(actual[key], release[key], what);
    }

    assert.deepStrictEqual([-4, -3, 3, 4].map(dx => transport.dragMoves(100, 100 + dx)), [true, false, false, true]);
});
