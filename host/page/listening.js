// The listening page of a batch: the report, A/B switching between the input, every setting's
// output and its difference signal on one transport, and blind ABX tests. It runs from disk with
// no server: the batch's description is in index.html and every signal arrives as a script that
// calls listeningPage.receiveAudio. Its parts are the plain scripts index.html loads before this
// one (transport.js, loading.js, view.js, abx.js); this one makes the batch's signals, joins the
// parts and answers the keys. Each part reaches the others through `page` only when it runs, so
// the order they are made in does not matter.
(function () {
    'use strict';

    const batch = JSON.parse(document.getElementById('batch').textContent);
    const sampleRateHz = batch.sampleRateHz;
    const durationSeconds = batch.numSamples / sampleRateHz;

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

    const page = { batch, sampleRateHz, durationSeconds, element, dry, settings, select };
    page.transport = listeningTransport.createTransport(page, settings.length > 0 ? settings[0].output : dry);
    page.loading = listeningLoading.createLoading(page);
    page.view = listeningView.createView(page);
    page.abx = listeningAbx.createAbx(page);

    const { transport, loading, view, abx } = page;

    /** Picks what plays, unless an ABX test decides that. */
    function select(track) {
        if (!abx.running)
            transport.switchTo(track);
    }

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
                transport.togglePlay();
            return;
        }

        const key = event.key.toLowerCase();

        if (abx.running) {
            if (key === 'a' || key === 'b' || key === 'x') {
                event.preventDefault();
                abx.play(key);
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

    element('play').addEventListener('click', transport.togglePlay);
    element('clear-loop').addEventListener('click', transport.clearLoop);
    element('level-match').addEventListener('change', event => transport.setLevelMatch(event.target.checked));

    window.listeningPage = {
        receiveAudio: loading.receiveAudio,
        /** Where playback is on the input's time line, in seconds. */
        get positionSeconds() {
            return transport.currentPosition();
        },
        get playing() {
            return transport.playing;
        },
        /** performance.now() when the first output could play and when every signal was in. */
        timings: loading.timings,
    };

    element('input-description').textContent = batch.input;
    view.buildTable();
    view.buildPictures();
    abx.showChoices();
    view.showSelection();
    view.showTransport();

    if (durationSeconds > 0) {
        loading.start();
    } else {
        element('load-status').textContent = 'The input is empty: there is nothing to play.';
    }
})();
