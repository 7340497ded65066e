'use strict';
// Commands answered once what they wait for holds: whenHolds(check) gives
// check()'s answer at once when it holds, else a promise of it, settled by
// the next settle() after which check() gives an answer (null before).
// clear() drops what waits (a reset of the server's state: never answered).

function makeWaiters() {
  let waiters = [];
  function whenHolds(check) {
    const now = check();
    if (now) return now;
    return new Promise((resolve) => waiters.push({ check, resolve }));
  }
  function settle() {
    waiters = waiters.filter((w) => {
      const answer = w.check();
      if (answer) w.resolve(answer);
      return !answer;
    });
  }
  return {
    whenHolds,
    settle,
    pending: () => waiters.length,
    clear: () => {
      waiters = [];
    },
  };
}

module.exports = { makeWaiters };
