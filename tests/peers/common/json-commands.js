'use strict';
// JSON-lines control of a scripted peer: one JSON event a line on stdout,
// one JSON command a line on stdin. A command's "seq" comes back in its
// "ok" or "error" answer; closing stdin (the test is gone) ends the process.

const readline = require('readline');

function emit(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

// commands: name -> function(command) returning extra answer fields or
// nothing, or a promise of them for a command answered later (once what it
// waits for holds); a throw or a rejection answers "error" with its message.
function serveCommands(commands) {
  const rl = readline.createInterface({ input: process.stdin });
  rl.on('line', (line) => {
    if (!line.trim()) return;
    let c;
    try {
      c = JSON.parse(line);
    } catch (e) {
      emit({ ev: 'error', cmd: null, text: `bad JSON: ${e.message}` });
      return;
    }
    const answer = { cmd: c.cmd };
    if (c.seq !== undefined) answer.seq = c.seq;
    const fn = Object.prototype.hasOwnProperty.call(commands, c.cmd) ? commands[c.cmd] : null;
    if (!fn) {
      emit({ ev: 'error', ...answer, text: `unknown command ${c.cmd}` });
      return;
    }
    try {
      const extra = fn(c);
      if (extra && typeof extra.then === 'function') {
        extra.then((later) => emit({ ev: 'ok', ...answer, ...(later || {}) }),
          (e) => emit({ ev: 'error', ...answer, text: e.message }));
        return;
      }
      emit({ ev: 'ok', ...answer, ...(extra || {}) });
    } catch (e) {
      emit({ ev: 'error', ...answer, text: e.message });
    }
  });
  rl.on('close', () => process.exit(0));
}

module.exports = { emit, serveCommands };
