// Loading the listening page's signals. A page opened from disk may load scripts from its folder
// but may read no other file, so each signal arrives as a script of base64-coded float samples
// that calls listeningPage.receiveAudio. Loaded by the listening page as a plain script after
// transport.js; node can load it too.
(function (root) {
    'use strict';

    const { alignedChannels } = typeof module === 'object' && module.exports ? require('./transport.js') : root.listeningTransport;

    const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

    /** The little-endian 32-bit floats that base64 codes. */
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

    /**
     * Loads the signals of page (its dry track and every setting's output and difference) one
     * script at a time and puts each on the input's time line. page.view shows the progress;
     * timings tells when the page could first play and when every signal was in.
     */
    function createLoading(page) {
        const { batch, sampleRateHz, dry, settings } = page;

        // The input and the first output first, so that the page plays while the rest loads.
        const loadOrder = [dry, ...settings.map(s => s.output), ...settings.map(s => s.difference)];
        const tracksByScript = new Map(loadOrder.map(track => [track.script, track]));
        const timings = { playableMs: null, loadedMs: null };
        let numLoaded = 0;

        /** The signal as long as the input, so that one position means one moment in every signal. */
        function makeAlignedBuffer(samples, numChannels, offsetSamples) {
            const buffer = new AudioBuffer({ numberOfChannels: numChannels, length: Math.max(1, batch.numSamples), sampleRate: sampleRateHz });
            alignedChannels(samples, numChannels, offsetSamples, buffer.length).forEach((channel, index) => buffer.copyToChannel(channel, index));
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
                page.view.showLoadStatus();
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
            page.view.showTrackLoaded(track);

            if (timings.playableMs === null && page.transport.selected.buffer && dry.buffer) {
                timings.playableMs = performance.now();
                page.view.showPlayable();
            }

            page.abx.showChoices();
            page.view.showLoadStatus();
        }

        return {
            loadOrder,
            timings,
            receiveAudio,
            /** Loads every signal, in the background. */
            start: () => loadTrack(0),
            get numLoaded() {
                return numLoaded;
            },
        };
    }

    const loading = { decodeSamples, createLoading };

    if (typeof module === 'object' && module.exports)
        module.exports = loading;
    else
        root.listeningLoading = loading;
})(this);
