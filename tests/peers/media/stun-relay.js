'use strict';
// A scripted address-discovery server with the address-translating relay it
// answers for, on Node's dgram, from the direct path's 36-byte layout (all
// fields little-endian): 0 zero word, 4 type 2, 8 constant, 12 mapped IPv4
// (first octet highest), 16 mapped port, 20 id, 24 key, 28 strm, 32 reserved.
//
// Every client address that asks gets a relay port (its mapping) on
// 127.0.0.1, and the answer names that mapping. A datagram that reaches a
// mapping from another client's address is passed to the mapping's client,
// sent from the sender's own mapping, so that each client sees the other
// at its mapped address. Datagrams from unknown addresses are dropped.
//
// Prints "LISTENING <server port>". JSON commands (stdin):
//   {"cmd":"set","delay":ms,"loss":0..1,"blackhole":bool}
//   {"cmd":"stats"} -> {"requests","relayed","dropped"}
// Events: {"ev":"request","from","id","key","strm","mapped"}

const dgram = require('dgram');
const { emit, serveCommands } = require('../common/json-commands');

let delay = 0;
let loss = 0;
let blackhole = false;
let requests = 0;
let relayed = 0;
let dropped = 0;
let lossCounter = 0;
const mappings = new Map(); // "ip:port" of a client -> {sock, port, client}

const server = dgram.createSocket('udp4');

function keyOf(r) {
  return `${r.address}:${r.port}`;
}

function later(fn) {
  if (delay > 0) setTimeout(fn, delay);
  else fn();
}

const pendingMappings = new Map();
function mappingFor(client) {
  const k = keyOf(client);
  const known = mappings.get(k);
  if (known) return Promise.resolve(known);
  if (pendingMappings.has(k)) return pendingMappings.get(k);
  let m;
  const p = new Promise((resolve) => {
    const sock = dgram.createSocket('udp4');
    sock.on('error', () => {});
    sock.bind(0, '127.0.0.1', () => {
      m = { sock, port: sock.address().port, client: { address: client.address, port: client.port } };
      mappings.set(k, m);
      sock.on('message', (buf, from) => {
        const sender = mappings.get(keyOf(from));
        if (!sender || blackhole) {
          dropped++;
          return;
        }
        // Deterministic loss: every 1/loss-th datagram.
        if (loss > 0 && ++lossCounter >= 1 / loss) {
          lossCounter = 0;
          dropped++;
          return;
        }
        later(() => {
          sender.sock.send(buf, m.client.port, m.client.address);
          relayed++;
        });
      });
      pendingMappings.delete(k);
      resolve(m);
    });
  });
  pendingMappings.set(k, p);
  return p;
}

server.on('message', async (buf, from) => {
  if (buf.length !== 36 || buf.readUInt32LE(0) !== 0 || buf.readUInt32LE(4) !== 2) return;
  requests++;
  const m = await mappingFor(from);
  const answer = Buffer.alloc(36);
  answer.writeUInt32LE(2, 4);
  answer.writeUInt32LE(1, 8);
  answer.writeUInt32LE(0x7f000001, 12);
  answer.writeUInt32LE(m.port, 16);
  buf.copy(answer, 20, 20, 32);
  emit({ ev: 'request', from: keyOf(from), id: buf.readUInt32LE(20), key: buf.readUInt32LE(24),
         strm: buf.readUInt32LE(28), mapped: m.port });
  if (!blackhole) later(() => server.send(answer, from.port, from.address));
});

serveCommands({
  set(c) {
    if (c.delay !== undefined) delay = c.delay;
    if (c.loss !== undefined) loss = c.loss;
    if (c.blackhole !== undefined) blackhole = c.blackhole;
    return {};
  },
  stats() {
    return { requests, relayed, dropped };
  },
});

server.bind(0, '127.0.0.1', () => process.stdout.write(`LISTENING ${server.address().port}\n`));
