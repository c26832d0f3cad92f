// What the listening page shows: the report table, which is also where a signal is picked, the
// pictures, the load status, the transport's controls and the position bar with the input's
// waveform, the loop range and where playback is. Loaded by the listening page as a plain script
// after transport.js; node can load it too.
(function (root) {
    'use strict';

    const { secondsAt, dragMoves, dragRange, barRelease } = typeof module === 'object' && module.exports ? require('./transport.js') : root.listeningTransport;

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

    /** The input's lowest and highest sample under each of `columns` columns, interleaved. */
    function computePeaks(buffer, numSamples, columns) {
        const peaks = new Float32Array(2 * columns);
        const channels = Array.from({ length: buffer.numberOfChannels }, (_, channel) => buffer.getChannelData(channel));
        const perColumn = numSamples / columns;

        for (let column = 0; column < columns; ++column) {
            let low = 0;
            let high = 0;
            const end = Math.min(numSamples, Math.ceil((column + 1) * perColumn));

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

    function colour(name) {
        return getComputedStyle(document.documentElement).getPropertyValue(name).trim();
    }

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

    function link(href, text) {
        const a = document.createElement('a');
        a.href = href;
        a.textContent = text;
        return a;
    }

    /**
     * The page's view of page.transport, page.loading and page.abx. Picking a signal in the table
     * calls page.select; the position bar moves the transport and sets its loop.
     */
    function createView(page) {
        const { batch, durationSeconds, element, dry, settings } = page;
        const bar = element('position-bar');
        let barPeaks = null;
        let drag = null;

        function showLoadStatus() {
            const { loadOrder, numLoaded, timings } = page.loading;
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

        function showTrackLoaded(track) {
            for (const button of track.buttons)
                button.disabled = !track.buffer;

            if (track === dry)
                drawPositionBar();
        }

        function showPlayable() {
            element('play').disabled = false;
        }

        function nowPlayingLabel() {
            if (page.abx.running)
                return page.abx.playingLabel || '';

            const track = page.transport.selected;
            return track.kind === 'dry' ? 'input' : track.kind === 'difference' ? `${track.setting.setting}: difference` : track.setting.setting;
        }

        function showSelection() {
            for (const track of page.loading.loadOrder)
                for (const button of track.buttons)
                    button.setAttribute('aria-pressed', String(!page.abx.running && track === page.transport.selected));

            element('now-playing').textContent = nowPlayingLabel();
        }

        function showTransport() {
            element('play').textContent = page.transport.playing ? 'Pause' : 'Play';
            element('clear-loop').disabled = !page.transport.loop;
            showPosition();
        }

        function showPosition() {
            element('position').textContent = `${formatTime(page.transport.currentPosition())} / ${formatTime(durationSeconds)}`;
            drawPositionBar();
        }

        function animate() {
            showPosition();

            if (page.transport.playing)
                requestAnimationFrame(animate);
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
            const range = drag && drag.moved ? dragRange(drag.startX, drag.x, bar.clientWidth, durationSeconds) : page.transport.loop;

            if (range) {
                g.fillStyle = colour('--loop');
                g.fillRect(xOf(range.start), 0, xOf(range.end) - xOf(range.start), height);
            }

            if (dry.buffer) {
                barPeaks = barPeaks || computePeaks(dry.buffer, batch.numSamples, width);
                g.fillStyle = colour('--wave');

                for (let column = 0; column < width; ++column) {
                    const top = (0.5 - 0.5 * Math.min(1, barPeaks[2 * column + 1])) * height;
                    const bottom = (0.5 - 0.5 * Math.max(-1, barPeaks[2 * column])) * height;
                    g.fillRect(column, top, 1, Math.max(1, bottom - top));
                }
            }

            g.fillStyle = colour('--playhead');
            g.fillRect(Math.round(xOf(page.transport.currentPosition())) - scale, 0, 2 * scale, height);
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
            drag.moved = drag.moved || dragMoves(drag.startX, drag.x);
            drawPositionBar();
        });

        bar.addEventListener('pointerup', event => {
            if (!drag)
                return;

            const release = barRelease(drag.startX, event.offsetX, drag.moved, bar.clientWidth, durationSeconds);
            drag = null;

            if (release.kind === 'move')
                page.transport.moveTo(release.position);
            else if (release.kind === 'loop')
                page.transport.setLoop(release.start, release.end);
            else
                drawPositionBar();
        });

        bar.addEventListener('pointercancel', () => {
            drag = null;
            drawPositionBar();
        });

        window.addEventListener('resize', drawPositionBar);

        function listenButton(track, text, title) {
            const button = document.createElement('button');
            button.type = 'button';
            button.textContent = text;
            button.title = title;
            button.disabled = true;
            button.setAttribute('aria-pressed', 'false');
            button.addEventListener('click', () => page.select(track));
            track.buttons.push(button);
            return button;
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

        return {
            buildTable,
            buildPictures,
            showLoadStatus,
            showTrackLoaded,
            showPlayable,
            showSelection,
            showTransport,
            /** Keeps the position shown moving while the transport plays. */
            animate: () => requestAnimationFrame(animate),
        };
    }

    const view = { cell, createView };

    if (typeof module === 'object' && module.exports)
        module.exports = view;
    else
        root.listeningView = view;
})(this);
