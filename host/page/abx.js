// The listening page's blind ABX test: A and B are two outputs, or one and the input; in each
// trial X is one of them at random, and the score comes with its p-value. Loaded by the listening
// page as a plain script after statistics.js and view.js; node can load it too.
(function (root) {
    'use strict';

    const fromNode = typeof module === 'object' && module.exports;
    const { abxPValue } = fromNode ? require('./statistics.js') : root.listeningStatistics;
    const { cell } = fromNode ? require('./view.js') : root.listeningView;

    const maxAbxTrials = 100;

    function randomBit() {
        const value = new Uint8Array(1);
        crypto.getRandomValues(value);
        return (value[0] & 1) === 1;
    }

    /**
     * The ABX test of page: its controls, and what it plays through page.transport. While it runs
     * the page's own choice of signal is set aside, and page.view shows only A, B or X playing.
     */
    function createAbx(page) {
        const { element, dry, settings } = page;
        const abx = { running: false, a: null, b: null, trials: 0, results: [] };
        // Which of A and B the current trial's X is lives here only, never in the page's markup.
        let xIsA = false;

        function candidates() {
            return [dry, ...settings.map(setting => setting.output)];
        }

        function showChoices() {
            const tracks = candidates();

            // At first A is the first output, and B the second or, with only one, the input.
            for (const [id, first] of [['abx-a', 1], ['abx-b', tracks.length > 2 ? 2 : 0]]) {
                const chooser = element(id);

                if (chooser.options.length === 0) {
                    tracks.forEach((track, index) => chooser.add(new Option(track.kind === 'dry' ? 'input' : track.setting.setting, String(index))));
                    chooser.value = String(first);
                }
            }

            const a = tracks[Number(element('abx-a').value)];
            const b = tracks[Number(element('abx-b').value)];
            element('abx-start').disabled = abx.running || a === b || !a.buffer || !b.buffer;
        }

        function start() {
            const tracks = candidates();
            const a = tracks[Number(element('abx-a').value)];
            const b = tracks[Number(element('abx-b').value)];
            const trials = Math.min(Math.max(Math.round(Number(element('abx-trials').value)) || 1, 1), maxAbxTrials);

            if (a === b || !a.buffer || !b.buffer)
                return;

            element('abx-trials').value = String(trials);
            Object.assign(abx, { running: true, a, b, trials, results: [], playingLabel: '' });
            element('abx-setup').querySelectorAll('select, input, button').forEach(control => (control.disabled = true));
            element('abx-trial').hidden = false;
            element('abx-result').hidden = true;
            startTrial();
            play('a');
        }

        function startTrial() {
            xIsA = randomBit();
            element('abx-progress').textContent = `Trial ${abx.results.length + 1} of ${abx.trials}`;
        }

        function play(which) {
            if (!abx.running)
                return;

            const track = which === 'a' ? abx.a : which === 'b' ? abx.b : xIsA ? abx.a : abx.b;
            abx.playingLabel = which.toUpperCase();
            page.transport.switchTo(track);

            if (!page.transport.playing)
                page.transport.play();
        }

        function answer(answeredA) {
            if (!abx.running)
                return;

            abx.results.push({ xWasA: xIsA, answeredA });
            // Nothing plays into the next trial, so that hearing a change tells nothing about its X.
            page.transport.pause();
            abx.playingLabel = '';

            if (abx.results.length < abx.trials) {
                startTrial();
                page.view.showSelection();
            } else {
                finish(true);
            }
        }

        function finish(completed) {
            abx.running = false;
            element('abx-trial').hidden = true;
            element('abx-setup').querySelectorAll('select, input, button').forEach(control => (control.disabled = false));
            page.transport.setSelected(abx.a);
            showChoices();
            page.view.showSelection();

            if (!completed)
                return;

            const correct = abx.results.filter(result => result.xWasA === result.answeredA).length;
            const pValue = abxPValue(correct, abx.trials);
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

        element('abx-a').addEventListener('change', showChoices);
        element('abx-b').addEventListener('change', showChoices);
        element('abx-start').addEventListener('click', start);
        element('abx-play-a').addEventListener('click', () => play('a'));
        element('abx-play-b').addEventListener('click', () => play('b'));
        element('abx-play-x').addEventListener('click', () => play('x'));
        element('abx-answer-a').addEventListener('click', () => answer(true));
        element('abx-answer-b').addEventListener('click', () => answer(false));
        element('abx-stop').addEventListener('click', () => {
            page.transport.pause();
            finish(false);
        });

        return {
            showChoices,
            /** Plays A, B or X ('a', 'b' or 'x') of the running test. */
            play,
            get running() {
                return abx.running;
            },
            /** Which of A, B and X plays, as the page may show it. */
            get playingLabel() {
                return abx.playingLabel;
            },
        };
    }

    const abxTest = { createAbx };

    if (fromNode)
        module.exports = abxTest;
    else
        root.listeningAbx = abxTest;
})(this);
