'use strict';
// The local demo service: the landed scripted servers started together on
// 127.0.0.1 with one certificate, driven by scenario.js, and the deployment
// file that points the program at them.
//
// Run: node demo.js --dir DIR --cert CERT --key KEY
// Starts the web API (REST), storage, chat, soft phone, data distribution,
// media bridge, border controller, configuration server and crash
// collector, applies the
// scenario, writes DIR/deployment.json, DIR/demo.json (every server's
// address) and DIR/identity.json (a token pair the web API accepts for the
// demo account, for a token sign-in; owner-only) and prints
// "demo ready DIR/deployment.json". Ends, stopping every
// server it started by its process id, when stdin closes or on SIGINT or
// SIGTERM; a server that ends by itself ends the demo too.

const { spawn } = require('child_process');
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

const dir = option('--dir');
const cert = option('--cert');
const key = option('--key');
const peers = path.join(__dirname, '..');

// name, script (under tests/peers), arguments, node options
const servers = [
  ['rest', 'http/server.js', ['--tls', cert, key], ['--openssl-legacy-provider']],
  ['storage', 'storage/storage.js', ['--tls', cert, key], []],
  ['chat', 'ucp/ucp-server.js', ['--mode', 'url', '--tls-cert', cert, '--tls-key', key, '--quiet', '1'], []],
  ['softphone', 'spp/spp-server.js', ['--tls', cert, key], []],
  ['dp', 'dp/dp-server.js', ['--starttls', cert, key], []],
  ['media', 'media/bridge.js', [], []],
  ['sbc', 'ws2sip/sbc.js', ['--tls', cert, key], []],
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
      try { process.kill(child.pid, 'SIGTERM'); } catch (e) { /* gone already */ }
    }
  }
  // Whatever did not end on SIGTERM is killed; then the demo ends.
  setTimeout(() => {
    for (const [, child] of children) {
      if (child.exitCode === null && child.signalCode === null) {
        try { process.kill(child.pid, 'SIGKILL'); } catch (e) { /* gone */ }
      }
    }
    process.exit(code);
  }, 1500).unref();
  let left = [...children.values()].filter((c) => c.exitCode === null && c.signalCode === null).length;
  if (left === 0) process.exit(code);
  for (const [, child] of children) {
    child.once('exit', () => { if (--left === 0) process.exit(code); });
  }
}

function start([name, script, args, nodeOptions]) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [...nodeOptions, path.join(peers, script), ...args],
                        { stdio: ['pipe', 'pipe', 'inherit'] });
    children.set(name, child);
    const lines = readline.createInterface({ input: child.stdout });
    child.lines = lines;
    const timer = setTimeout(() => reject(new Error(`${name} did not start`)), 60000);
    lines.on('line', (line) => {
      const m = /^(?:listening|LISTENING) (\d+)/.exec(line);
      if (m && !child.port) {
        child.port = Number(m[1]);
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.on('exit', (code, signal) => {
      clearTimeout(timer);
      if (!child.port) reject(new Error(`${name} ended before it was ready (${code || signal})`));
      else if (!ending) {
        console.error(`demo: ${name} ended (${code !== null ? code : signal})`);
        stopAll(1);
      }
    });
  });
}

function command(name, object) {
  children.get(name).stdin.write(JSON.stringify(object) + '\n');
}

// The border controller answers every call with the media bridge's first
// pair, which echoes the caller's audio back (so the caller hears itself),
// and the data-distribution server for screen sharing. The pair ends SRTP:
// once the controller reports the key a call offered (and the key of its
// own answer), the bridge is keyed with both, and only then the held answer
// goes out, so that no packet of the call arrives before the bridge can open
// it.
function answerCallsThroughTheBridge(mediaPort, dpPort) {
  const sbc = children.get('sbc');
  const hex = (b64) => Buffer.from(b64, 'base64').toString('hex');
  sbc.lines.on('line', (line) => {
    const m = /^media audio \d+ (\S+) (\S+) (\S+)$/.exec(line);
    if (!m) return;
    const set = { cmd: 'set', pair: 1, mode: 'echo', dtmfPt: 101 };
    if (m[1] !== '-' && m[2] !== '-' && m[3] !== '-') {
      Object.assign(set, { srtpKey: hex(m[2]), bridgeKey: hex(m[3]), suite: m[1] });
    }
    command('media', set);
    sbc.stdin.write('confirm\n');
  });
  // The scripted RT bridge on every call: it joins the caller (under the
  // connection id, with the demo account's name) to a conference of three
  // sample attendees and answers the meeting's commands.
  const callee = {
    connectionId: 2000,
    confirm: true,
    audio: { port: mediaPort },
    vistrel: { host: '127.0.0.1', port: dpPort, cname: 'localhost' },
    rt: { version: '4.0.188', ownId: 2000, ownName: scenario.account.name, attendees: 3 },
    join: true,
  };
  sbc.stdin.write(`callee default ${JSON.stringify(callee)}\n`);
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
                    redirect_did: scenario.account.personalNumber,
                    // The account's meeting room: joined through the border
                    // controller, which answers every call (see below).
                    room: { dial_in_number: scenario.room.dialInNumber,
                            access_code: scenario.room.accessCode,
                            sbc_url: `wss://127.0.0.1:${port('sbc')}/` } });
  // The demo account's signed-in identity: a token pair the web API accepts.
  const identity = {
    access_token: crypto.randomBytes(16).toString('hex'),
    refresh_token: crypto.randomBytes(16).toString('hex'),
    user: scenario.account.user,
    name: scenario.account.name,
    subscription_id: scenario.account.subscriptionId,
  };
  command('rest', { cmd: 'token', access: identity.access_token, refresh: identity.refresh_token });
  fs.writeFileSync(path.join(dir, 'identity.json'), JSON.stringify(identity, null, 2) + '\n',
                   { mode: 0o600 });
  for (const [action, body] of Object.entries(scenario.config))
    command('config', { cmd: 'answer', action, status: 200, body });
  answerCallsThroughTheBridge(port('media'), port('dp'));

  const https = (name, tail = '') => `https://127.0.0.1:${port(name)}${tail}`;
  const deployment = {
    web_api: https('rest', '/'),
    config_server: https('config'),
    crash_collector: https('crash', '/'),
    crash_token: scenario.crashToken,
    client_app_id: scenario.client.id,
    client_secret: scenario.client.secret,
    file_storage: https('storage', '/'),
    file_storage_token: scenario.fileStorage.token,
    file_storage_sid: scenario.fileStorage.sid,
  };
  const deploymentFile = path.join(dir, 'deployment.json');
  fs.writeFileSync(deploymentFile, JSON.stringify(deployment, null, 2) + '\n');
  const addresses = {};
  for (const [name, child] of children) addresses[name] = { port: child.port, pid: child.pid };
  addresses.account = scenario.account.user;
  fs.writeFileSync(path.join(dir, 'demo.json'), JSON.stringify(addresses, null, 2) + '\n');
  console.log(`demo ready ${deploymentFile}`);
}

process.on('SIGINT', () => stopAll(0));
process.on('SIGTERM', () => stopAll(0));
process.stdin.on('end', () => stopAll(0));
process.stdin.resume();
main().catch((e) => {
  console.error(`demo: ${e.message}`);
  stopAll(1);
});
