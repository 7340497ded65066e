'use strict';
// The local demo service: the landed scripted servers started together on
// 127.0.0.1 with one certificate, driven by scenario.js, and the deployment
// file that points the program at them.
//
// Run: node demo.js --dir DIR --cert CERT --key KEY [--ca CA] [--participant DRIVER
//                   [--camera WxH@FPS]] [--attendees N] [--update-key PEM] [--supervise]
// (CA, the authority of CERT, is needed with --participant; the demo
// contact's downloads, "chat files", check the storage service against it.)
// Starts the web API (REST), storage, chat, soft phone, data distribution,
// media bridge, border controller, configuration server and crash
// collector, applies the
// scenario, writes DIR/deployment.json, DIR/demo.json (every server's
// address) and DIR/identity.json (a token pair the web API accepts for the
// demo account, for a token sign-in, and the subscription's web-socket
// token the chat server takes; owner-only) and prints
// "demo ready DIR/deployment.json". Ends, stopping every
// server it started by its process id, when stdin closes or on SIGINT or
// SIGTERM. A server that ends by itself is said ("demo: NAME ended (HOW)")
// and the others go on; with --supervise it is started again as by
// `restart NAME`. What reaches the crash collector is said too: "demo: crash
// report received (log N bytes)", "demo: problem report ID (KINDS)", each
// crash report kept whole in DIR/crashes/N.json, each problem report in
// DIR/problems/ID.json.
// With --update-key, the configuration server signs the packages it offers
// with the Ed25519 private key in PEM (their release statement: the
// installer's digest and version), as the update key of a program built
// with the matching public key expects.
//
// Lines on stdin control the running demo:
//   cut N   the demo participant's network goes for N seconds (1 to 600):
//           the media bridge drops everything of its media pairs both ways
//           (the transport's pings too) and the data-distribution server
//           cuts its link and ends its new ones until then; its signalling
//           stays. Prints "demo: participant cut N s" and, at the end,
//           "demo: participant back".
//   restart NAME   the server NAME (rest, storage, chat, softphone, dp,
//           media, sbc, config, crash) ends (SIGTERM) and starts again on
//           its port, with the set-up the demo gave the old one; after
//           the border controller's restart the participant joins again.
//           Prints "demo: NAME restarted (pid PID)" (demo.json names the
//           new process).
//   reset   every call's connection to the border controller is cut (its
//           socket destroyed); the controller keeps the sessions for the
//           clients' resume. Prints "demo: signalling reset (N connections)".
//   ring NUMBER [NAME]   a call to the demo account's soft phone from
//           NUMBER (its caller name NAME); prints "demo: ringing NUMBER".
//   hangup  the caller of the ringing (or any) call hangs up; a ring never
//           answered leaves a missed call and a voicemail. Prints
//           "demo: hung up N".
//   presence on|away|busy|off   the team chat's demo contact (who answers
//           each message with a typing notice, its read mark and a line)
//           is available, away, busy or offline. Prints "demo: chat WHAT".
//   chat call|invite|link|say TEXT   the demo contact starts a call in
//           its private chat with the account, invites the account into
//           its meeting, sends a link with its preview, or says TEXT to it.
//           What it hears and says is printed ("demo: chat heard ...",
//           "demo: chat said ...").
//   chat store     the demo contact's private chat with the account as
//           the chat server keeps it: "demo: chat store [{from, text,
//           reactions}, ...]" (reactions by user id, their codes).
//   chat files     the files sent in that chat as the demo contact gets
//           them, each downloaded by the link its line carries: "demo: chat
//           files N; NAME SIZE sha256 HEX; ..." (SIZE and HEX of the bytes
//           received).
//   book    the web API's blocked numbers: "demo: book blocked N1 N2 ...".
//   The account's own status as the chat server gets it is printed as
//   "demo: chat status CODE "TEXT"" (1 available, 3 away, 5 busy ...).
//   share on|off   the demo participant starts or stops sharing its screen
//           now (while the client is in the meeting; the client's next
//           join or leave decides again). Prints "demo: participant share
//           on|off".
//   mute on|off    the demo participant mutes or unmutes its own
//           microphone in the meeting. Prints "demo: participant mute on|off".
//   camera on|off  its camera (the moving pattern) starts or stops.
//           Prints "demo: participant camera on|off".
//   speak on|off   its tone sounds again or goes silent (its microphone
//           source muted on its own sound server). Prints "demo:
//           participant speak on|off". The media bridge's speech levels
//           follow it: the speaker's frame leaves its tile and comes back.
//   received       what the demo participant's video call received:
//           prints "demo: participant received frames=N decoded=R drawn=R
//           WxH psnr=DB kbps=K" (the driver's video-received of its first
//           peer's picture: frames received so far, decode and render rates
//           a second, the picture's size, its PSNR against the client's
//           scripted camera when the client has one, and the bit rate).
//   shared-screen  what the demo participant last saw of the screen shared
//           with it: prints "demo: participant shared screen W H
//           pictures=N C ..." (the driver's shared-screen: the picture's
//           size, the pictures decoded so far and the colours, RRGGBB, at
//           the centres of an 8 x 8 grid, row by row from the top left), or
//           "demo: participant shared screen none".
//   meeting-chat   the meeting's chat lines delivered to attendees who
//           are neither the client nor the participant (the listed ones,
//           who have no program of their own): prints
//           "demo: meeting chat to others N (private P)", P of them private.
//   say TEXT       it says TEXT in the meeting's chat to everyone (1 to
//           200 characters). Prints "demo: participant said TEXT".
//   raise-hand     it raises its hand in the meeting's questions and
//           answers (lower-hand lowers it). Prints "demo: participant hand
//           up|down".
//   react CODE     it reacts to everyone (CODE 1 to 9; 0 takes it back).
//           Prints "demo: participant react CODE".
//   lobby-guest    a guest ("Lobby Guest", a new session id each time)
//           knocks: it waits in the meeting's lobby until the host admits
//           or refuses it. Prints "demo: lobby guest ID".
// The host's group mute reaches the media: while the participant is muted
// by the host (its NOTIFY-MUTE's moderator mute), the media bridge drops
// its audio on the way in, as a conference bridge mixes it out; printed as
// "demo: participant muted by the host" and "... unmuted by the host".
//   name NEW       it renames itself in the meeting (letters, digits,
//           spaces and . _ - only, at most 40). Prints "demo: participant
//           name NEW".
//   videos N       the participant's camera stream also stands in for N - 1
//           others: the scenario's attendees listed with video, then the
//           --attendees guests (the media bridge forwards it under their
//           session ids, the client's RT bridge announces those guests and
//           the participant as sending video, the other guests without).
//           Prints "demo: videos N".
//   chatter on|off a guest writes a line to everyone every 2 seconds, in
//           turn. Prints "demo: chatter on|off".
//   request-control   the demo participant asks the one who presents (the
//           client) for the control of its screen. Prints "demo:
//           participant requests control of ID"; once allowed, it takes
//           it: "demo: participant controls ID".
//   release-control   it lets go of the control. Prints "demo:
//           participant releases control of ID"; an end by the presenter
//           prints "demo: participant control of ID ended".
//   control-answer grant|refuse   how it answers the next requests for the
//           control of its own screen, 1 s after each (grant unless told).
//           Prints "demo: participant grants|refuses control to ID".
//   control-key KEY   it types KEY (one letter or digit) on the screen of
//           the one who presents, as a director does. Prints "demo:
//           participant key KEY sent to ID".
//   update on|off   the configuration server offers a newer package (the
//           scenario's demoUpdate: its version, a small installer served
//           by the configuration server itself, signed with --update-key
//           when one was given) to the client's update checks, or again
//           answers that there is no update. Prints "demo: update offered
//           VERSION" or "demo: no update".
//
// With --participant, the demo participant joins the account's meeting
// room too: a second client, the client driver program DRIVER (built from
// the project's own SDK), on an X screen of its own with the time drawn on
// it, which it shares, and a sound server of its own whose microphone is a
// 440 Hz sine; it answers every chat message it gets and accepts being made
// presenter (printing "demo: participant accepts presenting"). CA is the file that
// its TLS checks the demo's servers against. Its lines go to
// DIR/participant.out, its stderr to DIR/participant.err, its SDK's log to
// DIR/participant.log. Both calls then meet in one conference, the media
// bridge relaying the audio of each to the other and forwarding the
// participant's video, the moving test pattern of its camera (a picture of
// WxH, FPS a second: 320x180@10 unless --camera says otherwise), to the
// client.

const { spawn } = require('child_process');
const { EventEmitter } = require('events');
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const readline = require('readline');
const scenario = require('./scenario');

function option(name) {
  const at = process.argv.indexOf(name);
  if (at < 0 || at + 1 >= process.argv.length) {
    console.error(`demo: ${name} is needed`);
    process.exit(2);
  }
  return process.argv[at + 1];
}

function optional(name) {
  const at = process.argv.indexOf(name);
  return at >= 0 && at + 1 < process.argv.length ? process.argv[at + 1] : '';
}

