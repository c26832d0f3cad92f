// The listening page in Debian's Chromium, opened from disk as a person would open it: a batch
// of three settings written with --html, then the page's list, transport, A/B switching, loop
// and ABX test driven through its keys, mouse and buttons. What the page plays is recorded at
// its output and found again in the input by cross-correlation, so the checks are on the sound
// itself and not only on the page's own idea of where it is.
'use strict';

const assert = require('node:assert');
const fs = require('fs');
const os = require('os');
const path = require('path');
const test = require('node:test');
const { pathToFileURL } = require('url');
const { launchBrowser, runRender } = require('./browser.js');
const { writeFloatWav, readFloatWav } = require('./wav.js');

const sampleRateHz = 48000;
const inputSeconds = 6;
const settingLines = ['codec="G.711 mu-law"', 'codec=Opus opusBitrate=64000', 'codec="IMA ADPCM" outputGain=-9'];
const blockSize = 1024;

const sleep = ms => new Promise(resolve => setTimeout(resolve, ms));

/** Stereo low-passed noise from a fixed seed under a slow swell: no stretch of it resembles
    another, so a block of what the page plays can be found in it by correlation. */
function makeInput() {
    let seed = 12345;
    const random = () => {
        seed = (Math.imul(seed, 1664525) + 1013904223) >>> 0;
        return seed / 2 ** 32 - 0.5;
    };

    const numSamples = inputSeconds * sampleRateHz;
    const channels = [new Float32Array(numSamples), new Float32Array(numSamples)];
    const state = [0, 0];

    for (let i = 0; i < numSamples; ++i) {
        const swell = 0.55 + 0.35 * Math.sin((2 * Math.PI * i) / (1.3 * sampleRateHz));
        channels.forEach((channel, c) => {
            state[c] = 0.7 * state[c] + random();
            channel[i] = 0.3 * swell * state[c];
        });
    }

    return channels;
}

/** What the page's single-input recorder hears of a stereo signal: the mean of its channels. */
function toMono(channels) {
    return channels[0].map((left, i) => 0.5 * (left + channels[1][i]));
}

/** Runs in the page before its own script: the first node that feeds the speakers also feeds
    a recorder on the audio thread, which hands over each block it hears with the number of the
    context's sample frame it starts at. */
function installRecorder() {
    const processor = `
        class TestRecorder extends AudioWorkletProcessor {
            constructor() {
                super();
                this.block = new Float32Array(${1024});
                this.filled = 0;
                this.port.onmessage = event => { this.recording = event.data; this.filled = 0; };
            }
            process(inputs) {
                const channels = inputs[0];
                if (!this.recording || channels.length === 0)
                    return true;
                if (this.filled === 0)
                    this.frame = currentFrame;
                for (let i = 0; i < channels[0].length; ++i)
                    this.block[this.filled + i] = channels.length > 1 ? 0.5 * (channels[0][i] + channels[1][i]) : channels[0][i];
                this.filled += channels[0].length;
                if (this.filled === this.block.length) {
                    this.port.postMessage({ frame: this.frame, samples: this.block.slice() });
                    this.filled = 0;
                }
                return true;
            }
        }
        registerProcessor('test-recorder', TestRecorder);`;

    const recorder = { blocks: [], ready: null };
    const connect = AudioNode.prototype.connect;

    AudioNode.prototype.connect = function (target, ...rest) {
        if (target instanceof AudioDestinationNode && !recorder.ready) {
            const source = this;
            // A page opened from disk may load a worklet from a data: URL, not from a blob.
            recorder.ready = source.context.audioWorklet.addModule('data:text/javascript;base64,' + btoa(processor)).then(() => {
                recorder.node = new AudioWorkletNode(source.context, 'test-recorder', { numberOfOutputs: 0 });
                recorder.node.port.onmessage = event => recorder.blocks.push(event.data);
                connect.call(source, recorder.node);
            });
        }

        return connect.call(this, target, ...rest);
    };

    recorder.start = async () => {
        await recorder.ready;
        recorder.blocks = [];
        recorder.node.port.postMessage(true);
    };
    recorder.stop = async () => {
        recorder.node.port.postMessage(false);
        await new Promise(resolve => setTimeout(resolve, 100));
        return recorder.blocks.map(block => ({ frame: block.frame, samples: Array.from(block.samples) }));
    };
    window.testRecorder = recorder;
}

