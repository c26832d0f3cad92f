// Times how soon listening pages play: opens each page given, RUNS times in a fresh browser
// context, and prints the medians of when the first output could play, when it sounded after
// space was pressed, and when every signal was in, in ms from opening the page.
// usage: node page_speed.js RUNS LABEL=PATH/index.html ...
'use strict';

const { pathToFileURL } = require('url');
const { launchBrowser } = require('./browser.js');

const median = values => {
    const sorted = [...values].sort((a, b) => a - b);
    const middle = sorted.length >> 1;
    return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

async function timeOpening(browser, url) {
    const context = await browser.createBrowserContext();
    try {
        const page = await context.newPage();
        // Not waiting for the load event, which comes when the first output can play.
        await page.goto(url, { waitUntil: 'domcontentloaded' });
        await page.waitForFunction(() => window.listeningPage && listeningPage.timings.playableMs !== null, { polling: 5, timeout: 20000 });
        await page.keyboard.press('Space');
        const soundMs = await page.evaluate(async () => {
            while (listeningPage.positionSeconds === 0)
                await new Promise(resolve => setTimeout(resolve, 1));
            return performance.now();
        });
        await page.waitForFunction(() => listeningPage.timings.loadedMs !== null, { timeout: 60000 });
        const timings = await page.evaluate(() => listeningPage.timings);
        return { playable: timings.playableMs, sound: soundMs, loaded: timings.loadedMs };
    } finally {
        await context.close();
    }
}

(async () => {
    const [runs, ...pages] = process.argv.slice(2);
    const { browser, close } = await launchBrowser();
    const results = {};

    try {
        for (const entry of pages) {
            const [label, file] = entry.split('=');
            const url = pathToFileURL(file).href;
            const times = [];
            for (let run = 0; run < Number(runs); ++run)
                times.push(await timeOpening(browser, url));
            results[label] = Object.fromEntries(['playable', 'sound', 'loaded'].map(key => [key, median(times.map(t => t[key]))]));
        }
    } finally {
        await close();
    }

    console.log(JSON.stringify(results));
})().catch(error => {
    console.error(error);
    process.exit(1);
});
