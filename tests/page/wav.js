// 32-bit float WAV files for the browser test: writes its input and reads the batch's renders.
'use strict';

const fs = require('fs');

/** Writes channels (equal-length Float32Arrays) as a 32-bit float WAV file. */
function writeFloatWav(file, channels, sampleRateHz) {
    const numFrames = channels[0].length;
    const dataBytes = numFrames * channels.length * 4;
    const header = Buffer.alloc(44);
    header.write('RIFF', 0);
    header.writeUInt32LE(36 + dataBytes, 4);
    header.write('WAVEfmt ', 8);
    header.writeUInt32LE(16, 16);
    header.writeUInt16LE(3, 20); // IEEE float
    header.writeUInt16LE(channels.length, 22);
    header.writeUInt32LE(sampleRateHz, 24);
    header.writeUInt32LE(sampleRateHz * channels.length * 4, 28);
    header.writeUInt16LE(channels.length * 4, 32);
    header.writeUInt16LE(32, 34);
    header.write('data', 36);
    header.writeUInt32LE(dataBytes, 40);

    const data = Buffer.alloc(dataBytes);
    for (let frame = 0; frame < numFrames; ++frame)
        channels.forEach((channel, index) => data.writeFloatLE(channel[frame], 4 * (frame * channels.length + index)));

    fs.writeFileSync(file, Buffer.concat([header, data]));
}

/** Reads a 32-bit float WAV file (plain or extensible format) into one Float32Array per channel. */
function readFloatWav(file) {
    const bytes = fs.readFileSync(file);
    let numChannels = 0;
    let sampleRateHz = 0;

    for (let at = 12; at + 8 <= bytes.length;) {
        const id = bytes.toString('ascii', at, at + 4);
        const size = bytes.readUInt32LE(at + 4);

        if (id === 'fmt ') {
            numChannels = bytes.readUInt16LE(at + 10);
            sampleRateHz = bytes.readUInt32LE(at + 12);
            if (bytes.readUInt16LE(at + 22) !== 32)
                throw new Error(`${file}: not 32-bit float`);
        } else if (id === 'data') {
            const numFrames = Math.floor(size / (4 * numChannels));
            const channels = Array.from({ length: numChannels }, () => new Float32Array(numFrames));
            for (let frame = 0; frame < numFrames; ++frame)
                channels.forEach((channel, index) => (channel[frame] = bytes.readFloatLE(at + 8 + 4 * (frame * numChannels + index))));
            return { sampleRateHz, channels };
        }

        at += 8 + size + (size & 1);
    }

    throw new Error(`${file}: no audio data`);
}

module.exports = { writeFloatWav, readFloatWav };