/** The start in reference, from..to, where block correlates best, and that correlation (1 for
    an exact copy at any level). */
function locate(block, reference, from, to) {
    const n = block.length;
    const blockEnergy = block.reduce((sum, x) => sum + x * x, 0);
    from = Math.max(0, Math.round(from));
    to = Math.min(reference.length - n, Math.round(to));
    let energy = 0;

    for (let i = from; i < from + n; ++i)
        energy += reference[i] * reference[i];

    let best = { start: -1, correlation: -Infinity };

    for (let start = from; start <= to; ++start) {
        let dot = 0;
        for (let i = 0; i < n; ++i)
            dot += block[i] * reference[start + i];

        const correlation = dot / Math.sqrt(blockEnergy * energy + 1e-30);
        if (correlation > best.correlation)
            best = { start, correlation };

        energy += reference[start + n] ** 2 - reference[start] ** 2;
    }

    return best;
}

/** Finds each recorded block in reference: the first between fromSeconds and toSeconds, every
    later one near where the one before it led to expect it, or a loop's length earlier. `lead`
    is how far the block's place in the input is ahead of the context frame it played at; it
    stays the same while nothing jumps. */
function placeBlocks(blocks, reference, fromSeconds, toSeconds, loopSamples = 0) {
    const searchSamples = 0.1 * sampleRateHz;
    let previous = null;

    return blocks.map(block => {
        let found;

        if (!previous) {
            found = locate(block.samples, reference, fromSeconds * sampleRateHz, toSeconds * sampleRateHz);
        } else {
            const expected = previous.start + block.frame - previous.frame;
            const candidates = [expected, expected - loopSamples].map(at => locate(block.samples, reference, at - searchSamples, at + searchSamples));
            found = candidates.reduce((best, candidate) => (candidate.correlation > best.correlation ? candidate : best));
        }

        previous = { ...found, frame: block.frame, samples: block.samples, lead: found.start - block.frame };
        return previous;
    });
}

/** Level in dB of block minus the stretch of signal it was found at, against the block's own. */
function residualDb(placed, signal) {
    let error = 0;
    let energy = 0;

    placed.samples.forEach((x, i) => {
        error += (x - signal[placed.start + i]) ** 2;
        energy += x * x;
    });

    return 10 * Math.log10(error / energy);
}

/** The chance of at least `correct` of `trials` by guessing, added up term by term. */
function expectedPValue(correct, trials) {
    let p = 0;
    for (let k = correct; k <= trials; ++k) {
        let ways = 1;
        for (let i = 1; i <= k; ++i)
            ways = (ways * (trials - k + i)) / i;
        p += ways / 2 ** trials;
    }
    return p;
}

