// Debian's Chromium, headless with a fresh profile, for the listening page's test and speed
// measurement; and rasplet-render's batch that writes the page.
'use strict';

const childProcess = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

/** Starts the browser; close() ends it and removes its profile. */
async function launchBrowser() {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'rasplet-chromium-'));
    const browser = await puppeteer.launch({
        executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
        headless: true,
        userDataDir: profile,
        // No sound card is needed: without one Chromium plays into a fake output that keeps
        // real time, so the page's audio clock runs as it would on speakers.
        args: [
            '--no-sandbox',
            '--autoplay-policy=no-user-gesture-required',
            '--disable-gpu',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
    });

    return {
        browser,
        async close() {
            await browser.close();
            fs.rmSync(profile, { recursive: true, force: true });
        },
    };
}

/** Runs rasplet-render with the built bundle; throws with its output when it fails. */
function runRender(args) {
    const render = process.env.RASPLET_RENDER;
    const bundle = process.env.RASPLET_VST3_BUNDLE;

    if (!render || !bundle)
        throw new Error('set RASPLET_RENDER and RASPLET_VST3_BUNDLE to the built rasplet-render and plug-in');

    const run = childProcess.spawnSync(render, ['--plugin', bundle, ...args], { encoding: 'utf8' });

    if (run.status !== 0)
        throw new Error(`rasplet-render ${args.join(' ')} failed (${run.status}):\n${run.stdout}${run.stderr}`);

    return run.stdout;
}

module.exports = { launchBrowser, runRender };
