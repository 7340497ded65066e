'use strict';
// A scripted configuration server: HTTPS on 127.0.0.1 (port 0) with the
// certificate and key named by the arguments, answering
// GET /config?query_action=<action>&system_platform=..&system_version=..
// &build_version=..[&disable_update=1] with the JSON answer the test (or the
// demo scenario) set for that action, and serving installer files under
// /files/<name>. Every request is recorded.
//
// Run: node config-server.js CERT KEY   Prints "listening PORT" once ready.
// Commands (JSON lines on stdin, see ../common/json-commands.js):
//   {"cmd":"answer","action":A,"status":N,"body":OBJECT|"text":T}
//        what /config answers for query_action A (default: 404); "body"
//        is sent as JSON, "text" as it is (a broken answer)
//   {"cmd":"file","name":N,"path":P}     /files/N serves the file at P
//   {"cmd":"file","name":N,"text":T}     /files/N serves the text T
//   {"cmd":"stall","action":A}            /config for A is never answered
//   {"cmd":"signing_key","path":P}        signs releases with the Ed25519
//        private key in the PEM file P: an answer's "package" whose
//        "installer_url" names a file served here under /files/ gets, when
//        it has none, "release_signature" (Base64 of the signature of the
//        release statement: "installer-sha256 " + the file's SHA-256 in
//        lower-case hex + "\n" + "installer-version " + the package's
//        "version" + "\n") and "hash" (the file's MD5 in hex)
//   {"cmd":"records"}                     returns and forgets the records
//   {"cmd":"reset"}                       forgets answers, files, records
// Without a command for an action, /config answers 404.

const { keptPort } = require('../common/kept-port');
const https = require('https');
const crypto = require('crypto');
const fs = require('fs');
const { serveCommands } = require('../common/json-commands');

const [certFile, keyFile] = process.argv.slice(2);

let answers = new Map(); // action -> { status, body } or 'stall'
let files = new Map();   // name -> { path } or { text }
let records = [];
let signingKey = null; // a KeyObject once signing_key was given

function fileData(f) {
  return f.path !== undefined ? fs.readFileSync(f.path) : Buffer.from(f.text);
}

// The answer's package signed as a release of the file it names.
function signed(body) {
  const pkg = body && body['package'];
  if (!signingKey || !pkg || typeof pkg.installer_url !== 'string') return body;
  let name;
  try { name = /^\/files\/([^/]+)$/.exec(new URL(pkg.installer_url).pathname); } catch (e) { return body; }
  const f = name && files.get(decodeURIComponent(name[1]));
  if (!f) return body;
  const data = fileData(f);
  const out = Object.assign({}, body, { 'package': Object.assign({}, pkg) });
  const statement = 'installer-sha256 ' + crypto.createHash('sha256').update(data).digest('hex') +
                    '\ninstaller-version ' + String(pkg.version) + '\n';
  if (out['package'].release_signature === undefined)
    out['package'].release_signature = crypto.sign(null, Buffer.from(statement), signingKey).toString('base64');
  if (out['package'].hash === undefined)
    out['package'].hash = crypto.createHash('md5').update(data).digest('hex');
  return out;
}

const server = https.createServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  (req, res) => {
    const url = new URL(req.url, 'https://127.0.0.1');
    records.push({ method: req.method, path: url.pathname,
                   query: Object.fromEntries(url.searchParams.entries()),
                   headers: req.headers });
    req.resume();
    res.on('error', () => {});
    if (req.method === 'GET' && url.pathname === '/config') {
      const a = answers.get(url.searchParams.get('query_action') || '');
      if (a === 'stall') return;
      if (!a) {
        res.writeHead(404, { 'Content-Type': 'text/plain' });
        res.end('no answer for this action');
        return;
      }
      res.writeHead(a.status, { 'Content-Type': 'application/json', 'Cache-Control': 'no-cache' });
      res.end(a.text !== undefined ? a.text : JSON.stringify(signed(a.body)));
      return;
    }
    const file = /^\/files\/([^/]+)$/.exec(url.pathname);
    if (req.method === 'GET' && file && files.has(decodeURIComponent(file[1]))) {
      const f = files.get(decodeURIComponent(file[1]));
      const data = fileData(f);
      res.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': data.length });
      res.end(data);
      return;
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' });
    res.end('not found');
  });
server.on('clientError', (e, sock) => sock.destroy());
server.listen(keptPort(), '127.0.0.1', () => console.log('listening ' + server.address().port));

serveCommands({
  answer(c) {
    if (typeof c.action !== 'string') throw new Error('answer needs an action');
    answers.set(c.action, { status: c.status || 200, body: c.body, text: c.text });
  },
  file(c) {
    if (typeof c.name !== 'string') throw new Error('file needs a name');
    files.set(c.name, c.path !== undefined ? { path: c.path } : { text: String(c.text || '') });
  },
  stall(c) { answers.set(c.action, 'stall'); },
  signing_key(c) {
    if (typeof c.path !== 'string') throw new Error('signing_key needs a path');
    signingKey = crypto.createPrivateKey(fs.readFileSync(c.path));
  },
  records() { const r = records; records = []; return { records: r }; },
  reset() { answers = new Map(); files = new Map(); records = []; },
});
