// The arithmetic of a blind ABX test. Loaded by the listening page as a plain script, and by node
// for its tests.
(function (root) {
    'use strict';

    /**
     * The one-sided binomial p-value of an ABX score: the chance of getting at least `correct`
     * of `trials` answers right by guessing, each answer right with probability 1/2. Counted
     * exactly with whole numbers, so long tests with low p-values lose nothing to rounding.
     */
    function abxPValue(correct, trials) {
        if (!Number.isInteger(trials) || !Number.isInteger(correct) || trials < 1 || correct < 0 || correct > trials)
            throw new RangeError(`no ABX score ${correct} of ${trials}`);

        // Walk the row of binomial coefficients C(trials, k) from k = trials down to correct.
        const n = BigInt(trials);
        let coefficient = 1n;
        let ways = 0n;

        for (let k = n; k >= BigInt(correct); --k) {
            ways += coefficient;
            coefficient = (coefficient * k) / (n - k + 1n);
        }

        return ratioToNumber(ways, 1n << n);
    }

    /** numerator / denominator as the nearest double, also when both are beyond a double's range. */
    function ratioToNumber(numerator, denominator) {
        const shift = Math.max(0, denominator.toString(2).length - 1000);
        return Number(numerator >> BigInt(shift)) / Number(denominator >> BigInt(shift));
    }

    const statistics = { abxPValue };

    if (typeof module === 'object' && module.exports)
        module.exports = statistics;
    else
        root.listeningStatistics = statistics;
})(this);