const dir = option('--dir');
const cert = option('--cert');
const key = option('--key');
const driver = optional('--participant');
const updateKey = optional('--update-key');
const supervise = process.argv.includes('--supervise');
const ca = driver ? option('--ca') : optional('--ca');
// The participant's camera: small and slow by default (the picture only
// has to be seen moving in its tile).
const kCamera = (() => {
  const m = /^(\d{2,4})x(\d{2,4})@(\d{1,2})$/.exec(optional('--camera') || '320x180@10');
  if (!m || Number(m[1]) % 2 || Number(m[2]) % 2 || Number(m[3]) < 1 || Number(m[3]) > 60) {
    console.error('demo: --camera needs WIDTHxHEIGHT@FPS (even sizes, 1 to 60 a second)');
    process.exit(2);
  }
  return `${m[1]} ${m[2]} ${m[3]}`;
})();
// Guests listed beside the scenario's attendees (--attendees N, at most
// 500): audio only until a "videos" control line gives some of them the
// participant's camera.
const kGuests = (() => {
  const n = Number(optional('--attendees') || 0);
  if (!Number.isInteger(n) || n < 0 || n > 500) {
    console.error('demo: --attendees needs a count from 0 to 500');
    process.exit(2);
  }
  return Array.from({ length: n }, (_, i) => ({
    id: 10001 + i, name: `Guest ${String(i + 1).padStart(3, '0')}`, phone: '', called: '18005550100',
    role: 'Speaker', origin: 'Foreign', media: 'audio', audioKey: 200 + i }));
})();
const peers = path.join(__dirname, '..');

// name, script (under tests/peers), arguments, node options
const servers = [
  ['rest', 'http/server.js', ['--tls', cert, key], ['--openssl-legacy-provider']],
  ['storage', 'storage/storage.js', ['--tls', cert, key], []],
  // The client reaches its chat server by host and port, TLS by StartTLS.
  ['chat', 'ucp/ucp-server.js', ['--mode', 'tcp', '--tls-cert', cert, '--tls-key', key, '--quiet', '1'], []],
  ['softphone', 'spp/spp-server.js', ['--tls', cert, key], []],
  ['dp', 'dp/dp-server.js', ['--starttls', cert, key], []],
  ['media', 'media/bridge.js', [], []],
  // One line per call (--multi): the demo participant's and the client's.
  ['sbc', 'ws2sip/sbc.js', ['--tls', cert, key, '--multi'], []],
  ['config', 'config/config-server.js', [cert, key], []],
  ['crash', 'crash/collector.js', [cert, key], []],
];

const children = new Map(); // name -> child
let ending = false;

function stopAll(code) {
  if (ending) return;
  ending = true;
  for (const [, child] of children) {
    if (child.exitCode === null && child.signalCode === null) {
      // The participant leaves its meeting and ends by itself; its screen
      // and sound server stay until it has gone.
      if (child.quit) {
        child.quit();
        continue;
      }
      if (child.afterParticipant && participantAlive()) continue;
      try { process.kill(child.pid, 'SIGTERM'); } catch (e) { /* gone already */ }
    }
  }
  // Whatever did not end on SIGTERM is killed; the demo ends once those
  // have ended too (their exits come as they are reaped), so no process of
  // the run is left when the demo has gone. A child's own SIGTERM above can
  // still be on its way here: the participant's screen gets it only when
  // the participant has left.
  setTimeout(() => {
    for (const [, child] of children) {
      if (child.exitCode === null && child.signalCode === null) {
        try { process.kill(child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
      }
    }
    setTimeout(() => process.exit(code), 800).unref();
  }, driver ? 4000 : 1500).unref();
  let left = [...children.values()].filter((c) => c.exitCode === null && c.signalCode === null).length;
  if (left === 0) process.exit(code);
  for (const [, child] of children) {
    if (child.exitCode === null && child.signalCode === null)
      child.once('exit', () => { if (--left === 0) process.exit(code); });
  }
}

// Each server's lines reach the demo's listeners through one emitter of
// its name, the same across its restarts; its set-up (the commands that
// made its state) is kept to be sent again to the server that replaces it.
const hubs = new Map(); // name -> EventEmitter of its lines
const setUps = new Map(); // name -> [line]
const specs = new Map(); // name -> its row of `servers`
const restarts = new Map(); // name -> the restart under way
const kLoneCommands = new Set(['stats', 'impair', 'cut', 'ring', 'hangup', 'say', 'bot-call', 'bot-invite']);

function hub(name) {
  if (!hubs.has(name)) {
    const h = new EventEmitter();
    h.setMaxListeners(0);
    hubs.set(name, h);
  }
  return hubs.get(name);
}

function start(spec, keptPort) {
  const [name, script, args, nodeOptions] = spec;
  specs.set(name, spec);
  return new Promise((resolve, reject) => {
    const env = Object.assign({}, process.env, { VX_PEER_PORT: keptPort ? String(keptPort) : '' });
    const child = spawn(process.execPath, [...nodeOptions, path.join(peers, script), ...args],
                        { stdio: ['pipe', 'pipe', 'inherit'], env });
    child.stdin.on('error', () => {});
    children.set(name, child);
    child.lines = hub(name);
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      const m = /^(?:listening|LISTENING) (\d+)/.exec(line);
      if (m && !child.port) {
        child.port = Number(m[1]);
        clearTimeout(timer);
        resolve(child);
        return;
      }
      child.lines.emit('line', line);
    });
    const timer = setTimeout(() => reject(new Error(`${name} did not start`)), 60000);
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      if (!child.port) reject(new Error(`${name} ended before it was ready (${code || signal})`));
      // (One that `restart` ends is no server that ended by itself.)
      else if (!ending && children.get(name) === child && !child.replaced) {
        serverEnded(name, code !== null ? code : signal);
      }
    });
  });
}

// A server that ended by itself: said; the others go on. With --supervise
// it is started again on its port, as `restart NAME` does.
function serverEnded(name, how) {
  console.error(`demo: ${name} ended (${how})`);
  if (supervise && !restarts.has(name)) restart(name);
}

// The server NAME ended (by SIGTERM when it still runs) and started again on
// the port it had, its set-up sent again; then "demo: NAME restarted".
function restart(name) {
  if (restarts.has(name)) return restarts.get(name);
  const old = children.get(name);
  const spec = specs.get(name);
  if (!old || !spec) {
    console.error(`demo: no server ${name} to restart (${[...specs.keys()].join(', ')})`);
    return Promise.resolve(false);
  }
  const done = (async () => {
    if (old.exitCode === null && old.signalCode === null) {
      old.replaced = true;
      const gone = new Promise((r) => old.once('exit', r));
      try { process.kill(old.pid, 'SIGTERM'); } catch (e) { /* gone already */ }
      const kill = setTimeout(() => { try { process.kill(old.pid, 'SIGKILL'); } catch (e) { /* gone */ } }, 3000);
      await gone;
      clearTimeout(kill);
    }
    // The port can be held a moment by the old server's last sockets.
    let child = null;
    for (let attempt = 0; !child && attempt < 20 && !ending; attempt++) {
      child = await start(spec, old.port).catch((e) => {
        if (attempt === 19) console.error(`demo: ${name} did not start again: ${e.message}`);
        return null;
      });
      if (!child) await new Promise((r) => setTimeout(r, 250));
    }
    if (!child) return false;
    await replaySetUp(child, setUps.get(name) || []);
    writeAddresses();
    console.log(`demo: ${name} restarted (pid ${child.pid})`);
    afterRestart(name);
    return true;
  })();
  restarts.set(name, done);
  done.finally(() => restarts.delete(name));
  return done;
}

// A restarted server's set-up, line by line. A pair's opening answers
// later than the commands after it run (the media bridge opens its ports
// asynchronously), and those commands name the pair: each open is waited
// for before the next line goes.
async function replaySetUp(child, lines) {
  for (const line of lines) {
    let c = null;
    try { c = JSON.parse(line); } catch (e) { /* a text command */ }
    if (!c || c.cmd !== 'open' || c.seq === undefined) {
      child.stdin.write(line + '\n');
      continue;
    }
    const opened = new Promise((resolve) => {
      const onLine = (l) => {
        let e;
        try { e = JSON.parse(l); } catch (x) { return; }
        if (e.seq !== c.seq || (e.ev !== 'opened' && e.ev !== 'error')) return;
        child.lines.off('line', onLine);
        child.off('exit', onExit);
        if (e.ev === 'error') console.error(`demo: ${line} again: ${e.text}`);
        resolve();
      };
      const onExit = () => { child.lines.off('line', onLine); resolve(); };
      child.lines.on('line', onLine);
      child.once('exit', onExit);
    });
    child.stdin.write(line + '\n');
    await opened;
  }
}

// One line to a server: kept for its replacement unless it is a one-off
// (a question, a cut, a ring, a line said).
function send(name, line, keep) {
  const child = children.get(name);
  if (keep) {
    if (!setUps.has(name)) setUps.set(name, []);
    setUps.get(name).push(line);
  }
  if (child && child.exitCode === null && child.signalCode === null) child.stdin.write(line + '\n');
}

function command(name, object) {
  send(name, JSON.stringify(object), !kLoneCommands.has(object.cmd));
}

// One command line to the border controller (its commands are text); a
// set-up line is kept for its replacement.
function sbcLine(text, keep) {
  send('sbc', text, !!keep);
}

function participantAlive() {
  const p = children.get('participant');
  return !!p && p.exitCode === null && p.signalCode === null;
}

