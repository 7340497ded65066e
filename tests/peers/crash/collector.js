'use strict';
// The crash-report collector for the crash suites: HTTPS on 127.0.0.1 (port
// 0) with the certificate and key named by the arguments. Each POST is a
// multipart/form-data body (RFC 7578); the collector prints one JSON line a
// request: {"event":"report","method","path","token" (the X-Crash-Token
// header),"parts" (names in order),"fields" (text parts other than the
// report and the log),"report" (the report part parsed as JSON, or null),
// "log" (the log part's text, or null)} and answers 200.
//
// Problem reports (the client's "Report a problem") come as one upload per
// attachment, POST /problem/<id>/<kind> (multipart, the file in its part
// "data"; gzip data is unpacked), then the report itself, POST /problem/<id>
// (a form: description, e-mail, installation id, version). The collector
// keeps them and prints, once the report came, one JSON line
// {"event":"problem","id","fields","attachments":{kind: text}}.
//
// Commands on stdin, one a line: "count" prints "count N" (crash reports
// so far), "problems" prints "problems N" (problem reports so far); since
// lines are answered in order, each also marks that every request before
// it was printed.

const { keptPort } = require('../common/kept-port');
const https = require('https');
const fs = require('fs');
const readline = require('readline');
const zlib = require('zlib');

const [certFile, keyFile] = process.argv.slice(2);
let received = 0;

function parseMultipart(body, boundary) {
  const parts = [];
  const delimiter = Buffer.from('--' + boundary);
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    let start = at + delimiter.length;
    if (body.slice(start, start + 2).toString() === '--') break;
    start += 2; // CRLF after the delimiter
    const next = body.indexOf(delimiter, start);
    if (next < 0) break;
    const part = body.slice(start, next - 2); // CRLF before the next delimiter
    const split = part.indexOf('\r\n\r\n');
    if (split >= 0) {
      const headers = part.slice(0, split).toString();
      const name = /name="([^"]*)"/i.exec(headers);
      parts.push({ name: name ? name[1] : '', data: part.slice(split + 4) });
    }
    at = next;
  }
  return parts;
}

// Problem reports by id: their attachments until the report itself comes.
const problems = new Map();
let problemsReceived = 0;
function unpacked(data) {
  if (data.length > 2 && data[0] === 0x1f && data[1] === 0x8b) {
    try { return zlib.gunzipSync(data).toString(); } catch (e) { return data.toString(); }
  }
  return data.toString();
}
function problemPart(id, kind, type, body) {
  const p = problems.get(id) || { attachments: {} };
  problems.set(id, p);
  if (kind) {
    const m = /boundary=(?:"([^"]+)"|([^;]+))/.exec(type);
    const parts = m ? parseMultipart(body, m[1] || m[2]) : [];
    const file = parts.find((x) => x.name === 'data');
    p.attachments[kind] = file ? unpacked(file.data) : unpacked(body);
    return;
  }
  const fields = {};
  for (const [k, v] of new URLSearchParams(body.toString())) fields[k] = v;
  problems.delete(id);
  ++problemsReceived;
  console.log(JSON.stringify({ event: 'problem', id, fields, attachments: p.attachments }));
}

const server = https.createServer(
  { cert: fs.readFileSync(certFile), key: fs.readFileSync(keyFile) },
  (req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const type = req.headers['content-type'] || '';
      const problem = /^\/problem\/([A-Za-z0-9_-]{1,64})(?:\/([a-z]{1,16}))?$/.exec(req.url.split('?')[0]);
      if (problem && req.method === 'POST') {
        problemPart(problem[1], problem[2], type, body);
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end('{"ok":true}');
        return;
      }
      const m = /boundary=(?:"([^"]+)"|([^;]+))/.exec(type);
      const parts = m ? parseMultipart(body, m[1] || m[2]) : [];
      const record = {
        event: 'report', method: req.method, path: req.url,
        token: req.headers['x-crash-token'] || '',
        parts: parts.map((p) => p.name), fields: {}, report: null, log: null,
      };
      for (const p of parts) {
        if (p.name === 'report') {
          try { record.report = JSON.parse(p.data.toString()); } catch (e) { record.report = null; }
        } else if (p.name === 'log') {
          record.log = p.data.toString();
        } else {
          record.fields[p.name] = p.data.toString();
        }
      }
      ++received;
      console.log(JSON.stringify(record));
      res.writeHead(200, { 'Content-Type': 'text/plain' });
      res.end('ok');
    });
  });

server.listen(keptPort(), '127.0.0.1', () => console.log('listening ' + server.address().port));

readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line.trim() === 'count') console.log('count ' + received);
  if (line.trim() === 'problems') console.log('problems ' + problemsReceived);
});
process.stdin.on('end', () => process.exit(0));