test('the listening page in Chromium', { timeout: 240000 }, async t => {
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'rasplet-page-test-'));
    const out = path.join(work, 'out');
    const input = makeInput();
    writeFloatWav(path.join(work, 'input.wav'), input, sampleRateHz);
    runRender(['--batch', '--in', path.join(work, 'input.wav'), '--out-dir', out, '--html', ...settingLines.flatMap(line => ['--setting', line])]);

    const report = fs.readFileSync(path.join(out, 'report.jsonl'), 'utf8').trim().split('\n').map(line => JSON.parse(line));
    const dryMono = toMono(input);
    // Each setting's output on the input's time line, as the page should play it.
    const alignedMono = report.map(row => toMono(readFloatWav(path.join(out, row.file)).channels).subarray(row.trueDelay));

    const { browser, close } = await launchBrowser();
    const errors = [];

    try {
        const page = await browser.newPage();
        await page.setViewport({ width: 1200, height: 860 });
        page.on('console', message => message.type() === 'error' && errors.push(message.text()));
        page.on('pageerror', error => errors.push(error.message));
        page.on('requestfailed', request => errors.push(`could not load ${request.url()}`));
        await page.evaluateOnNewDocument(installRecorder);
        await page.goto(pathToFileURL(path.join(out, 'index.html')).href);
        await page.waitForFunction(() => window.listeningPage && listeningPage.timings.playableMs !== null, { timeout: 10000 });

        const position = () => page.evaluate(() => ({ seconds: listeningPage.positionSeconds, ms: performance.now(), playing: listeningPage.playing }));
        const nowPlaying = () => page.$eval('#now-playing', element => element.textContent);

        await t.test('lists the input and the three settings with their figures', async () => {
            await page.waitForFunction(() => listeningPage.timings.loadedMs !== null, { timeout: 20000 });
            const timings = await page.evaluate(() => listeningPage.timings);
            t.diagnostic(`3 settings of ${inputSeconds} s: playable ${timings.playableMs.toFixed(0)} ms after opening, every signal in after ${timings.loadedMs.toFixed(0)} ms`);

            const rows = await page.$$eval('#report tbody tr', trs => trs.map(tr => Array.from(tr.cells, td => td.textContent.trim())));
            assert.deepStrictEqual(rows.map(row => row[0]), ['d', '1', '2', '3']);
            assert.strictEqual(rows[0][1], 'input');

            report.forEach((row, index) => {
                const cells = rows[index + 1];
                assert.ok(cells[1].startsWith(settingLines[index]), cells[1]);
                assert.strictEqual(cells[3], String(row.latency));
                assert.strictEqual(cells[4].split(' ')[0], String(row.trueDelay));
            });

            const buttons = await page.$$eval('#report button', all => all.map(button => !button.disabled));
            assert.deepStrictEqual(buttons, [true, true, true, true, true, true, true]);
        });

        await t.test('space plays the first setting and the position advances', async () => {
            assert.strictEqual(await nowPlaying(), settingLines[0]);
            await page.keyboard.press('Space');
            const start = await position();
            await sleep(600);
            const later = await position();
            assert.ok(later.playing);
            const advanced = later.seconds - start.seconds;
            const elapsed = (later.ms - start.ms) / 1000;
            assert.ok(advanced > 0.5 * elapsed && advanced < elapsed + 0.02, `advanced ${advanced} s in ${elapsed} s`);

            // The time shown moves on with the transport and trails it by at most a frame of the display.
            const shown = /^(\d+):(\d\d\.\d\d\d) \/ 0:06\.000$/.exec(await page.$eval('#position', element => element.textContent));
            const now = await position();
            assert.ok(shown, 'the time shown');
            const shownSeconds = 60 * Number(shown[1]) + Number(shown[2]);
            assert.ok(shownSeconds > start.seconds + 0.1 && shownSeconds <= now.seconds + 0.0005, `shows ${shown[0]} at ${now.seconds} s`);
        });

        await t.test('switching to another setting while playing keeps the position', async () => {
            await page.evaluate(() => testRecorder.start());
            await sleep(700);
            const before = await position();
            await page.keyboard.press('Digit2');
            const after = await position();
            await sleep(700);
            const blocks = await page.evaluate(() => testRecorder.stop());
            await page.keyboard.press('Space');

            assert.strictEqual(await nowPlaying(), settingLines[1]);
            const jumpSeconds = after.seconds - before.seconds - (after.ms - before.ms) / 1000;
            assert.ok(Math.abs(jumpSeconds) < 0.05, `position moved ${jumpSeconds} s more than the time that passed`);

            // In the sound: every block is at the same place relative to the frame it played
            // at, and it is exactly G.711's output before the switch and Opus's after it, each
            // read at the true delay. Only the one or two blocks that hold the short crossfade are neither.
            const placed = placeBlocks(blocks, dryMono, before.seconds - 1.2, before.seconds);
            const leads = placed.map(block => block.lead);
            const spread = Math.max(...leads) - Math.min(...leads);
            const sources = placed.map(block => (residualDb(block, alignedMono[0]) < -60 ? 'G' : residualDb(block, alignedMono[1]) < -60 ? 'O' : '?')).join('');
            t.diagnostic(`switch: ${blocks.length} blocks of ${blockSize} samples, places vary by ${spread} samples, sources ${sources}`);
            assert.ok(blocks.length >= 50, `recorded ${blocks.length} blocks`);
            assert.ok(spread <= 1, `the sound jumped by ${spread} samples`);
            assert.match(sources, /^G{10,}\?{0,2}O{10,}$/);
        });

        await t.test('a loop range dragged on the waveform wraps', async () => {
            const [loopStart, loopEnd] = [2.0, 2.6];
            const bar = await page.$eval('#position-bar', element => {
                const box = element.getBoundingClientRect();
                return { left: box.left + element.clientLeft, top: box.top + element.clientTop, width: element.clientWidth, height: element.clientHeight };
            });
            const xAt = seconds => bar.left + (bar.width * seconds) / inputSeconds;

            await page.keyboard.press('Digit1');
            await page.mouse.move(xAt(loopStart), bar.top + bar.height / 2);
            await page.mouse.down();
            await page.mouse.move(xAt(loopEnd), bar.top + bar.height / 2, { steps: 10 });
            await page.mouse.up();
            await page.evaluate(() => testRecorder.start());
            await page.keyboard.press('Space');

            const positions = [];
            for (let i = 0; i < 50; ++i) {
                positions.push((await position()).seconds);
                await sleep(30);
            }

            const blocks = await page.evaluate(() => testRecorder.stop());
            await page.keyboard.press('Space');

            // A pixel of the bar either way.
            const slack = (inputSeconds / bar.width) * 1.5;
            assert.ok(positions.every(p => p >= loopStart - slack && p <= loopEnd + slack), `positions left the loop: ${positions}`);
            const wraps = positions.filter((p, i) => i > 0 && p < positions[i - 1] - 0.3).length;
            assert.ok(wraps >= 2, `wrapped ${wraps} times in ${positions}`);

            // The sound stays in the loop and goes round as often.
            const audible = blocks.filter(block => block.samples.some(x => x !== 0));
            const loopSamples = Math.round((loopEnd - loopStart) * sampleRateHz);
            const placed = placeBlocks(audible, dryMono, loopStart - slack, loopStart + 0.05, loopSamples).filter(block => block.correlation > 0.9);
            assert.ok(placed.length > 0.8 * audible.length, `found ${placed.length} of ${audible.length} blocks in the input`);
            const starts = placed.map(block => block.start / sampleRateHz);
            assert.ok(starts.every(s => s >= loopStart - slack && s + blockSize / sampleRateHz <= loopEnd + slack), `the sound left the loop: ${starts}`);
            assert.ok(starts.filter((s, i) => i > 0 && s < starts[i - 1] - 0.3).length >= 2, `the sound did not go round: ${starts}`);
        });

        await t.test('the level match plays an output at the input\'s RMS', async () => {
            // The ADPCM setting plays 9 dB down. The loop from the test before plays on.
            await page.click('#level-match');
            await page.keyboard.press('Digit3');
            await page.evaluate(() => testRecorder.start());
            await page.keyboard.press('Space');
            await sleep(500);
            const blocks = await page.evaluate(() => testRecorder.stop());
            await page.keyboard.press('Space');
            await page.click('#level-match');

            const gain = 10 ** ((report[2].rmsInDb - report[2].rmsOutDb) / 20);
            assert.ok(gain > 2.5, `gain ${gain}`);
            const matched = alignedMono[2].map(x => x * gain);
            // The first two blocks that sound may hold the fade-in.
            const audible = blocks.filter(block => block.samples.some(x => x !== 0)).slice(2);
            const placed = placeBlocks(audible, dryMono, 1.9, 2.7, Math.round(0.6 * sampleRateHz)).filter(block => block.correlation > 0.9);
            // Where the loop wraps, a block holds the loop's end and its start and matches neither
            // place in full; the blocks that run on from both neighbours are whole.
            const whole = placed.filter((block, i) => i > 0 && i + 1 < placed.length
                && placed[i - 1].start + blockSize === block.start && block.start + blockSize === placed[i + 1].start);
            assert.ok(whole.length >= 10, `found ${whole.length} of ${audible.length} blocks whole in the input`);
            for (const block of whole)
                assert.ok(residualDb(block, matched) < -60, `${residualDb(block, matched)} dB from the output raised to the input's RMS`);
        });

        await t.test('a blind ABX test of ten trials scores the answers given', async () => {
            const answers = ['A', 'B', 'B', 'A', 'A', 'A', 'B', 'A', 'B', 'B'];
            await page.select('#abx-a', '1');
            await page.select('#abx-b', '2');
            await page.$eval('#abx-trials', element => (element.value = '10'));
            await page.click('#abx-start');

            // The page as a script or a person could read it during each trial, the trial
            // number and the clock aside: it must not differ between trials whose X differ.
            const markup = [];
            for (const [index, answer] of answers.entries()) {
                await page.click('#abx-play-x');
                assert.strictEqual(await nowPlaying(), 'X');
                assert.strictEqual(await page.$eval('#abx-progress', element => element.textContent), `Trial ${index + 1} of 10`);
                markup.push(await page.evaluate(() => document.body.innerHTML.replace(/Trial \d+ of/, '').replace(/<output id="position"[^<]*<\/output>/, '')));
                await page.click(answer === 'A' ? '#abx-answer-a' : '#abx-answer-b');
            }

            const score = await page.$eval('#abx-score', element => element.textContent);
            const results = await page.$$eval('#abx-answers tbody tr', trs => trs.map(tr => Array.from(tr.cells, td => td.textContent)));
            assert.strictEqual(results.length, 10);
            assert.deepStrictEqual(results.map(row => row[2]), answers);

            const xs = results.map(row => row[1][0]);
            assert.deepStrictEqual(results.map(row => row[1]), xs.map(x => (x === 'A' ? `A (${settingLines[0]})` : `B (${settingLines[1]})`)));
            const correct = xs.filter((x, i) => x === answers[i]).length;
            assert.deepStrictEqual(results.map(row => row[3]), xs.map((x, i) => (x === answers[i] ? 'right' : 'wrong')));

            const shown = /^Score: (\d+) of 10 correct\. p = ([0-9.e-]+):/.exec(score);
            assert.ok(shown, score);
            assert.strictEqual(Number(shown[1]), correct);
            assert.ok(Math.abs(Number(shown[2]) - expectedPValue(correct, 10)) <= 5e-5, `${score}; expected p ${expectedPValue(correct, 10)}`);

            markup.forEach((page, i) => assert.strictEqual(page, markup[0], `trial ${i + 1} (X was ${xs[i]}) reads differently from trial 1 (X was ${xs[0]})`));
        });

        // The screenshot for the README: the loop playing through the first setting, after a test.
        await page.keyboard.press('Digit1');
        await page.keyboard.press('Space');
        await sleep(400);
        const screenshot = process.env.LISTENING_PAGE_SCREENSHOT;
        if (screenshot)
            await page.screenshot({ path: screenshot });

        await t.test('the console shows no error', () => {
            assert.deepStrictEqual(errors, []);
        });
    } finally {
        await close();
        fs.rmSync(work, { recursive: true, force: true });
    }
});