// A process of the participant's: listed with the demo's servers (by pid,
// in demo.json), stopped with them; its end does not end the demo.
function spawnPart(name, file, args, options) {
  const child = spawn(file, args, options);
  children.set(name, child);
  child.on('error', (e) => console.error(`demo: ${name}: ${e.message}`));
  child.on('exit', (code, signal) => {
    if (!ending) console.error(`demo: ${name} ended (${code !== null ? code : signal})`);
    if (name === 'participant') {
      // Its screen and sound server go once it has.
      for (const [n, c] of children) {
        if (c.afterParticipant && c.exitCode === null && c.signalCode === null) {
          try { process.kill(c.pid, 'SIGTERM'); } catch (e) { /* gone */ }
        }
      }
      if (!ending) console.error(`demo: the participant left (see ${path.join(dir, 'participant.err')})`);
    }
  });
  return child;
}

function waitFor(what, ms, test) {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), ms);
    test((value) => { clearTimeout(timer); resolve(value); }, (e) => { clearTimeout(timer); reject(e); });
  });
}

// The participant's X screen (Xvfb picks a free display and writes it).
async function participantScreen() {
  const xvfb = spawnPart('participant-xvfb', 'Xvfb',
                         ['-displayfd', '3', '-screen', '0', '1280x720x24', '-nolisten', 'tcp'],
                         { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  xvfb.afterParticipant = true;
  const n = await waitFor('the participant\'s X server', 60000, (ok, fail) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d.toString();
      const m = /^(\d+)\s/.exec(text);
      if (m) ok(m[1]);
    });
    xvfb.once('exit', () => fail(new Error('the participant\'s X server ended')));
  });
  return `:${n}`;
}

