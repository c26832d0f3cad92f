// The ABX p-value against exact values: the chance of at least k right of n by guessing is
// (C(n,k) + ... + C(n,n)) / 2^n.
'use strict';

const assert = require('node:assert');
const test = require('node:test');
const { abxPValue } = require('../../host/page/statistics.js');

test('p-values of ABX scores match the exact binomial tail', () => {
    const cases = [
        { correct: 10, trials: 10, p: 1 / 1024 },
        { correct: 9, trials: 10, p: 11 / 1024 },
        { correct: 8, trials: 10, p: 56 / 1024 },
        { correct: 5, trials: 10, p: 638 / 1024 },
        { correct: 0, trials: 10, p: 1 },
        { correct: 1, trials: 1, p: 0.5 },
        { correct: 12, trials: 16, p: 2517 / 65536 },
        { correct: 15, trials: 20, p: 5425 / 262144 },
        // Long tests, where adding up rounded terms would drift.
        { correct: 60, trials: 100, p: 0.028443966820490395 },
        { correct: 550, trials: 1000, p: 0.0008652680424881588 },
        // 2^1500 is beyond a double's range.
        { correct: 800, trials: 1500, p: 0.005279627733355772 },
    ];

    for (const { correct, trials, p } of cases)
        assert.ok(Math.abs(abxPValue(correct, trials) - p) <= 1e-14 * p, `${correct} of ${trials}: ${abxPValue(correct, trials)}, expected ${p}`);
});

test('impossible scores are refused', () => {
    for (const [correct, trials] of [[11, 10], [-1, 10], [0, 0], [2.5, 10]])
        assert.throws(() => abxPValue(correct, trials), RangeError, `${correct} of ${trials}`);
});