// The participant's sound server: its microphone a 440 Hz sine, what it
// plays a null sink nobody hears.
async function participantSound() {
  const home = path.join(dir, 'participant-pulse');
  fs.rmSync(home, { recursive: true, force: true });
  fs.mkdirSync(path.join(home, 'run'), { recursive: true, mode: 0o700 });
  fs.chmodSync(home, 0o700);
  fs.chmodSync(path.join(home, 'run'), 0o700);
  const socket = path.join(home, 'native');
  const env = Object.assign({}, process.env, { HOME: home, XDG_RUNTIME_DIR: path.join(home, 'run'),
                                               PULSE_SERVER: '', DBUS_SESSION_BUS_ADDRESS: 'disabled:' });
  const pa = spawnPart('participant-pulseaudio', 'pulseaudio', [
    '-n', '--daemonize=no', '--exit-idle-time=-1', '--disallow-exit', '--use-pid-file=no',
    '--log-target=stderr', '--realtime=no', '--high-priority=no', '--disable-shm=yes',
    `--load=module-native-protocol-unix auth-anonymous=1 socket=${socket}`,
    '--load=module-null-sink sink_name=heard rate=48000 channels=2',
    // The tone plays into a null sink of its own whose monitor is the
    // microphone: a monitor follows the latency its recorder asks for (a
    // sine source hands its samples over in blocks of seconds).
    '--load=module-null-sink sink_name=tone rate=48000 channels=1',
    '--load=module-sine sink=tone frequency=440',
  ], { env, stdio: ['ignore', 'ignore', fs.openSync(path.join(dir, 'participant-pulse.log'), 'w')] });
  pa.afterParticipant = true;
  const server = `unix:${socket}`;
  const pactl = participantPactl = (...args) => new Promise((resolve) => {
    const c = spawn('pactl', args, { env: Object.assign({}, env, { PULSE_SERVER: server }), stdio: 'ignore' });
    c.on('exit', (code) => resolve(code === 0));
    c.on('error', () => resolve(false));
  });
  for (let i = 0; i < 600; i++) {
    if (pa.exitCode !== null || pa.signalCode !== null) break;
    if (await pactl('set-default-source', 'tone.monitor')) {
      await pactl('set-default-sink', 'heard');
      return server;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('the participant\'s sound server did not start');
}

// The driver, up ("ready"): returns a function that runs one command and
// resolves with its answer line.
async function participantDriver(display, sound) {
  const empty = path.join(dir, 'participant-certs');
  fs.mkdirSync(empty, { recursive: true, mode: 0o700 });
  const out = fs.createWriteStream(path.join(dir, 'participant.out'));
  const env = Object.assign({}, process.env, {
    VX_CAPTURE_DISPLAY: display, DISPLAY: display, PULSE_SERVER: sound,
    SSL_CERT_FILE: ca, SSL_CERT_DIR: empty, VX_DP_P2PPORT: '0', NO_AT_BRIDGE: '1',
    VX_DRIVER_LOG: path.join(dir, 'participant.log'),
  });
  const child = spawnPart('participant', driver, [], {
    env, stdio: ['pipe', 'pipe', fs.openSync(path.join(dir, 'participant.err'), 'w')] });
  child.stdin.on('error', () => {});
  child.quit = () => { child.stdin.end('quit\n'); };
  const waiting = []; // {test, resolve}
  const watchers = [];
  readline.createInterface({ input: child.stdout }).on('line', (line) => {
    out.write(line + '\n');
    for (const w of watchers) w(line);
    for (let i = 0; i < waiting.length; i++) {
      if (waiting[i].test(line)) {
        waiting.splice(i, 1)[0].resolve(line);
        break;
      }
    }
  });
  const next = (prefix) => new Promise((resolve) => waiting.push({
    test: (line) => line.startsWith(prefix), resolve }));
  await waitFor('the participant', 60000, (ok, fail) => {
    next('ready ').then(ok);
    child.once('exit', () => fail(new Error('the participant ended before it was ready')));
  });
  const run = (line) => {
    const word = line.split(' ')[0];
    const answer = new Promise((resolve) => waiting.push({
      test: (l) => l === `ok ${word}` || l.startsWith(`ok ${word} `) || l.startsWith(`error ${word} `),
      resolve }));
    child.stdin.write(line + '\n');
    return answer;
  };
  run.next = next;
  run.onLine = (f) => watchers.push(f);
  return run;
}

// The border controller answers the client's calls with the media bridge's
// first pair, which echoes the caller's audio back (so the caller hears
// itself) or, with the demo participant, relays it to the participant's
// pair and back, and the data-distribution server for screen sharing. A
// pair ends SRTP: once the controller reports the key a call offered (and
// the key of its own answer), the bridge is keyed with both, and only then
// the held answer goes out, so that no packet of the call arrives before
// the bridge can open it.
// The border controller's lines (one a call's connection) by number.
const sbcLines = new Set();
// The client's line (its video call's), for the commands to its RT bridge.
let clientLine = '';
// Whether the host's mute keeps the participant's audio out.
let mutedByHost = false;
// The lobby's guests so far (their session ids count up from 5001).
let lobbyGuests = 0;
// The meeting's chat lines delivered to listed attendees ("meeting-chat").
const chatToOthers = { all: 0, private: 0 };
function answerCallsThroughTheBridge(mediaPort, dpPort, participantPair, video, phonePair) {
  const sbc = children.get('sbc');
  const hex = (b64) => Buffer.from(b64, 'base64').toString('hex');
  // The participant's line: the one whose hello carries its name.
  const participantLines = new Set();
  // The soft phone's calls: the lines answered for a call's number.
  const phoneLines = new Set();
  const hello = new RegExp(`^@(\\d+) recv \\d+ \\d+ .*<hello [^>]*fromName="${scenario.participant.name}"`);
  sbc.lines.on('line', (line) => {
    const l = /^@(\d+) /.exec(line);
    if (l) sbcLines.add(l[1]);
    const h = hello.exec(line);
    if (h) participantLines.add(h[1]);
    // A chat line of the client's meeting for a listed attendee (the
    // participant's come over its own line).
    const ct = /^@\d+ rt-chat-to (\d+) (\S+)$/.exec(line);
    if (ct) {
      ++chatToOthers.all;
      if (ct[2] === 'Private') ++chatToOthers.private;
      return;
    }
    const f = /^@(\d+) callee-for /.exec(line);
    if (f) phoneLines.add(f[1]);
    // The host's mute of the participant (the moderator mute of its
    // NOTIFY-MUTE, which both lines report) keeps its audio out.
    const mm = /rt-out NOTIFY-MUTE \S+ (\S+) \S+ \S+ (\d+)$/.exec(line);
    if (mm && participantPair && Number(mm[2]) === scenario.participant.id) {
      const held = mm[1] !== 'False';
      if (held !== mutedByHost) {
        mutedByHost = held;
        command('media', { cmd: 'impair', pair: participantPair.pair, dir: 'in', path: 'rtp',
                           net: held ? { loss: 1 } : null });
        console.log(`demo: participant ${held ? 'muted' : 'unmuted'} by the host`);
      }
    }
    // A call's video: its pair keyed with the call's key and the pair's.
    const v = /^(?:@(\d+) )?media video \S+ (\S+) (\S+) (\S+)$/.exec(line);
    if (v && video) {
      const p = participantLines.has(v[1]) ? video.participant : video.client;
      if (p === video.client) clientLine = v[1] ? `@${v[1]} ` : '';
      const set = { cmd: 'set', pair: p.pair, mode: 'video', sid: p.sid };
      if (v[2] !== '-' && v[3] !== '-') {
        Object.assign(set, { srtpKey: hex(v[3]), bridgeKey: p.key.toString('hex'), suite: v[2] });
      }
      command('media', set);
      return;
    }
    const m = /^(?:@(\d+) )?media audio \S+ (\S+) (\S+) (\S+)$/.exec(line);
    if (!m) return;
    const phone = phoneLines.has(m[1]);
    const pair = phone ? phonePair.pair : participantPair && participantLines.has(m[1]) ? participantPair.pair : 1;
    const set = { cmd: 'set', pair, mode: 'echo', dtmfPt: 101 };
    if (participantPair && !phone) {
      // Each side's audio tells the other who speaks (and itself), as the
      // conference bridge does: the client's session and the participant's.
      Object.assign(set, { mode: 'relay', to: pair === 1 ? participantPair.pair : 1,
                           speaker: pair === 1 ? 2000 : scenario.participant.id });
    }
    if (m[2] !== '-' && m[3] !== '-' && m[4] !== '-') {
      Object.assign(set, { srtpKey: hex(m[3]), bridgeKey: hex(m[4]), suite: m[2] });
    }
    command('media', set);
    send('sbc', `${m[1] ? `@${m[1]} ` : ''}confirm`, false);
  });
  const shared = participantPair ? { shared: 'demo' } : {};
  // The participant's call, the first line: its own pair, its RT session
  // in the conference.
  if (participantPair) {
    const callee = Object.assign({
      connectionId: scenario.participant.id,
      confirm: true,
      audio: { port: participantPair.port },
      video: { port: video.participant.port, key: video.participant.key.toString('base64') },
      vistrel: { host: '127.0.0.1', port: dpPort, cname: 'localhost' },
      // Its join proposes its video (its camera is the moving pattern).
      rt: { version: '4.0.188', ownId: scenario.participant.id, ownName: scenario.participant.name,
            ownRole: scenario.participant.role, attendees: 0, welcome: true, ownVideo: true },
      join: true,
    }, shared);
    send('sbc', `callee ${JSON.stringify(callee)}`, true);
  }
  // The scripted RT bridge on every other call: it joins the caller (under
  // the connection id, with the demo account's name, the room's host) to a
  // conference of the scenario's attendees (and the participant) and
  // answers the meeting's commands.
  const callee = Object.assign({
    connectionId: 2000,
    confirm: true,
    audio: { port: mediaPort },
  }, video ? { video: { port: video.client.port, key: video.client.key.toString('base64') } } : {}, {
    vistrel: { host: '127.0.0.1', port: dpPort, cname: 'localhost' },
    // The welcome prompt's end, after which a call's video and screen
    // sharing start.
    // and its join's video proposal, with which the call takes video.
    rt: { version: '4.0.188', ownId: 2000, ownName: scenario.account.name, attendees: scenario.attendees.concat(kGuests),
          welcome: true, ownVideo: !!video },
    join: true,
  }, shared);
  send('sbc', `callee default ${JSON.stringify(callee)}`, true);
}

// The soft phone's calls as the phone service reports them: each call's
// meeting (the number "<conference number>_<destination>_host" its client
// joins at the border controller) is a call of two, the client and the
// caller, whose audio the phone pair echoes (the demo callee "echoes what it
// hears"): the caller is there at once for a call that rings the client,
// and enters an outgoing call when its callee answers. The keypad's keys
// the pair reads are printed. A call moved to a meeting ("Move to my
// meeting") puts its caller into the account's room as a phone attendee.
function wirePhoneCalls(phonePair) {
  const numbers = new Map(); // call id -> the number of its meeting
  let nextPerson = 0;
  const digitsOf = (n) => String(n || '').replace(/[^0-9]/g, '');
  // A caller's name: the service's, else the account's contact book's.
  const nameOf = (e) => {
    if (e.remoteName) return e.remoteName;
    for (const c of scenario.contactBook.contacts) {
      if (c.contact_phone_numbers.some((n) => digitsOf(n.e164_phone_number) === digitsOf(e.remote))) return c.display_name;
    }
    return e.remote;
  };
  const person = (e, id) => ({ id, name: nameOf(e), phone: e.remote,
                               called: scenario.phone.confDID, role: 'Speaker', origin: 'Foreign',
                               // A phone leg under an audio key of its own,
                               // as the bridge gives one: no computer
                               // session shares it.
                               media: 'audio', audioKey: id });
  children.get('softphone').lines.on('line', (line) => {
    let e;
    try { e = JSON.parse(line); } catch (x) { return; }
    if (e.ev === 'cmd' && e.tag === 'send-sms') {
      console.log(`demo: phone SMS heard ${JSON.stringify(String((e.attrs || {}).text || ''))}`);
      return;
    }
    if (e.ev === 'sms-answered') {
      console.log(`demo: phone SMS said ${JSON.stringify(String(e.text || ''))}`);
      return;
    }
    if (e.ev === 'moved') {
      const who = person(e, 3200 + ++nextPerson);
      sbcLine(`room-person ${JSON.stringify(who)}`, true);
      console.log(`demo: phone call moved to the meeting ${e.meeting}: ${who.name}`);
      return;
    }
    if (e.ev !== 'call') return;
    const value = String(e.destination || '').replace(/^[^:]*:/, '');
    const number = `${scenario.phone.confDID}_${value}_host`;
    const caller = person(e, 3100 + (Number(e.id) % 100));
    if (!numbers.has(e.id) && e.status !== 'finished' && /^cconf:/.test(e.destination || '')) {
      numbers.set(e.id, number);
      const callee = {
        connectionId: scenario.phone.connectionId,
        confirm: true,
        audio: { port: phonePair.port },
        rt: { version: '4.0.188', ownId: scenario.phone.connectionId, ownName: scenario.account.name,
              attendees: e.dir === 'in' ? [caller] : [], welcome: true },
        join: true,
      };
      sbcLine(`callee number ${number} ${JSON.stringify(callee)}`, true);
    }
    const at = numbers.get(e.id);
    if (e.dir === 'out' && e.status === 'established' && at) sbcLine(`to=${at} rt-person ${JSON.stringify(caller)}`);
    if (e.status === 'finished' && at && e.reason === 'hangup') {
      sbcLine(`to=${at} rt-drop ${JSON.stringify({ ids: [caller.id], reason: 'Normal', source: 'Self' })}`);
    }
    if (e.status === 'finished') numbers.delete(e.id);
    console.log(`demo: phone call ${e.remote} ${e.status}${e.reason ? ` (${e.reason})` : ''}`);
  });
  // The keys the caller hears: one line per key (a key's event comes in
  // several packets, its end three times).
  let lastKey = null;
  children.get('media').lines.on('line', (line) => {
    let e;
    try { e = JSON.parse(line); } catch (x) { return; }
    if (e.ev !== 'dtmf' || e.pair !== phonePair.pair || !e.end) return;
    const key = `${e.ssrc}:${e.ts}`;
    if (key === lastKey) return;
    lastKey = key;
    console.log(`demo: phone heard key ${'0123456789*#'[e.event] || e.event}`);
  });
}

// The bridge's SRTP state as it reports it (each keyed pair's rollover
// counts and SRTCP indexes) goes with its set-up, in order after the keys
// it belongs to: a restarted bridge seals where the old one left off, which
// is where the calls' own contexts expect it (a fresh context would count a
// stream's rollovers from zero, and the RTCP indexes too). So does each
// video slot's numbering (a new bridge would start it again from the
// sender's, which the receiver takes for old packets).
function keepSrtpState() {
  hub('media').on('line', (line) => {
    if (!line.includes('"srtpState"') && !line.includes('"slotSeq"')) return;
    let e;
    try { e = JSON.parse(line); } catch (x) { return; }
    if (e.ev !== 'srtpState' && e.ev !== 'slotSeq') return;
    const { ev, ...state } = e;
    if (!setUps.has('media')) setUps.set('media', []);
    const list = setUps.get('media');
    const kept = JSON.stringify({ cmd: ev, ...state });
    // A video slot's numbering: only its last report counts.
    if (ev === 'slotSeq') {
      const key = JSON.stringify({ cmd: ev, pair: e.pair, slot: e.slot }).slice(0, -1) + ',';
      const at = list.findIndex((c) => c.startsWith(key));
      if (at >= 0) list.splice(at, 1);
    }
    list.push(kept);
  });
}

// A pair of the media bridge (for the participant's audio, or a call's
// video in mode "video" with its session id and its key to the client).
let pairsOpened = 0;
function openPair(video) {
  const media = children.get('media');
  const seq = `demo-${++pairsOpened}`;
  return waitFor('a media bridge pair', 20000, (ok) => {
    const onLine = (line) => {
      let e;
      try { e = JSON.parse(line); } catch (x) { return; }
      if (e.ev === 'opened' && e.seq === seq) {
        media.lines.off('line', onLine);
        // A restarted bridge opens it again on the same ports (the calls
        // know them), in the same order, so that it gets the same number
        // that the kept keys and modes name.
        if (!setUps.has('media')) setUps.set('media', []);
        setUps.get('media').push(JSON.stringify({ cmd: 'open', host: '127.0.0.1', seq, port: e.port }));
        const p = { pair: e.pair, port: e.port };
        if (video) {
          Object.assign(p, video, { key: crypto.randomBytes(30) });
          command('media', { cmd: 'set', pair: p.pair, mode: 'video', sid: p.sid });
        }
        ok(p);
      }
    };
    media.lines.on('line', onLine);
    send('media', JSON.stringify({ cmd: 'open', host: '127.0.0.1', seq }), false);
  });
}

// The participant: its screen with the clock, its sound server with the
// tone, the driver joined to the room, sharing its screen and answering
// chat messages. Its call comes on the controller's first line.
async function startParticipant() {
  const display = await participantScreen();
  const sound = await participantSound();
  const run = await participantDriver(display, sound);
  for (const c of ['clock on', 'answer-chat on', 'audio on']) {
    const a = await run(c);
    if (!a.startsWith('ok ')) throw new Error(`participant: ${a}`);
  }
  return run;
}

// The media bridge's count of video packets it forwarded to a pair's
// client.
let statsAsked = 0;
function videoForwarded(pair) {
  const media = children.get('media');
  const seq = `stats-${++statsAsked}`;
  return new Promise((resolve) => {
    const onLine = (line) => {
      let e;
      try { e = JSON.parse(line); } catch (x) { return; }
      if (e.seq !== seq) return;
      media.lines.off('line', onLine);
      resolve(e.ev === 'ok' ? Number(e.videoIn) || 0 : 0);
    };
    media.lines.on('line', onLine);
    command('media', { cmd: 'stats', pair, seq });
  });
}

// Joined, the participant sends its camera (the moving test pattern) and
// shares its screen whenever the client is in the meeting: the sharing
// starts a while after its video began to reach the client (so that the
// client, a newcomer, first sees it in its video tile: the shared screen
// replaces the video area), or a while after the client joined when no
// video reaches it, and stops when the client leaves.
const kShareAfterVideoMs = 8000;
const kShareWithoutVideoMs = 20000;
const kVideoPollMs = 200;
// The participant's call into the room (again after the border controller's
// restart: a new session knows nobody yet).
let participantJoin = null;
async function joinParticipant(run, clientVideoPair) {
  let here = false;
  let presenting = false;
  participantJoin = async () => {
    here = false;
    presenting = false;
    const joined = run.next('ev sessionJoined');
    const a = await run(`start wss://127.0.0.1:${children.get('sbc').port}/ ${scenario.participant.name}`);
    if (!a.startsWith('ok ')) throw new Error(`participant: ${a}`);
    await joined;
    // Its tone comes back from the client's microphone (the client hears it
    // on the sound server it records from): no echo to cancel or noise to
    // take out of a steady tone.
    // VX_DEMO_PARTICIPANT_VIEW=WxH: the size it views the client's video at
  // (the layer it asks the bridge for; its own default otherwise).
  const view = /^(\d{2,4})x(\d{2,4})$/.exec(process.env.VX_DEMO_PARTICIPANT_VIEW || '');
  const setUp = ['filters off', `external-capture moving ${kCamera}`];
  if (view) setUp.push(`view ${view[1]} ${view[2]}`);
  for (const c of setUp) {
      const r = await run(c);
      if (!r.startsWith('ok ')) console.error(`demo: participant: ${r}`);
    }
  };
  await participantJoin();
  let visit = 0; // the client's current stay in the meeting
  const share = (on) => {
    if (on === presenting || ending) return;
    presenting = on;
    run(on ? 'present' : 'stop-sharing').then((r) => {
      if (!r.startsWith('ok ')) console.error(`demo: participant: ${r}`);
    });
  };
  participantShare = share;
  participantRun = run;
  // While the client stays: once the bridge forwards video to it (more
  // than at its join), the share follows after kShareAfterVideoMs.
  const shareWhenSeen = async (stay) => {
    const base = clientVideoPair ? await videoForwarded(clientVideoPair) : 0;
    const until = Date.now() + kShareWithoutVideoMs;
    while (stay === visit && !ending && Date.now() < until) {
      if (clientVideoPair && (await videoForwarded(clientVideoPair)) > base) {
        await new Promise((r) => setTimeout(r, kShareAfterVideoMs));
        break;
      }
      await new Promise((r) => setTimeout(r, kVideoPollMs));
    }
    if (stay === visit) share(true);
  };
  // Offered the presenter's role, it accepts (its answer to the bridge
  // starts its broadcast) and presents its clock.
  let acceptSeq = 900;
  run.onLine((line) => {
    if (!/^ev screenSharingPromotedAsPresenter /.test(line) || ending) return;
    presenting = true;
    run(`rt BROADCAST-START ${++acceptSeq} ${scenario.participant.id} screensharing`).then((r) => {
      if (!r.startsWith('ok ')) console.error(`demo: participant: ${r}`);
      else console.log('demo: participant accepts presenting');
    });
  });
  // Remote control. Asked for the control of its screen, it answers after
  // kControlAnswerMs as the last `control-answer` said (grant unless
  // refuse); offered the control of another's screen (its request
  // allowed), it takes it; an end by either side is said.
  const self = scenario.participant.id;
  const said = (step, text) => step.then((r) => {
    if (!String(r).startsWith('ok ')) console.error(`demo: participant: ${r}`);
    else console.log(`demo: participant ${text}`);
  });
  run.onLine((line) => {
    const m = /^ev screenSharingDirectorRequest (\d+) (\d+)$/.exec(line);
    if (!m || ending || Number(m[2]) !== self) return;
    const who = Number(m[1]);
    setTimeout(() => {
      if (ending) return;
      if (participantControl.answer === 'grant') said(run(`director-promote ${who}`), `grants control to ${who}`);
      else said(run(`director-status ${who} 3`), `refuses control to ${who}`);
    }, kControlAnswerMs);
  });
  run.onLine((line) => {
    const m = /^ev screenSharingDirectorPromote (\d+) (\d+)$/.exec(line);
    if (!m || ending || Number(m[2]) !== self) return;
    participantControl.of = Number(m[1]);
    said(run(`director-status ${m[1]} 2`), `controls ${m[1]}`);
  });
  run.onLine((line) => {
    // A refusal or an end for it, from anyone but itself (its own release
    // is said where it is sent).
    const m = /^ev screenSharingDirectorPromoteStatus (\d+) (\d+) (\d+)$/.exec(line);
    if (!m || Number(m[1]) === self || Number(m[2]) !== self || !participantControl.of) return;
    if (Number(m[3]) !== 3 && Number(m[3]) !== 4) return;
    const of = participantControl.of;
    participantControl.of = 0;
    console.log(`demo: participant control of ${of} ended`);
  });
  run.onLine((line) => {
    const m = /^ev onAttendee(Joined|Left) (\d+)$/.exec(line);
    if (!m || Number(m[2]) === scenario.participant.id) return;
    const now = m[1] === 'Joined';
    if (now === here) return;
    here = now;
    ++visit;
    if (now) shareWhenSeen(visit);
    else share(false);
  });
}

// The participant's network goes for the given seconds, then comes back as
// it was; a cut while one is under way lengthens it.
let cutTimer = null;
function cutParticipant(pairs, seconds) {
  const ms = Math.round(seconds * 1000);
  if (cutTimer) clearTimeout(cutTimer);
  for (const pair of pairs)
    command('media', { cmd: 'impair', pair, dir: 'both', path: 'both', net: { loss: 1, pings: true } });
  // Its node on the server is named "<session id>:<host>".
  command('dp', { cmd: 'cut', ms, prefix: `${scenario.participant.id}:`, seq: 'cut' });
  console.log(`demo: participant cut ${seconds} s`);
  cutTimer = setTimeout(() => {
    cutTimer = null;
    for (const pair of pairs) command('media', { cmd: 'impair', pair, net: null });
    console.log('demo: participant back');
  }, ms);
}

// The participant's sharing, once it joined (see joinParticipant); its
// driver and its sound server's control.
// The participant's remote control: how it answers a request for its
// screen's control, and whose screen it controls (0: none).
const kControlAnswerMs = 1000;
const participantControl = { answer: 'grant', of: 0 };
let participantShare = null;
let participantRun = null;
let participantPactl = null;
let participantSaid = 0;

// A control line's change of the participant's own state, through its
// driver (or its sound server), said once done.
function participantSet(what, on, value) {
  if (!participantRun) {
    console.error(`demo: no participant to ${what}`);
    return;
  }
  const id = scenario.participant.id;
  let step;
  if (what === 'mute') step = participantRun(`attendee ${id} ${on ? 'mute' : 'unmute'}`);
  // Off: no more pictures, and its video goes (the others see the camera
  // stop, not a picture that no longer moves).
  else if (what === 'camera') step = on ? participantRun(`external-capture moving ${kCamera}`)
    : participantRun('external-capture-stop').then((r) => (String(r).startsWith('ok') ? participantRun('video-off') : r));
  else if (what === 'name') step = participantRun(`attendee ${id} rename ${value}`);
  // A line to every role of the conference, as the chat's "Everyone" sends.
  else if (what === 'say') step = participantRun(`rt CHAT-SEND ${++participantSaid + 9000} Moderator,Speaker,Listener,Team ${Buffer.from(value).toString('base64')}`);
  else if (what === 'hand') step = participantRun(`rt QA-REQUEST ${++participantSaid + 9000} ${id} ${on ? 'True' : 'False'}`);
  else if (what === 'react') step = participantRun(`rt SET-DIALEMOJI ${++participantSaid + 9000} ${id} ${value}`);
  else step = participantPactl('set-source-mute', 'tone.monitor', on ? '0' : '1').then((ok) => (ok ? 'ok' : 'error pactl'));
  step.then((r) => {
    if (!String(r).startsWith('ok')) console.error(`demo: participant: ${r}`);
    else if (what === 'say') console.log(`demo: participant said ${value}`);
    else if (what === 'hand') console.log(`demo: participant hand ${on ? 'up' : 'down'}`);
    else if (what === 'react') console.log(`demo: participant react ${value}`);
    else console.log(`demo: participant ${what} ${what === 'name' ? value : on ? 'on' : 'off'}`);
  });
}

// A control line of the participant's remote control: it asks the one who
// presents for the control of the shared screen, lets go of it, sets how
// it answers the next requests for its own screen, or types a key on the
// screen it controls (sent to the one who presents, whether it still may
// or not: the presenter's side decides).
function participantRemoteControl(what, arg) {
  if (!participantRun) {
    console.error('demo: no participant for remote control');
    return;
  }
  const said = (step, text) => step.then((r) => {
    if (!String(r).startsWith('ok ')) console.error(`demo: participant: ${r}`);
    else console.log(`demo: participant ${text}`);
  });
  if (what.startsWith('control-answer')) {
    participantControl.answer = arg;
    console.log(`demo: participant control answer ${arg}`);
    return;
  }
  if (what === 'release-control') {
    const of = participantControl.of;
    if (!of) console.error('demo: the participant controls no screen');
    else {
      participantControl.of = 0;
      said(participantRun(`director-status ${of} 4`), `releases control of ${of}`);
    }
    return;
  }
  participantRun('screen').then((r) => {
    const m = /presenter=(\d+)/.exec(String(r));
    const presenter = m ? Number(m[1]) : 0;
    if (!presenter || presenter === scenario.participant.id) {
      console.error('demo: nobody else presents');
      return;
    }
    if (what === 'request-control') said(participantRun(`director-request ${presenter}`), `requests control of ${presenter}`);
    else said(participantRun(`director-key ${presenter} ${arg}`), `key ${arg} sent to ${presenter}`);
  });
}

// The account's team chat on the chat server: its token login, the three
// users (roster, directory, their presence), the demo contact who answers,
// and the group chat with its history.
function setUpChat(wsToken) {
  const me = Number(scenario.account.subscriptionId);
  const c = scenario.chat;
  // What the demo contact heard and said, for whoever watches the demo.
  children.get('chat').lines.on('line', (line) => {
    let e;
    try { e = JSON.parse(line); } catch (x) { return; }
    if (e.ev === 'bot-heard') console.log(`demo: chat heard ${JSON.stringify(e.text)}`);
    else if (e.ev === 'bot-said') console.log(`demo: chat said ${JSON.stringify(e.text)}`);
    // The account's own presence as the chat server has it.
    else if (e.ev === 'status' && e.uid === String(me)) console.log(`demo: chat status ${e.code} ${JSON.stringify(e.text || '')}`);
  });
  command('chat', { cmd: 'accounts', accounts: { [String(me)]: { token: wsToken, name: scenario.account.name } } });
  command('chat', { cmd: 'roster', uid: me,
                    contacts: c.contacts.map((u, i) => ({ uid: u.uid, aid: 40 + i, name: u.name, group: 5 })) });
  command('chat', { cmd: 'directory', users: [
    { uid: me, name: scenario.account.name, email: scenario.account.user },
    ...c.contacts.map((u) => ({ uid: u.uid, name: u.name, email: u.email })) ] });
  command('chat', { cmd: 'bots', bots: c.contacts.map((u) => ({ uid: u.uid, name: u.name.split(' ')[0],
                                                                answer: !!u.answers })) });
  c.contacts.forEach((u, i) => command('chat', { cmd: 'presence', uid: u.uid, location: 900 + i, code: u.status }));
  command('chat', { cmd: 'room', cid: c.group.cid, subject: c.group.subject,
                    members: [me, ...c.contacts.map((u) => u.uid)] });
  const lines = [];
  for (let i = 1; i <= c.group.lines; ++i) {
    const from = c.contacts[i % c.contacts.length];
    lines.push({ from: from.uid, text: `Demo line ${i} of the team's history` });
  }
  command('chat', { cmd: 'seed', chat: c.group.cid, lines });
  // An earlier private chat with the second contact: known to the client
  // only from the server's recent chats, its row shows its newest line.
  const sam = c.contacts[1];
  command('chat', { cmd: 'seed', chat: privateHexWith(sam.uid), lines: [
    { from: sam.uid, text: 'Welcome to the team! The group chat has the plans.' },
    { from: me, text: 'Thanks, I will have a look.' },
    { from: sam.uid, text: 'Ask me anything about the demo.' } ] });
}

// The demo contact (the first one, who answers): its presence, a chat call
// in its private chat with the account, an invitation into its meeting.
const kPresenceCodes = { on: 1, away: 3, busy: 5 };
function chatControl(what) {
  const me = Number(scenario.account.subscriptionId);
  const contact = scenario.chat.contacts[0];
  const meeting = scenario.chat.meeting;
  if (what === 'off') {
    command('chat', { cmd: 'presence', uid: contact.uid, location: 900, off: true });
  } else if (kPresenceCodes[what]) {
    command('chat', { cmd: 'presence', uid: contact.uid, location: 900, code: kPresenceCodes[what] });
  } else if (what === 'call') {
    command('chat', { cmd: 'bot-call', uid: contact.uid, to: me,
                      details: JSON.stringify({ online_id: meeting.online_id, access_code: meeting.access_code }) });
  } else if (what.startsWith('say ')) {
    command('chat', { cmd: 'say', uid: contact.uid, to: me, text: what.slice(4) });
  } else if (what === 'link') {
    // A link with the preview its sender's client would attach (the
    // program fetches previews of public pages only).
    const url = 'https://plans.example/kite';
    const preview = { urls: [{ url, title: 'Project Kite plan', description: 'Milestones, owners and the next review',
                               img: '' }] };
    command('chat', { cmd: 'say', uid: contact.uid, to: me, text: `${contact.name.split(' ')[0]} here: the plan is at ${url}`,
                      preview: JSON.stringify(preview) });
  } else if (what === 'invite') {
    command('chat', { cmd: 'bot-invite', uid: contact.uid, to: me, id: `demo-invite-${Date.now()}`,
                      data: JSON.stringify({ meeting_url: meeting.online_id }) });
  }
  console.log(`demo: chat ${kPresenceCodes[what] || what === 'off' ? `presence ${what}` : what}`);
}

// The private chat of the account and the demo contact as the chat server
// stores it ("chat store": each line's text and reactions, by user id), the
// files sent in it as the demo contact downloads them ("chat files": name,
// size and SHA-256 of each), and the blocked numbers of the web API's
// contact book ("book").
function privateChatHex() { return privateHexWith(scenario.chat.contacts[0].uid); }
// The private chat of the account with that user, as the chat server names
// it (the smaller user id first, each as eight bytes little-endian).
function privateHexWith(uid) {
  const a = BigInt(scenario.account.subscriptionId), b = BigInt(uid);
  const id = Buffer.alloc(16);
  id.writeBigUInt64LE(a < b ? a : b, 0);
  id.writeBigUInt64LE(a < b ? b : a, 8);
  return id.toString('hex');
}
async function chatStore() {
  const e = await ask('chat', { cmd: 'store', chat: privateChatHex() });
  return e.items || [];
}
// The files a chat item's attachment meta names with their links.
function attachedFiles(meta) {
  let o;
  try { o = JSON.parse(meta || ''); } catch (e) { return []; }
  const out = [];
  const walk = (v) => {
    if (!v || typeof v !== 'object') return;
    if (typeof v.publishURI === 'string' && v.publishURI) out.push({ name: String(v.name || ''), publishURI: v.publishURI });
    else Object.values(v).forEach(walk);
  };
  walk(o);
  return out;
}
// The demo contact's download of a file line: the file from the link the
// line carries, checked against the demo's authority as the contact's
// client checks it; its size and SHA-256 as received.
function contactDownload(url) {
  return new Promise((resolve, reject) => {
    // Only the demo's own storage service: a line's link is the sender's
    // text.
    if (!String(url).startsWith(`https://127.0.0.1:${children.get('storage').port}/`)) {
      reject(new Error(`not a link of the demo's storage: ${url}`));
      return;
    }
    if (!ca) { reject(new Error('no --ca to check the storage service against')); return; }
    const req = require('https').get(url, { ca: fs.readFileSync(ca) }, (res) => {
      if (res.statusCode !== 200) {
        res.resume();
        reject(new Error(`${url}: HTTP ${res.statusCode}`));
        return;
      }
      const hash = crypto.createHash('sha256');
      let size = 0;
      res.on('data', (d) => { hash.update(d); size += d.length; });
      res.on('end', () => resolve({ size, sha256: hash.digest('hex') }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.setTimeout(20000, () => req.destroy(new Error(`${url}: no answer in 20 s`)));
  });
}
async function storeQuery(what) {
  if (what === 'store') {
    const items = (await chatStore()).map((i) => ({ from: i.from, text: i.text, reactions: i.reactions }));
    console.log(`demo: chat store ${JSON.stringify(items)}`);
  } else if (what === 'files') {
    const files = [];
    for (const item of await chatStore())
      for (const f of attachedFiles(item.meta)) {
        const got = await contactDownload(f.publishURI);
        files.push(`${f.name} ${got.size} sha256 ${got.sha256}`);
      }
    console.log(`demo: chat files ${files.length}${files.map((f) => `; ${f}`).join('')}`);
  } else {
    const book = (await ask('rest', { cmd: 'contacts-state' })).book || { blocked: [] };
    const numbers = [];
    for (const c of book.blocked) for (const n of c.contact_phone_numbers || []) numbers.push(n.e164_phone_number || n.phone_number);
    console.log(`demo: book blocked ${numbers.join(' ')}`);
  }
}

// A server's answer to one query, by its sequence (not kept for a restart).
let askSeq = 0;
function ask(name, object) {
  const child = children.get(name);
  const seq = `ask-${++askSeq}`;
  return new Promise((resolve) => {
    const onLine = (line) => {
      let e;
      try { e = JSON.parse(line); } catch (x) { return; }
      if (e.seq !== seq) return;
      child.lines.off('line', onLine);
      resolve(e);
    };
    child.lines.on('line', onLine);
    send(name, JSON.stringify(Object.assign({ seq }, object)), false);
  });
}
function phoneCommand(object) {
  return ask('softphone', object);
}

// demo.json: every server's port and process id (a restarted server's new
// one), once the demo is ready.
let ready = false;
function writeAddresses() {
  if (!ready) return;
  const addresses = {};
  for (const [name, child] of children) addresses[name] = { port: child.port, pid: child.pid };
  addresses.account = scenario.account.user;
  const file = path.join(dir, 'demo.json');
  fs.writeFileSync(`${file}.new`, JSON.stringify(addresses, null, 2) + '\n');
  fs.renameSync(`${file}.new`, file);
}

// What a restarted server's clients need beyond its set-up: the border
// controller's new process knows no session, so the participant joins
// again (its old call ended with the old controller).
function afterRestart(name) {
  if (name === 'sbc') sbcLines.clear();
  if (name !== 'sbc' || !participantRun || ending) return;
  participantRun('leave').then((r) => {
    if (!r.startsWith('ok ')) console.error(`demo: participant: ${r}`);
    return participantJoin();
  }).then(() => console.log('demo: participant joined again'),
          (e) => console.error(`demo: participant: ${e.message}`));
}

// The configuration server's address, once it runs (see main).
let configServer = '';

// What the update checks get: the scenario's demo package, or no update.
function offerUpdate(on) {
  if (!on) {
    command('config', { cmd: 'answer', action: 'check_update', status: 200,
                        body: scenario.config.check_update });
    console.log('demo: no update');
    return;
  }
  const u = scenario.demoUpdate;
  command('config', { cmd: 'file', name: u.file, text: u.installer });
  command('config', { cmd: 'answer', action: 'check_update', status: 200, body: {
    request: 'check_update', action: 'update_available',
    'package': { version: u.version, installer: u.file, installer_url: `${configServer}/files/${u.file}`,
                 hash: require('crypto').createHash('md5').update(u.installer).digest('hex'),
                 force: false } } });
  console.log(`demo: update offered ${u.version}`);
}

// "videos N": the participant's camera stream stands in for N - 1 others
// as well (the media bridge's clones of its video pair): first the
// scenario's attendees listed with video (who have no stream of their own),
// then guests, each guest announced as sending video (as a sender is, so
// that the gallery takes it before those without) and the others without.
const kWithVideo = scenario.attendees.filter((a) => /video/.test(a.media || ''));
let guestsWithVideo = 0;
function showGuestVideos(videoPair, n) {
  const clones = kWithVideo.concat(kGuests).slice(0, n - 1).map((g) => g.id);
  command('media', { cmd: 'set', pair: videoPair, clones });
  const guests = Math.max(0, clones.length - kWithVideo.length);
  for (let i = Math.min(guestsWithVideo, guests); i < Math.max(guestsWithVideo, guests); i++) {
    const media = i < guests ? 'audio,video:p' : 'audio';
    send('sbc', `${clientLine}rt-media ${JSON.stringify({ id: kGuests[i].id, media })}`, false);
  }
  guestsWithVideo = guests;
  // The participant's own line lists its video as received only (it does
  // not announce itself presenting): its stream, copied to the others, is
  // listed as sent like theirs.
  send('sbc', `${clientLine}rt-media ${JSON.stringify({ id: scenario.participant.id, media: 'audio,video:p' })}`, false);
  console.log(`demo: videos ${clones.length + 1}`);
}

// "chatter on|off": a guest writes to everyone every 2 seconds.
let chatter = null;
function guestChatter(on) {
  clearInterval(chatter);
  chatter = null;
  let n = 0;
  if (on) {
    chatter = setInterval(() => {
      const g = kGuests[n % kGuests.length];
      n++;
      send('sbc', `${clientLine}rt-chat ${JSON.stringify({ from: g.id, type: 'Broadcast', text: `line ${n} from ${g.name}` })}`, false);
    }, 2000);
  }
  console.log(`demo: chatter ${on ? 'on' : 'off'}`);
}

function control(line, participantPairs) {
  const pr = /^presence (on|away|busy|off)$/.exec(line.trim());
  const ch = /^chat (call|invite|link|say .{1,200})$/.exec(line.trim());
  if (pr || ch) {
    chatControl(pr ? pr[1] : ch[1]);
    return;
  }
  const q = /^(chat store|chat files|book)$/.exec(line.trim());
  if (q) {
    storeQuery(q[1].replace('chat ', '')).catch((e) => console.error(`demo: ${q[1]}: ${e.message}`));
    return;
  }
  const m = /^cut (\d+(?:\.\d+)?)$/.exec(line.trim());
  const sh = /^share (on|off)$/.exec(line.trim());
  const up = /^update (on|off)$/.exec(line.trim());
  const st = /^(mute|camera|speak) (on|off)$/.exec(line.trim());
  // A new name goes on as words of the driver's line: nothing in it may
  // start another command.
  const nm = /^name ([A-Za-z0-9._ -]{1,40})$/.exec(line.trim());
  const say = /^say (.{1,200})$/.exec(line.trim());
  const ring = /^ring (\+?[0-9]{3,15})(?: (.{1,64}))?$/.exec(line.trim());
  const rs = /^restart ([a-z]{1,20})$/.exec(line.trim());
  const vs = /^videos (\d{1,3})$/.exec(line.trim());
  const cc = /^chatter (on|off)$/.exec(line.trim());
  // One letter or digit: nothing in the key's word may start another
  // command of the driver.
  const rc = /^(request-control|release-control|control-answer (grant|refuse)|control-key ([A-Za-z0-9]))$/.exec(line.trim());
  const react = /^react ([0-9])$/.exec(line.trim());
  if (vs) {
    const n = Number(vs[1]);
    if (!participantPairs.length) console.error('demo: no participant to show');
    else if (n < 1 || n > kWithVideo.length + kGuests.length + 1) console.error(`demo: videos from 1 to ${kWithVideo.length + kGuests.length + 1} (--attendees)`);
    else showGuestVideos(participantPairs[1], n);
  } else if (cc) {
    if (!kGuests.length) console.error('demo: no guests to chatter (--attendees)');
    else guestChatter(cc[1] === 'on');
  } else if (rs) {
    restart(rs[1]);
  } else if (line.trim() === 'reset') {
    // Every call's connection to the border controller cut at once (its
    // socket destroyed), as a network's reset does; the sessions stay.
    for (const n of sbcLines) send('sbc', `@${n} drop`, false);
    console.log(`demo: signalling reset (${sbcLines.size} connections)`);
  } else if (ring) {
    phoneCommand({ cmd: 'ring', number: ring[1], name: ring[2] || '' }).then((e) => {
      if (e.ev === 'ok') console.log(`demo: ringing ${ring[1]}`);
      else console.error(`demo: no ring (${e.error || 'no phone connected'})`);
    });
  } else if (line.trim() === 'hangup') {
    phoneCommand({ cmd: 'hangup' }).then((e) => console.log(`demo: hung up ${e.ended || 0}`));
  } else if (m && Number(m[1]) >= 1 && Number(m[1]) <= 600) {
    if (!participantPairs.length) console.error('demo: no participant to cut');
    else cutParticipant(participantPairs, Number(m[1]));
  } else if (sh) {
    if (!participantShare) {
      console.error('demo: no participant to share');
    } else {
      participantShare(sh[1] === 'on');
      console.log(`demo: participant share ${sh[1]}`);
    }
  } else if (up) {
    if (!configServer) console.error('demo: no configuration server yet');
    else offerUpdate(up[1] === 'on');
  } else if (st) {
    participantSet(st[1], st[2] === 'on');
  } else if (nm && nm[1].trim()) {
    participantSet('name', true, nm[1].trim());
  } else if (line.trim() === 'received') {
    if (!participantRun) {
      console.error('demo: no participant to ask');
    } else {
      participantRun('video-received 0').then((r) => {
        const m = /^ok video-received (.*)$/.exec(String(r));
        if (m) console.log(`demo: participant received ${m[1]}`);
        else console.error(`demo: participant: ${r}`);
      });
    }
  } else if (line.trim() === 'shared-screen') {
    if (!participantRun) {
      console.error('demo: no participant to ask');
    } else {
      participantRun('shared-screen').then((r) => {
        const m = /^ok shared-screen (.*)$/.exec(String(r));
        if (m) console.log(`demo: participant shared screen ${m[1]}`);
        else if (/^error shared-screen none/.test(String(r))) console.log('demo: participant shared screen none');
        else console.error(`demo: participant: ${r}`);
      });
    }
  } else if (line.trim() === 'meeting-chat') {
    console.log(`demo: meeting chat to others ${chatToOthers.all} (private ${chatToOthers.private})`);
  } else if (rc) {
    participantRemoteControl(rc[1], rc[2] || rc[3]);
  } else if (say) {
    participantSet('say', true, say[1]);
  } else if (line.trim() === 'raise-hand' || line.trim() === 'lower-hand') {
    participantSet('hand', line.trim() === 'raise-hand');
  } else if (react) {
    participantSet('react', true, react[1]);
  } else if (line.trim() === 'lobby-guest') {
    const guest = { id: 5001 + lobbyGuests, name: 'Lobby Guest', phone: '', called: '18005550100',
                    role: 'Speaker', origin: 'Private', media: 'audio', audioKey: 0, inLobby: true };
    ++lobbyGuests;
    send('sbc', `${clientLine}rt-person ${JSON.stringify(guest)}`, false);
    console.log(`demo: lobby guest ${guest.id}`);
  } else if (line.trim()) {
    console.error(`demo: unknown control line '${line.trim()}' (cut SECONDS, restart NAME, reset, share on|off, ring NUMBER [NAME], hangup, update on|off, presence on|away|busy|off, chat call|invite|link|say TEXT, chat store|files, book, mute|camera|speak on|off, received, shared-screen, meeting-chat, name NEW, videos N, chatter on|off, say TEXT, request-control, release-control, control-answer grant|refuse, control-key KEY, raise-hand, lower-hand, react CODE, lobby-guest)`);
  }
}

async function main() {
  fs.mkdirSync(dir, { recursive: true });
  for (const s of servers) await start(s);
  const port = (name) => children.get(name).port;

  command('rest', { cmd: 'configure', clientId: scenario.client.id,
                    clientSecret: scenario.client.secret, user: scenario.account.user,
                    password: scenario.account.password, name: scenario.account.name,
                    subscriptionId: scenario.account.subscriptionId,
                    products: scenario.account.products,
                    // The soft phone bought for calls at home.
                    customizations: { softphone: 'domestic' },
                    redirect_did: scenario.account.personalNumber,
                    // The account's meeting room: joined through the border
                    // controller, which answers every call (see below).
                    room: { dial_in_number: scenario.room.dialInNumber,
                            access_code: scenario.room.accessCode,
                            toll_number: scenario.room.tollNumber,
                            sbc_url: `wss://127.0.0.1:${port('sbc')}/` },
                    // The meeting IDs a join may name: the account's room
                    // and the one with a password; others are not found.
                    rooms: [{ access_code: scenario.room.accessCode,
                              dial_in_number: scenario.room.dialInNumber,
                              sbc_url: `wss://127.0.0.1:${port('sbc')}/` },
                            { access_code: scenario.passwordRoom.accessCode,
                              dial_in_number: scenario.passwordRoom.dialInNumber,
                              sbc_url: `wss://127.0.0.1:${port('sbc')}/`,
                              password: scenario.passwordRoom.password }],
                    wallUrl: `https://127.0.0.1:${port('rest')}${scenario.wallPath}`,
                    invitation: scenario.invitation });
  // The demo account's signed-in identity: a token pair the web API accepts.
  const identity = {
    access_token: crypto.randomBytes(16).toString('hex'),
    refresh_token: crypto.randomBytes(16).toString('hex'),
    user: scenario.account.user,
    name: scenario.account.name,
    subscription_id: scenario.account.subscriptionId,
  };
  command('rest', { cmd: 'token', access: identity.access_token, refresh: identity.refresh_token });
  // The subscription's web-socket token, the chat server's only login of
  // the account.
  const wsToken = crypto.randomBytes(16).toString('hex');
  command('rest', { cmd: 'configure', wsToken });
  command('rest', { cmd: 'contacts', contacts: scenario.contactBook.contacts,
                    blocked: scenario.contactBook.blocked });
  setUpChat(wsToken);
  identity.ws_token = wsToken;
  fs.writeFileSync(path.join(dir, 'identity.json'), JSON.stringify(identity, null, 2) + '\n',
                   { mode: 0o600 });
  if (updateKey) command('config', { cmd: 'signing_key', path: path.resolve(updateKey) });
  for (const [action, body] of Object.entries(scenario.config))
    command('config', { cmd: 'answer', action, status: 200, body });
  // The addresses of this run's chat and soft-phone servers, as the
  // configuration server names them to the client.
  command('config', { cmd: 'answer', action: 'presence', status: 200, body: {
    request: 'presence', server: { host: '127.0.0.1', port: port('chat'), ssl_domain: '' },
    recording: { base_url: `https://127.0.0.1:${port('storage')}/recordings`,
                 player_url: `https://127.0.0.1:${port('storage')}/player` } } });
  command('config', { cmd: 'answer', action: 'virtualphone', status: 200, body: {
    request: 'virtualphone', server: `wss://127.0.0.1:${port('softphone')}/spp` } });
  let participant = null;
  let participantPair = null;
  let video = null;
  keepSrtpState();
  if (driver) {
    participantPair = await openPair();
    video = { participant: await openPair({ sid: scenario.participant.id }),
              client: await openPair({ sid: 2000 }) };
    participant = await startParticipant();
  }
  const phonePair = await openPair();
  answerCallsThroughTheBridge(port('media'), port('dp'), participantPair, video, phonePair);
  wirePhoneCalls(phonePair);
  // The soft phone's calls carry their audio through the demo's border
  // controller (their meeting's number: the conference number, the call's
  // destination and "_host"); the service answers calls, keeps the lists
  // and answers SMS.
  command('softphone', { cmd: 'set', sbc: `wss://127.0.0.1:${port('sbc')}/`, confDID: scenario.phone.confDID });
  command('softphone', { cmd: 'phone-service', seed: true, smsAnswer: true });
  // Text messages: a conversation with the demo caller, numbers looked up
  // as they are typed (every number may be written to).
  command('softphone', { cmd: 'lookup', answers: {} });
  command('softphone', { cmd: 'sms-chats', chats: scenario.phone.sms });
  // The participant's call before any of the client's: it takes the
  // controller's first line. Without it the demo goes on.
  if (participant) {
    await joinParticipant(participant, video.client.pair).catch((e) => console.error(`demo: participant: ${e.message}`));
  }

  const https = (name, tail = '') => `https://127.0.0.1:${port(name)}${tail}`;
  configServer = https('config');
  const deployment = {
    web_api: https('rest', '/'),
    config_server: https('config'),
    crash_collector: https('crash', '/'),
    // Single sign-on's authorization page (the web API serves it).
    sso: https('rest', `/api/v4/authorize?client_id=${encodeURIComponent(scenario.client.id)}&response_type=code`),
    crash_token: scenario.crashToken,
    client_app_id: scenario.client.id,
    client_secret: scenario.client.secret,
    // The storage's base address: the client adds "/files".
    file_storage: https('storage'),
    file_storage_token: scenario.fileStorage.token,
    file_storage_sid: scenario.fileStorage.sid,
  };
  const deploymentFile = path.join(dir, 'deployment.json');
  fs.writeFileSync(deploymentFile, JSON.stringify(deployment, null, 2) + '\n');
  ready = true;
  writeAddresses();
  console.log(`demo ready ${deploymentFile}`);
  const participantPairs = participant && participantPair ? [participantPair.pair, video.participant.pair] : [];
  // What the data-distribution server did of a cut: the links it cut, the
  // participant's attempts it ended meanwhile.
  children.get('dp').lines.on('line', (line) => {
    let e;
    try { e = JSON.parse(line); } catch (x) { return; }
    if (e.ev === 'ok' && e.seq === 'cut') console.log(`demo: participant's data links cut: ${e.cut}`);
    else if (e.ev === 'refused' && e.name !== undefined) console.log('demo: participant\'s data link refused');
  });
  // What reaches the collector: each crash report and each problem report
  // said in a line and kept whole (owner-only: what the user wrote, the
  // log) for a look at what was sent.
  let crashReports = 0;
  children.get('crash').lines.on('line', (line) => {
    let e;
    try { e = JSON.parse(line); } catch (x) { return; }
    if (e.event === 'report') {
      const folder = path.join(dir, 'crashes');
      fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
      fs.writeFileSync(path.join(folder, `${++crashReports}.json`), JSON.stringify(e) + '\n', { mode: 0o600 });
      console.log(`demo: crash report received (log ${e.log === null ? 'none' : `${e.log.length} bytes`})`);
      return;
    }
    if (e.event !== 'problem' || !/^[A-Za-z0-9_-]{1,64}$/.test(String(e.id))) return;
    const folder = path.join(dir, 'problems');
    fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(folder, `${e.id}.json`), JSON.stringify(e) + '\n', { mode: 0o600 });
    const kinds = Object.keys(e.attachments || {}).join(', ') || 'no attachments';
    console.log(`demo: problem report ${e.id} (${kinds})`);
  });
  readline.createInterface({ input: process.stdin }).on('line', (line) => control(line, participantPairs));
}

process.on('SIGINT', () => stopAll(0));
process.on('SIGTERM', () => stopAll(0));
process.stdin.on('end', () => stopAll(0));
process.stdin.resume();
main().catch((e) => {
  console.error(`demo: ${e.message}`);
  stopAll(1);
});
